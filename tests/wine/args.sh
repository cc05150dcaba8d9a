#!/usr/bin/env bash
# The argument vector of tavorin.exe: a configuration file beside the program acts on every run,
# wildcard words typed on the command line are expanded by the program itself (sets, groups and
# all), XARGS=NO_SORT keeps directory order, and element 0 is lower-cased.
set -euo pipefail
# shellcheck source=tests/wine/lib.sh
. "$root/tests/wine/lib.sh"

cd "$work"
# A copy of the program in a directory of its own, in upper case so that the lower-casing of
# element 0 shows; the configuration file is looked for as BIN\TAVORIN.cfg.
mkdir -p BIN
cp "$exe" BIN/TAVORIN.EXE
exe="$work/BIN/TAVORIN.EXE"

mkdir -p a b src other
printf 'x\n' >a/f.txt
printf 'x\n' >b/f.txt
printf 'a\n' >src/A.C
printf 'b\n' >src/B.C
printf 'n\n' >src/N.TXT
printf 'aa\n' >other/A.C
printf '1\n' >a.txt
printf '2\n' >b.txt
printf '3\n' >c.txt
printf '11\n' >other/a.txt
find a b src other a.txt b.txt c.txt -exec touch -d '2021-01-02 03:04:07 UTC' {} +
touch -d '2022-05-06 07:08:09 UTC' b/f.txt

echo "== without a configuration file"
run_exe plain a b
[ "$status" -eq 0 ] || fail "a b exited with $status"
check_text "a b" plain.out \
  'a                                       b                                      |' \
  '       f.txt       2 Jan  2 21 03:04:07        f.txt       2 May  6 22 07:08:09|'

echo "== typed wildcard words"
run_exe star 'src\*.c' other
[ "$status" -eq 0 ] || { fail "src\\*.c other exited with $status"; cat star.err; }
check_text 'src\*.c other' star.out \
  'src                                     other                                  |' \
  '         A.C       2 Jan  2 21 03:04:07          A.C       3 Jan  2 21 03:04:07|' \
  '         B.C       2 Jan  2 21 03:04:07 |'
run_exe group '{a,b}.txt' other
[ "$status" -eq 0 ] || { fail "{a,b}.txt other exited with $status"; cat group.err; }
check_text '{a,b}.txt other' group.out \
  '.                                       other                                  |' \
  '       a.txt       2 Jan  2 21 03:04:07        a.txt       3 Jan  2 21 03:04:07|' \
  '       b.txt       2 Jan  2 21 03:04:07 |'
run_exe set '[ab].txt' other
check_text '[ab].txt other' set.out \
  '.                                       other                                  |' \
  '       a.txt       2 Jan  2 21 03:04:07        a.txt       3 Jan  2 21 03:04:07|' \
  '       b.txt       2 Jan  2 21 03:04:07 |'
# Quoted, a wildcard is an ordinary character; a word that matches nothing stands for itself.
run_exe quoted 'x *.c' 'nothing\*.c'
[ "$status" -eq 2 ] || fail "quoted and unmatched words: status $status, not 2"
check_text "quoted and unmatched words" quoted.err \
  'x *.c: No such file or directory' \
  'nothing\*.c: No such file or directory'

echo "== XARGS=NO_SORT"
# The program sorts each expansion by byte value of the lower-cased names: '_' (0x5F) before
# 'a'. The directory order of the find service puts the a-name first, whether it sorts by the
# upper-cased name (as wine does) or returns the file system's order, which is chosen here to
# put it first too.
pick=""
for k in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
  mkdir -p "order$k/_$k" "order$k/a$k"
  printf 'o\n' >"order$k/_$k/f.txt"
  printf 'o\n' >"order$k/a$k/f.txt"
  if [ "$(ls -U "order$k" | head -1)" = "a$k" ]; then
    pick=$k
    break
  fi
done
if [ -z "$pick" ]; then
  fail "NO_SORT: no directory listed its a-name first"
else
  find "order$pick" -exec touch -d '2021-01-02 03:04:07 UTC' {} +
  run_exe sorted -s "order$pick\\*\\f.txt"
  check_text "sorted expansion" sorted.out \
    "$(printf '%-39s %-39s' "order$pick\\_$pick" "order$pick\\a$pick")|" \
    '       f.txt       2 Jan  2 21 03:04:07=       f.txt       2 Jan  2 21 03:04:07|'
  status=0
  XARGS=NO_SORT wine "$exe" -s "order$pick\\*\\f.txt" >nosort.out 2>nosort.err </dev/null || status=$?
  check_text "NO_SORT expansion" nosort.out \
    "$(printf '%-39s %-39s' "order$pick\\a$pick" "order$pick\\_$pick")|" \
    '       f.txt       2 Jan  2 21 03:04:07=       f.txt       2 Jan  2 21 03:04:07|'
  status=0
  XARGS=no_sort wine "$exe" -s "order$pick\\*\\f.txt" >lower.out 2>lower.err </dev/null || status=$?
  cmp -s sorted.out lower.out || fail "XARGS=no_sort turned sorting off"
fi

echo "== element 0"
run_exe option -x
# shellcheck disable=SC2018,SC2019  # only ASCII letters fold under the DOS rules
self="z:$(printf '%s' "$work" | tr '/' '\\' | tr 'A-Z' 'a-z')\\bin\\tavorin.exe"
[ "$status" -eq 1 ] || fail "-x exited with $status"
if [ "$(head -1 option.err | tr -d '\r')" != "$self: illegal option -- x" ]; then
  fail "-x: the message is not prefixed with the lower-cased program path $self"
  cat option.err
fi

echo "== a configuration file beside the program"
# CR LF line ends, as a Windows editor writes them: -s and -t act on every run.
printf -- '-s\r\n-t\r\n' >BIN/tavorin.cfg
for i in 1 2; do
  run_exe config$i a b
  [ "$status" -eq 0 ] || fail "a b with the configuration file exited with $status"
  check_text "a b with -s and -t from the configuration file" config$i.out \
    'a                                       b                                      |' \
    '       f.txt       2 Jan  2 21 03:04:07=       f.txt       2 May  6 22 07:08:09|'
done
# Its words come before the typed ones, and its wildcards are expanded too.
printf -- 'src\\*.c\r\n' >BIN/tavorin.cfg
run_exe config_star other
check_text "configuration file holding src\\*.c" config_star.out \
  'src                                     other                                  |' \
  '         A.C       2 Jan  2 21 03:04:07          A.C       3 Jan  2 21 03:04:07|' \
  '         B.C       2 Jan  2 21 03:04:07 |'
rm BIN/tavorin.cfg

finish
