#!/usr/bin/env bash
# A manifest written on one machine and read on another rule set: the POSIX build writes the
# manifest of a tree, tavorin.exe compares a tree with it (--against), and the listing is the one
# tavorin.exe gives comparing the two trees directly: names in the Windows rules' order and case
# folding (the manifest is in the POSIX order, its sub-directories too), digests compared with
# files hashed through CNG. tavorin.exe's own manifest of a tree reads back the same way.
set -euo pipefail
# shellcheck source=tests/wine/lib.sh
. "$root/tests/wine/lib.sh"

# The POSIX build that writes the manifest: the test command's, else one made for it.
posix=$(posix_program)

# tavorin.exe in a UTF-8 locale, in which wine reads the machine's file names as they are.
run_exe() {
  local name=$1
  shift
  status=0
  LC_ALL=C.UTF-8 wine "$exe" "$@" >"$name.out" 2>"$name.err" </dev/null || status=$?
}

cd "$work"
# Names whose order differs between the rule sets (upper case before lower under POSIX), in
# sub-directories that come in another order too, files alike, differing, and one-sided.
mk() { mkdir -p "$(dirname "$1")"; printf '%s' "$2" >"$1"; touch -d @1700000000 "$1"; }
for side in A B; do
  mk "$side/Beta.txt" "beta"
  mk "$side/alpha.txt" "alpha"
  mk "$side/Zed/inner.c" "inner"
  mk "$side/apple/Core.h" "core"
  mk "$side/apple/deep/x" "x"
  mk "$side/caf"$'\xc3\xa9'"/n" "n"
done
mk A/Beta.txt "BETA"          # same size, other bytes: only -c tells
mk A/apple/deep/x "longer x"  # another size
mk A/left-only "l"
mk B/Zed/right-only "r"
mk B/apple/deep/Y "y"
find A B -type d -exec touch -d @1700000000 {} +

"$posix" --manifest -c B >B.manifest
"$posix" --manifest B >B-plain.manifest
grep -q '"rules":"posix"' B.manifest || fail "the POSIX build's manifest does not name its rules"

# Each listing through the manifest against the direct one, in the data formats (which name no
# operand), and under -s in the listing, whose header names the manifest's recorded root.
for options in "-r -c --format=json" "-r -c -s --format=lines" "-r --format=json" "-r -S -c --format=lines"; do
  manifest=B.manifest
  [[ $options == *-c* ]] || manifest=B-plain.manifest
  # shellcheck disable=SC2086
  run_exe direct $options A B
  s1=$status
  # shellcheck disable=SC2086
  run_exe against $options "--against=$manifest" A
  s2=$status
  [ "$s1" -eq 0 ] && [ "$s2" -eq 0 ] || fail "$options: exit statuses $s1 (direct) and $s2 (manifest)"
  [ ! -s against.err ] || { fail "$options: tavorin.exe wrote to standard error"; cat against.err; }
  if ! cmp -s direct.out against.out; then
    fail "$options: the listing through the manifest differs from the direct one"
    diff <(tr -d '\r' <direct.out) <(tr -d '\r' <against.out) || true
  fi
  [ -s direct.out ] || fail "$options: nothing listed"
done
run_exe against -r -c --format=json --against=B.manifest A
grep -q '"path":"Beta.txt","state":"differ"' <(tr -d '\r' <against.out) ||
  fail "the file of other bytes is not told apart by its digest"

# The listing names the manifest's side by its recorded root.
run_exe listing -r -c --against=B.manifest A
root_b=$(sed -n 's/.*"root":"\([^"]*\)".*/\1/p' B.manifest | head -1)
head -1 listing.out | grep -qF "$root_b" || fail "the listing's header does not name $root_b"

# tavorin.exe's own manifest, read back by tavorin.exe: the trees' own listing.
run_exe written --manifest -c B
tr -d '\r' <written.out >B-windows.manifest
grep -q '"rules":"windows"' B-windows.manifest || fail "tavorin.exe's manifest does not name its rules"
run_exe direct -r -c --format=json A B
run_exe again -r -c --format=json --against=B-windows.manifest A
cmp -s direct.out again.out || { fail "tavorin.exe's own manifest lists otherwise"; diff direct.out again.out || true; }
# The same manifest read by the POSIX build.
"$posix" -r -c --format=json A B >posix-direct.out
"$posix" -r -c --format=json --against=B-windows.manifest A >posix-against.out ||
  fail "the POSIX build refuses tavorin.exe's manifest"
grep -c '"state"' posix-against.out >/dev/null || fail "the POSIX build lists nothing"

finish
