#!/usr/bin/env bash
# The long options of tavorin.exe: --help and --version on standard output with status 0, an
# unknown long option refused with the usage line, and every row of the long options' table
# (tests/options_table.txt, rows tagged windows) on the trees of tests/options_tree.sh.
set -euo pipefail
# shellcheck source=tests/wine/lib.sh
. "$root/tests/wine/lib.sh"

cd "$work"
mkdir -p a b

echo "== wine tavorin.exe --version, --help, --nosuch"
version=$(sed -n 's/^project(tavorin VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
run_exe version --version
[ "$status" -eq 0 ] || fail "--version exited with $status"
[ ! -s version.err ] || { fail "--version wrote to standard error"; cat version.err; }
check_text "--version" version.out "tavorin ver. $version"

run_exe help --help a b
[ "$status" -eq 0 ] || fail "--help exited with $status"
[ ! -s help.err ] || { fail "--help wrote to standard error"; cat help.err; }
grep -q $'^usage: tavorin .*dir1 \\[dir2\\]\r$' help.out || fail "--help: no usage line"
grep -q $'^--version .*\r$' help.out || fail "--help: no --version line"

run_exe unknown --nosuch a b
[ "$status" -eq 1 ] || fail "--nosuch exited with $status"
[ ! -s unknown.out ] || { fail "--nosuch wrote to standard output"; cat unknown.out; }
grep -q "unrecognized option '--nosuch'" unknown.err || { fail "--nosuch: no diagnostic"; cat unknown.err; }
# The program's name as its messages begin with it.
prefix=$(tr -d '\r' <unknown.err | sed -n "s/: unrecognized option '--nosuch'\$//p")

echo "== the table of the long options"
mkdir trees
bash "$root/tests/options_tree.sh" "$work/trees"
cd trees
readable=unreadable
[ -r copy/secret ] && [ -x copy/secret ] && readable=readable

# Prints the lines of the table's row that hold here, without their tags.
holds() {  # holds LINE: true when each tag of LINE holds (a line without tags always does)
  local tags
  [[ $1 =~ ^((posix|windows|readable|unreadable)(,(posix|windows|readable|unreadable))*): ]] ||
    return 0
  IFS=, read -r -a tags <<<"${BASH_REMATCH[1]}"
  for tag in "${tags[@]}"; do
    case $tag in
      posix) return 1 ;;
      readable | unreadable) [ "$tag" = "$readable" ] || return 1 ;;
    esac
  done
}
untagged() { sed -E 's/^(posix|windows|readable|unreadable)(,(posix|windows|readable|unreadable))*://'; }

# A listing as the table shows it (see the table's head).
normalise() {
  awk '
    $0 == "" { header = 0; next }
    !header { print "[" $1 " " $2 "]"; header = 1; next }
    substr($0, 1, 40) == sprintf("%40s", "") { split(substr($0, 41), r, " "); print "- | " r[1]; next }
    {
      mark = substr($0, 40, 1); if (mark == " ") mark = "|"
      n = split(substr($0, 41), r, " ")
      print $1 " " mark " " (n ? r[1] : "-")
    }'
}

rows=0
run_row() {  # run_row KIND ARGS EXPECTED_OUT EXPECTED_ERR EXPECTED_STATUS LINE
  local kind=$1 args=$2 want_out=$3 want_err=$4 want_status=$5 where="options_table.txt:$6"
  set -f
  eval "set -- $args"
  set +f
  status=0
  wine "$exe" "$@" >row.out 2>row.err </dev/null || status=$?
  local got_out got_err
  if [ "$kind" = L ]; then
    got_out=$(tr -d '\r' <row.out | normalise)
  else
    got_out=$(tr -d '\r' <row.out | perl -pe 's/\0/\\0\n/g')
  fi
  got_err=$(tr -d '\r' <row.err | { [ "$readable" = readable ] && cat || grep -v 'copy[/\\]secret' || true; } |
            while IFS= read -r l; do printf '%s\n' "${l#"$prefix: "}"; done)
  [ "$got_out" = "$want_out" ] || { fail "$where: standard output"; diff <(printf '%s\n' "$want_out") <(printf '%s\n' "$got_out") || true; }
  [ "$got_err" = "$want_err" ] || { fail "$where: standard error"; diff <(printf '%s\n' "$want_err") <(printf '%s\n' "$got_err") || true; }
  [ "$status" = "$want_status" ] || fail "$where: exit status $status, not $want_status"
  rows=$((rows + 1))
}

kind="" number=0
while IFS= read -r line || [ -n "$line" ]; do
  number=$((number + 1))
  if [ -z "$line" ]; then
    [ -z "$kind" ] || run_row "$kind" "$args" "$out" "$err" "$code" "$start"
    kind=""
    continue
  fi
  if [ -z "$kind" ]; then
    [[ $line == \#* ]] && continue
    kind=${line:0:1} args=${line:2} out="" err="" code=0 start=$number
    continue
  fi
  holds "$line" || continue
  line=$(printf '%s\n' "$line" | untagged)
  case $line in
    '? '*) code=${line:2} ;;
    '! '*) err+="${err:+$'\n'}${line:2}" ;;
    *) out+="${out:+$'\n'}$line" ;;
  esac
done <"$root/tests/options_table.txt"
[ -z "$kind" ] || run_row "$kind" "$args" "$out" "$err" "$code" "$start"
echo "$rows rows"
[ "$rows" -gt 20 ] || fail "only $rows rows of the table ran"

echo "== --output: the report to a file, as standard output would have it"
run_exe listing -r src copy
run_exe to-file -r --output=listing.txt src copy
[ "$status" -eq 0 ] && [ ! -s to-file.out ] || fail "--output: status $status, or standard output written"
cmp -s listing.out listing.txt || { fail "--output: the file is not the listing, CR LF ends and all"; od -c listing.txt | head; }
mkdir -p names/a names/b
printf x >names/a/日本.txt
# wine in a UTF-8 locale, in which it reads the machine's file names as they are.
status=0
LC_ALL=C.UTF-8 wine "$exe" --format=html --output=page.html names/a names/b >page.out 2>page.err </dev/null ||
  status=$?
[ "$status" -eq 0 ] && [ ! -s page.out ] || fail "--format=html: status $status, or standard output written"
tr -d '\r' <page.html | grep -q '^\["日本.txt",0,\[1,[0-9]*\],null\]$' || fail "--format=html: no UTF-8 row for 日本.txt"
tail -c 9 page.html | tr -d '\r' | grep -qx '</html>' || fail "--format=html: the page does not end with </html>"

finish
