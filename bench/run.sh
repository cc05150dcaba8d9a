#!/usr/bin/env bash
# Builds tavorin in Release, generates the bench trees in a scratch directory and times tavorin
# against find, diff, cmp and cat on them (and the parallel walker fdfind as a reference, installed
# where missing); prints a table and PASS/FAIL against the targets.
#
# Usage: bench/run.sh [BUILD-DIR]        (default: build-bench in the repository)
# Environment:
#   BENCH_SCRATCH  parent of the scratch directory (default: $TMPDIR or /tmp); removed afterwards
#   BENCH_RUNS     timed runs per command, the best one counts (default: 5; 3 for the 1 GiB files)
#   BENCH_CASES    which cases to run, letters of "abcdefp" (default: all)
# Exit status: 0 when every target is met, 1 otherwise.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build-bench}

"$repo/tools/setup.sh" fd-find >/dev/null 2>&1 || echo "bench: fd-find could not be installed" >&2
(cd "$repo" && cmake --preset release -B "$build" >/dev/null)
cmake --build "$build" -j "$(nproc)" --target tavorin >/dev/null

scratch=$(mktemp -d "${BENCH_SCRATCH:-${TMPDIR:-/tmp}}/tavorin-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

python3 "$repo/bench/bench.py" "$build/tavorin" "$scratch" \
  --runs "${BENCH_RUNS:-5}" --cases "${BENCH_CASES:-abcdefp}"
