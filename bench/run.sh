#!/usr/bin/env bash
# Builds tavorin in Release and the bench's floor program (bench/floor.cpp), generates the bench
# trees in a scratch directory and times tavorin against find, fdfind, diff, cmp and cat and the
# floor on them, and its page in headless Chromium (GNU time, fd-find and Chromium are installed
# where missing); prints a table and whether each target is met.
#
# Usage: bench/run.sh [BUILD-DIR]        (default: build-bench in the repository)
# Environment:
#   BENCH_SCRATCH  parent of the scratch directory (default: $TMPDIR or /tmp); removed afterwards
#   BENCH_RUNS     paired rounds per case, the median counts (default: 5; 20 times as many for
#                  the empty directories)
#   BENCH_CASES    which cases to run, letters of "abcdefghijklmnopq" (default: all)
#   CXX            the compiler of the floor program (default: c++)
# Exit status: 0 when every target is met, 1 otherwise.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build-bench}

"$repo/tools/setup.sh" fd-find >/dev/null 2>&1 || echo "bench: fd-find could not be installed" >&2
"$repo/tools/setup.sh" time >/dev/null 2>&1 || echo "bench: GNU time could not be installed" >&2
"$repo/tools/setup.sh" openssh-server openssh-client rsync >/dev/null 2>&1 ||
  echo "bench: OpenSSH or rsync could not be installed; case g does not run" >&2
"$repo/tools/setup.sh" chromium chromium-driver python3-selenium >/dev/null 2>&1 ||
  echo "bench: Chromium could not be installed; case q does not open its page" >&2
(cd "$repo" && cmake --preset release -B "$build" >/dev/null)
cmake --build "$build" -j "$(nproc)" --target tavorin >/dev/null
"${CXX:-c++}" -std=c++20 -O2 -Wall -Wextra -pthread -o "$build/floor" "$repo/bench/floor.cpp"

scratch=$(mktemp -d "${BENCH_SCRATCH:-${TMPDIR:-/tmp}}/tavorin-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

python3 "$repo/bench/bench.py" "$build/tavorin" "$build/floor" "$scratch" \
  --runs "${BENCH_RUNS:-5}" --cases "${BENCH_CASES:-abcdefghijklmnopq}"
