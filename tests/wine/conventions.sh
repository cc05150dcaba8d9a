#!/usr/bin/env bash
# The conventions of Windows and the options that suit them: /? typed first is --help; the
# user's configuration file %APPDATA%\tavorin\tavorin.cfg is read after the one beside the
# program, --no-config skips both, and a word of one that names nothing names its file; the
# listing is coloured only where --color says so into a file; --progress writes plain lines
# into a file, and nothing reaches a file without it.
set -euo pipefail
# shellcheck source=tests/wine/lib.sh
. "$root/tests/wine/lib.sh"

cd "$work"
mkdir -p bin a b appdata/tavorin
cp "$exe" bin/tavorin.exe
exe="$work/bin/tavorin.exe"
printf 'x\n' >a/f.txt
printf 'only\n' >a/left.txt
printf 'y\n' >b/f.txt
printf 'r\n' >b/right.txt
find a b -exec touch -d '2021-01-02 03:04:07 UTC' {} +
work_win=$(winepath -w "$work" 2>/dev/null | tr -d '\r')

echo "== /? first is the help"
run_exe help --help
run_exe slash '/?'
[ "$status" -eq 0 ] || fail "/? exited with $status"
[ ! -s slash.err ] || { fail "/? wrote to standard error"; cat slash.err; }
cmp -s slash.out help.out || fail "/? does not print what --help prints"
run_exe slash_later a '/?'
[ "$status" -eq 1 ] || fail "a /? exited with $status, not 1"
check_text "/? after an operand" slash_later.err '/?: No such file or directory'

# Runs tavorin.exe with APPDATA set to $1 (empty: unset) through a batch file, since wine sets
# APPDATA itself from its prefix; the other arguments, output to $2.out and $2.err.
run_with_appdata() {
  local appdata=$1 name=$2
  shift 2
  { printf '@set APPDATA=%s\r\n' "$appdata"
    printf '@"%s"' "$(winepath -w "$exe" | tr -d '\r')"
    printf ' %s' "$@"
    printf '\r\n'
  } >"$name.bat"
  status=0
  wine cmd /c "$name.bat" >"$name.out" 2>"$name.err" </dev/null || status=$?
}

echo "== the user's configuration file after the one beside the program"
printf -- '-s\r\n' >bin/tavorin.cfg
printf -- '-t\r\n' >appdata/tavorin/tavorin.cfg
same='       f.txt       2 Jan  2 21 03:04:07=       f.txt       2 Feb  3 22 04:05:06|'
header='a                                       b                                      |'
left='    left.txt       5 Jan  2 21 03:04:07 |'
right='                                           right.txt       2 Jan  2 21 03:04:07|'
touch -d '2022-02-03 04:05:06 UTC' b/f.txt   # another time: the same only under -t
run_with_appdata "$work_win\\appdata" both a b
[ "$status" -eq 0 ] || { fail "both files: status $status"; cat both.err; }
check_text "both files (-s, then -t)" both.out "$header" "$same" "$left" "$right"

run_with_appdata "" unset a b
check_text "APPDATA unset: the file beside the program alone (-s)" unset.out "$header" \
  '       f.txt       2 Jan  2 21 03:04:07        f.txt       2 Feb  3 22 04:05:06|' \
  "$left" "$right"
run_with_appdata "appdata" relative a b
cmp -s relative.out unset.out || fail "a relative APPDATA is not ignored"

run_with_appdata "$work_win\\appdata" none --no-config a b
check_text "--no-config" none.out "$header" \
  '       f.txt       2 Jan  2 21 03:04:07        f.txt       2 Feb  3 22 04:05:06|' \
  "$left" "$right"

echo "== a word of the user's file that names nothing names its file"
printf 'gone\r\n' >appdata/tavorin/tavorin.cfg
run_with_appdata "$work_win\\appdata" origin a
[ "$status" -eq 1 ] || fail "a word naming nothing: status $status, not 1"
check_text "the file named" origin.err \
  "gone: No such file or directory (from $work_win\\appdata\\tavorin\\tavorin.cfg)"
rm bin/tavorin.cfg appdata/tavorin/tavorin.cfg

echo "== colour only where asked for"
run_exe plain a b
grep -q $'\e' plain.out && fail "the listing into a file is coloured by default"
run_exe coloured --color=always a b
grep -qF $'\e[31mleft.txt\e[0m' coloured.out || { fail "--color=always: no colour"; cat coloured.out; }
[ "$(sed 's/\x1b\[[0-9;]*m//g' coloured.out)" = "$(cat plain.out)" ] ||
  fail "--color=always: without its escapes, not the plain listing"
run_exe never --color=always --color=never a b
cmp -s never.out plain.out || fail "--color=never after --color=always: not the plain listing"

echo "== the progress line into a file"
# A command that takes a second and a half keeps the run going past the first line.
printf '#include <windows.h>\nint main(void) { Sleep(1500); return 0; }\n' >nap.c
x86_64-w64-mingw32-gcc -O1 -o nap.exe nap.c
run_exe forced --progress -e 'nap $1' a b
[ "$status" -eq 0 ] || fail "--progress -e: status $status"
grep -qx $'4 entries read, in a\r' forced.err || { fail "--progress: no plain line"; od -c forced.err | head; }
grep -q $'\r.' forced.err && fail "--progress into a file redraws in place"
run_exe quiet -e 'nap $1' a b
[ ! -s quiet.err ] || { fail "a progress line reached a file without --progress"; cat quiet.err; }
run_exe last --progress --no-progress -e 'nap $1' a b
[ ! -s last.err ] || { fail "--no-progress after --progress: a progress line"; cat last.err; }

finish
