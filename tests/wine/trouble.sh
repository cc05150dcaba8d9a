#!/usr/bin/env bash
# tavorin.exe on a project and its copy as a new user meets them: a differing .env, a .git on
# one side only, a directory and a file that another program holds open with no sharing (the
# way a file cannot be read on Windows), on one thread and on eight; and copies on a FAT volume
# whose times were rounded either way, which compare equal to their originals.
set -euo pipefail
# shellcheck source=tests/wine/lib.sh
. "$root/tests/wine/lib.sh"

cd "$work"
mkdir -p tools
x86_64-w64-mingw32-gcc -O1 -municode -o tools/locker.exe "$root/tests/wine/locker.c"

mkdir -p project/.git project/secret backup/secret
printf 'KEY=1\n' >project/.env
printf 'KEY=2\n' >backup/.env
printf 'ref\n' >project/.git/HEAD
printf 'private\n' >project/key.pem
printf 'private\n' >backup/key.pem
printf 'n\n' >project/secret/notes
printf 'n\n' >backup/secret/notes
find project backup -exec touch -d '2021-01-02 03:04:07 UTC' {} +

# The locker holds backup's secret directory and key while tavorin.exe runs.
rm -f held release
wine tools/locker.exe release held 'backup\secret' 'backup\key.pem' >locker.out 2>&1 &
locker=$!
for _ in $(seq 1 300); do [ -f held ] && break; sleep 0.1; done
[ -f held ] || fail "the locker did not take the files"

for threads in 1 8; do
  TAVORIN_THREADS=$threads run_exe project -r -c project backup
  echo "== tavorin.exe -r -c project backup, $threads threads: status $status"
  cat project.out project.err
  [ "$status" -eq 0 ] || fail "$threads threads: status $status"
  check_text "$threads threads: listing" project.out \
    'project                                 backup                                 |' \
    '        .env       6 Jan  2 21 03:04:07#        .env       6 Jan  2 21 03:04:07|' \
    '        .git   <dir> Jan  2 21 03:04:07 |' \
    '     key.pem       8 Jan  2 21 03:04:07#     key.pem       8 Jan  2 21 03:04:07|' \
    '|' \
    'project/secret                          backup/secret                          |' \
    '       notes       2 Jan  2 21 03:04:07 |'
  # Each message: the program, what could not be read, the system's reason.
  tr -d '\r' <project.err | sed 's/^.*tavorin\.exe: //' >reasons.txt
  if [ "$(sed -n 1p reasons.txt)" != "backup/key.pem: Permission denied" ] ||
    ! sed -n 2p reasons.txt | grep -q '^backup/secret: .' || [ "$(wc -l <reasons.txt)" -ne 2 ]; then
    fail "$threads threads: the messages"
    cat project.err
  fi
done
touch release
wait "$locker" || fail "the locker could not hold every path"

# An original, its copy on a FAT volume rounded down (as Linux rounds) and up (as Windows does),
# less than 2 seconds apart; 2 seconds apart is a difference. Each side shows its own seconds.
mkdir -p fat/L fat/R
stamp() {  # stamp NAME ORIGINAL COPY
  printf 'x' >"fat/L/$1"
  printf 'x' >"fat/R/$1"
  touch -d "$2 UTC" "fat/L/$1"
  touch -d "$3 UTC" "fat/R/$1"
}
stamp even '2023-11-14 22:13:20' '2023-11-14 22:13:20'
stamp odd-down '2023-11-14 22:13:21' '2023-11-14 22:13:20'
stamp odd-up '2023-11-14 22:13:21' '2023-11-14 22:13:22'
stamp one-apart '2023-11-14 22:13:20' '2023-11-14 22:13:21'
stamp two-apart '2023-11-14 22:13:20' '2023-11-14 22:13:22'
stamp two-odd '2023-11-14 22:13:21' '2023-11-14 22:13:23'
stamp y1969 '1969-12-31 23:59:59' '1970-01-01 00:00:00'
stamp y1979 '1979-12-31 23:59:59' '1980-01-01 00:00:00'
stamp y2038 '2038-01-19 03:14:07' '2038-01-19 03:14:08'
stamp y2107 '2107-12-31 23:59:59' '2108-01-01 00:00:00'
stamp y2108 '2108-01-01 00:00:01' '2108-01-01 00:00:03'
cd fat
run_exe fat -s L R
[ "$status" -eq 0 ] || fail "FAT times: status $status"
[ ! -s fat.err ] || { fail "FAT times wrote to standard error"; cat fat.err; }
check_text "FAT times" fat.out \
  'L                                       R                                      |' \
  '        even       1 Nov 14 23 22:13:20=        even       1 Nov 14 23 22:13:20|' \
  '    odd-down       1 Nov 14 23 22:13:21=    odd-down       1 Nov 14 23 22:13:20|' \
  '      odd-up       1 Nov 14 23 22:13:21=      odd-up       1 Nov 14 23 22:13:22|' \
  '   one-apart       1 Nov 14 23 22:13:20=   one-apart       1 Nov 14 23 22:13:21|' \
  '   two-apart       1 Nov 14 23 22:13:20    two-apart       1 Nov 14 23 22:13:22|' \
  '     two-odd       1 Nov 14 23 22:13:21      two-odd       1 Nov 14 23 22:13:23|' \
  '       y1969       1 Dec 31 69 23:59:59=       y1969       1 Jan  1 70 00:00:00|' \
  '       y1979       1 Dec 31 79 23:59:59=       y1979       1 Jan  1 80 00:00:00|' \
  '       y2038       1 Jan 19 38 03:14:07=       y2038       1 Jan 19 38 03:14:08|' \
  '       y2107       1 Dec 31  7 23:59:59=       y2107       1 Jan  1  8 00:00:00|' \
  '       y2108       1 Jan  1  8 00:00:01        y2108       1 Jan  1  8 00:00:03|'
cd ..
finish
