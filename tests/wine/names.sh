#!/usr/bin/env bash
# Every name exact, paths of any length, one clock: tavorin.exe against the POSIX build on the
# same trees. Names outside any ANSI code page (CJK, Hangul, an emoji) are each their own entry
# and keep the columns; names apart by case only reach their own files; a tree deeper than the Win32 path limit is compared with -r and -a; and
# summer and winter time stamps print the same local times as the POSIX build's under three
# zones, whatever TZ holds for the C runtime.
set -euo pipefail
# shellcheck source=tests/wine/lib.sh
. "$root/tests/wine/lib.sh"

# The POSIX build to compare with: the test command's, else one made for it.
posix=$(posix_program)

# Runs both builds in the current directory with TZ=$zone and the given arguments (wine in a UTF-8
# locale, in which it reads the machine's file names as they are) and checks
# that the Windows listing, CR LF taken back to LF and its drive's "z:" taken off the absolute
# paths, is the POSIX build's byte for byte.
compare_builds() {
  local what=$1 zone=$2
  shift 2
  local s1=0 s2=0
  TZ=$zone "$posix" "$@" >posix.out 2>posix.err || s1=$?
  TZ=$zone LC_ALL=C.UTF-8 wine "$exe" "$@" >windows.raw 2>windows.err </dev/null || s2=$?
  tr -d '\r' <windows.raw | sed 's#z:/#/#g' >windows.out
  [ "$s1" -eq 0 ] && [ "$s2" -eq 0 ] || fail "$what: exit statuses $s1 (POSIX) and $s2 (Windows)"
  [ ! -s windows.err ] || { fail "$what: tavorin.exe wrote to standard error"; cat windows.err; }
  if ! cmp -s posix.out windows.out; then
    fail "$what: the listings differ"
    diff posix.out windows.out || true
  fi
  [ -s posix.out ] || fail "$what: nothing listed"
}

cd "$work"

echo "== names outside the code page"
mkdir -p names/left names/right
printf 'one\n' >names/left/日本.txt
printf 'two\n' >names/right/日本.txt
printf 'same\n' >names/left/中国.txt
printf 'same\n' >names/right/中国.txt
printf 'smile\n' >names/left/😀.txt
printf 'k\n' >names/right/한글.txt
printf 'e\n' >names/left/é.txt
printf 'e\n' >names/right/é.txt
find names -exec touch -d '2024-07-15 12:34:56 UTC' {} +
touch -d '2024-01-15 06:07:08 UTC' names/right/é.txt
cd names
compare_builds "CJK and emoji names" UTC -s -c left right
cat windows.out
# The command line carries such names too: a typed file operand.
compare_builds "a typed name outside the code page" UTC -c left/日本.txt right
grep -q '日本.txt' windows.out || fail "the typed operand 日本.txt was not compared"
cd ..

echo "== names apart by case, each reached by its own spelling"
# Wine lists the machine's directory as it is and opens a name by its exact spelling first, as
# a case-sensitive Windows directory does: A.TXT and a.txt are two files, SUB and sub two
# directories, each compared with the one of its spelling on the other side.
mkdir -p cases/left/SUB cases/left/sub cases/right/SUB cases/right/sub
printf 'upper' >cases/left/A.TXT
printf 'upper' >cases/right/A.TXT
printf 'lower' >cases/left/a.txt
printf 'LOWER' >cases/right/a.txt
printf 'one' >cases/left/SUB/upper
printf 'one' >cases/right/SUB/upper
printf 'two' >cases/left/sub/lower
printf 'two' >cases/right/sub/lower
find cases -exec touch -d '2024-01-01 00:00:00 UTC' {} +
cd cases
TZ=UTC run_exe cases -r -c -s left right
[ "$status" -eq 0 ] || fail "names apart by case: exit status $status"
[ ! -s cases.err ] || { fail "names apart by case: standard error"; cat cases.err; }
check_text "names apart by case" cases.out \
  "left                                    right                                  |" \
  "       A.TXT       5 Jan  1 24 00:00:00=       A.TXT       5 Jan  1 24 00:00:00" \
  "       a.txt       5 Jan  1 24 00:00:00#       a.txt       5 Jan  1 24 00:00:00" \
  "" \
  "left/SUB                                right/SUB                              |" \
  "       upper       3 Jan  1 24 00:00:00=       upper       3 Jan  1 24 00:00:00" \
  "" \
  "left/sub                                right/sub                              |" \
  "       lower       3 Jan  1 24 00:00:00=       lower       3 Jan  1 24 00:00:00"
cd ..

echo "== a tree deeper than the Win32 path limit, with -r and -a"
deep_tail=""
for i in 1 2 3 4 5 6 7; do deep_tail="$deep_tail/level-$i-$(printf '%040d' "$i")"; done
mkdir -p "deep/left$deep_tail" "deep/right$deep_tail"
printf 'bottom\n' >"deep/left$deep_tail/x.txt"
printf 'bottom, other\n' >"deep/right$deep_tail/x.txt"
find deep -exec touch -d '2024-07-15 12:34:56 UTC' {} +
length=$(printf '%s' "z:$work/deep/left$deep_tail/x.txt" | wc -c)
[ "$length" -gt 300 ] || fail "the deep path holds only $length characters"
cd deep
compare_builds "deep tree, -r" UTC -r left right
compare_builds "deep tree, -r -a" UTC -r -a left right
grep -q "x.txt" windows.out || fail "deep tree: the bottom file is not listed"
cd ..

echo "== one clock: summer and winter under three zones"
mkdir -p zones/left zones/right
printf 'a\n' >zones/left/summer.txt
printf 'bb\n' >zones/right/summer.txt
printf 'a\n' >zones/left/winter.txt
printf 'bb\n' >zones/right/winter.txt
touch -d '2024-07-15 12:34:56 UTC' zones/left/summer.txt zones/right/summer.txt
touch -d '2024-01-15 06:07:08 UTC' zones/left/winter.txt zones/right/winter.txt
# Outside the years FAT holds: the same clock must serve them.
printf 'o\n' >zones/left/old.txt
printf 'f\n' >zones/right/far.txt
touch -d '1975-07-15 12:00:01 UTC' zones/left/old.txt
touch -d '2110-01-15 12:00:01 UTC' zones/right/far.txt
cd zones
for zone in UTC Asia/Tokyo America/New_York; do
  compare_builds "times under TZ=$zone" "$zone" left right
done
# New York's summer and winter differ by an hour of daylight saving: both are there.
grep -q 'Jul 15 24 08:34:56' windows.out || fail "TZ=America/New_York: no summer time"
grep -q 'Jan 15 24 01:07:08' windows.out || fail "TZ=America/New_York: no winter time"
grep -q 'Jul 15 75 08:00:01' windows.out || fail "TZ=America/New_York: no summer time in 1975"
grep -q 'Jan 15 10 07:00:01' windows.out || fail "TZ=America/New_York: no winter time in 2110"
cd ..

finish
