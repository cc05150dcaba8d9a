#!/usr/bin/env bash
# The smoke test of tavorin.exe: compares two small trees and checks the listing, each name as
# the directory holds it (and the same under the Japanese code page, which changes nothing), the
# absolute paths of -a and the version line.
set -euo pipefail
# shellcheck source=tests/wine/lib.sh
. "$root/tests/wine/lib.sh"

smoke="$work"
mkdir -p "$smoke/left/sub" "$smoke/left/Hidden.Dir" "$smoke/right/sub"
cd "$smoke"
printf 'same\n' >left/same.txt
printf 'same\n' >right/same.txt
printf 'left\n' >left/Differ.TXT           # same size and time, other bytes: '#' under -c
printf 'rite\n' >right/Differ.TXT
printf 'x\n' >left/ONLY.TXT                # one side only, upper case on disk
printf 'inner\n' >left/sub/Inner.C         # found by -r in the common sub-directory
printf 'INNER\n' >right/sub/Inner.C
printf 'h\n' >right/hidden.txt
printf 's\n' >right/system.txt
truncate -s 4294967297 left/big.bin        # a size past 32 bits
printf 'z' >right/big.bin
printf 'o\n' >left/old.txt                 # before 1980, where FAT's dates begin
printf 'f\n' >right/far.txt                # after 2107, where they end
find left right -exec touch -d '2021-01-02 03:04:07 UTC' {} +
touch -d '1975-06-07 08:09:10 UTC' left/old.txt
touch -d '2110-05-06 07:08:09 UTC' right/far.txt

# Hidden and system entries are listed like the others, if the file system keeps the bits.
wine attrib +h 'right\hidden.txt' >/dev/null 2>&1 || true
wine attrib +s 'right\system.txt' >/dev/null 2>&1 || true
wine attrib +h 'left\Hidden.Dir' >/dev/null 2>&1 || true
has_attribute() {
  wine attrib "$2" 2>/dev/null | tr -d '\r' | sed 's/[A-Za-z]:\\.*//' | grep -q "$1"
}
if has_attribute H 'right\hidden.txt' && has_attribute S 'right\system.txt' &&
   has_attribute H 'left\Hidden.Dir'; then
  echo "hidden and system attributes set"
else
  echo "note: this file system keeps no DOS attributes; hidden and system entries are plain here"
fi

echo "== wine tavorin.exe -r -c left right"
status=0
wine "$exe" -r -c left right >listing.out 2>listing.err || status=$?
cat listing.out
[ "$status" -eq 0 ] || fail "-r -c exited with $status"
[ ! -s listing.err ] || { fail "-r -c wrote to standard error"; cat listing.err; }
check_text "-r -c listing" listing.out \
  'left                                    right                                  |' \
  '     big.bin 4294967297 Jan  2 21 03:04:07#     big.bin       1 Jan  2 21 03:04:07|' \
  '  Differ.TXT       5 Jan  2 21 03:04:07#  Differ.TXT       5 Jan  2 21 03:04:07|' \
  '                                             far.txt       2 May  6 10 07:08:09|' \
  '  Hidden.Dir   <dir> Jan  2 21 03:04:07 |' \
  '                                          hidden.txt       2 Jan  2 21 03:04:07|' \
  '     old.txt       2 Jun  7 75 08:09:10 |' \
  '    ONLY.TXT       2 Jan  2 21 03:04:07 |' \
  '                                          system.txt       2 Jan  2 21 03:04:07|' \
  '|' \
  'left/sub                                right/sub                              |' \
  '     Inner.C       6 Jan  2 21 03:04:07#     Inner.C       6 Jan  2 21 03:04:07|'

echo "== wine tavorin.exe -a left right"
# Absolute paths come from the current drive and its directory: wine's z: is the root.
status=0
wine "$exe" -a left right >absolute.out 2>absolute.err || status=$?
[ "$status" -eq 0 ] || fail "-a exited with $status"
# shellcheck disable=SC2018,SC2019  # only ASCII letters fold under the DOS rules
want="z:$(printf '%s' "$smoke" | tr 'A-Z' 'a-z')"
got=$(head -1 absolute.out | tr -d '\r')
echo "$got"
[ "$got" = "$(printf '%-39s %-39s' "$want/left" "$want/right")" ] ||
  fail "-a: the header does not name $want/left and $want/right"

echo "== wine tavorin.exe -V"
status=0
wine "$exe" -V >version.out 2>version.err || status=$?
cat version.err
[ "$status" -eq 0 ] || fail "-V exited with $status"
[ ! -s version.out ] || { fail "-V wrote to standard output"; cat version.out; }
# The version line, then (no operands) the usage line, each ending in CR LF.
version=$(sed -n 's/^project(tavorin VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
if [ "$(sed -n 1p version.err)" != "tavorin ver. $version"$'\r' ] ||
   ! sed -n 2p version.err | grep -q $'^usage: tavorin .*dir1 \\[dir2\\]\r$' ||
   [ "$(wc -l <version.err)" -ne 2 ]; then
  fail "-V: not the version line and the usage line"
  od -c version.err | head -10
fi

# The ANSI code page changes nothing: names come through the wide calls and leave as UTF-8,
# under the Japanese code page too (where 表 would be 0x95 0x5C and ア 0x83 0x41). The locale is
# built into the build directory for wine only; nothing on the machine changes.
echo "== wine tavorin.exe -r -c left right, code page 932"
locales="$root/build-windows/locale"
if [ ! -d "$locales/ja_JP.UTF-8" ]; then
  mkdir -p "$locales"
  localedef -i ja_JP -f UTF-8 "$locales/ja_JP.UTF-8"
fi
mkdir -p "$smoke/sjis/left/表" "$smoke/sjis/right/表"
cd "$smoke/sjis"
printf 'a\n' >left/表/x.txt
printf 'b\n' >right/表/x.txt
printf 's\n' >left/ソフト.TXT
printf 'k\n' >right/アイ.TXT
find left right -exec touch -d '2021-01-02 03:04:07 UTC' {} +
status=0
LOCPATH="$locales" LC_ALL=ja_JP.UTF-8 LANG=ja_JP.UTF-8 \
  wine "$exe" -r -c left right >listing.out 2>listing.err || status=$?
[ "$status" -eq 0 ] || fail "code page 932: exited with $status"
cat listing.out
check_text "code page 932 listing" listing.out \
  'left                                    right                                  |' \
  '                                            アイ.TXT       2 Jan  2 21 03:04:07|' \
  '  ソフト.TXT       2 Jan  2 21 03:04:07 |' \
  '|' \
  'left/表                                 right/表                               |' \
  '       x.txt       2 Jan  2 21 03:04:07#       x.txt       2 Jan  2 21 03:04:07|'

finish
