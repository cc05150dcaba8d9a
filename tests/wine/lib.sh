# Shared by the suites in tests/wine: sourced by tools/windows.sh before each suite runs, in a
# subshell, with these set:
#   root   the repository      exe   the built tavorin.exe      zip   the Windows package
#   work   a scratch directory of the suite's own (empty at its start)
# A suite calls fail for each fault it finds; tools/windows.sh reports the suites that failed.

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# Checks that file holds expected (one line per argument, '|' marking where a line ends, so
# that its trailing blanks show), every line ending in CR LF as text-mode output does.
check_text() {
  local what=$1 file=$2
  shift 2
  local want
  want=$(printf '%s\n' "$@" | sed 's/|$//')
  if [ "$(grep -c $'\r$' "$file" || true)" != "$(wc -l <"$file")" ] || [ -n "$(tail -c 1 "$file")" ]; then
    fail "$what: a line does not end in CR LF"
    od -c "$file" | head -20
  fi
  if [ "$(tr -d '\r' <"$file")" != "$want" ]; then
    fail "$what: unexpected text"
    diff <(printf '%s\n' "$want") <(tr -d '\r' <"$file") || true
  fi
}

# Runs tavorin.exe under wine with the given arguments, standard output to $1.out and standard
# error to $1.err in the current directory (never to a pipe: a wineserver started by wine keeps
# its output open), and sets status to the exit status.
run_exe() {
  local name=$1
  shift
  status=0
  wine "$exe" "$@" >"$name.out" 2>"$name.err" </dev/null || status=$?
}

# The POSIX build to compare with, on standard output: the test command's, else one made in
# build-windows/posix.
posix_program() {
  local program="$root/build/tavorin"
  if [ ! -x "$program" ]; then
    local build="$root/build-windows/posix"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVORIN_TESTS=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)" --target tavorin >/dev/null
    program="$build/tavorin"
  fi
  echo "$program"
}

# Ends the suite: its status tells tools/windows.sh whether it passed.
finish() {
  exit "$failed"
}
