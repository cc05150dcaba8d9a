#!/usr/bin/env bash
# tavorin.exe with worker threads against tavorin.exe on one thread, on a generated pair of
# trees: the same listing, messages and status, with and without content comparison.
set -euo pipefail
# shellcheck source=tests/wine/lib.sh
. "$root/tests/wine/lib.sh"

cd "$work"
# 60 directory pairs two levels deep, with files alike, differing in bytes, in size and in time,
# and entries on one side only; the times fixed, so that both runs see one tree.
for d in $(seq 1 12); do
  for s in $(seq 1 5); do
    for side in left right; do mkdir -p "$side/d$d/s$s"; done
    for f in $(seq 1 8); do
      printf 'file %s %s %s\n' "$d" "$s" "$f" >"left/d$d/s$s/f$f.txt"
      case $(((d + s + f) % 5)) in
        0) printf 'FILE %s %s %s\n' "$d" "$s" "$f" >"right/d$d/s$s/f$f.txt" ;;
        1) printf 'longer %s %s %s\n' "$d" "$s" "$f" >"right/d$d/s$s/f$f.txt" ;;
        2) ;;
        *) cp "left/d$d/s$s/f$f.txt" "right/d$d/s$s/f$f.txt" ;;
      esac
    done
    printf 'only\n' >"right/d$d/s$s/extra.txt"
  done
done
find left right -exec touch -d '2021-01-02 03:04:06 UTC' {} +
touch -d '2022-01-02 03:04:06 UTC' right/d3/s2/f1.txt

for options in "-r" "-r -c" "-r -c -s"; do
  # shellcheck disable=SC2086
  TAVORIN_THREADS=1 run_exe one $options left right
  one_status=$status
  # shellcheck disable=SC2086
  TAVORIN_THREADS=8 run_exe eight $options left right
  echo "== tavorin.exe $options: $(wc -l <one.out) lines, status $one_status and $status"
  [ "$one_status" -eq 0 ] || fail "$options on one thread exited with $one_status"
  [ "$status" -eq "$one_status" ] || fail "$options: status $status on 8 threads"
  [ "$(wc -l <one.out)" -gt 60 ] || fail "$options: too short a listing to compare"
  cmp -s one.out eight.out || { fail "$options: the listings differ"; diff one.out eight.out | head; }
  cmp -s one.err eight.err || fail "$options: the messages differ"
done
finish
