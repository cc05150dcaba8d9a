#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz/ and runs every target at once,
# each for a fixed time (the first argument, in seconds; 30 by default), under the address and
# undefined-behaviour sanitizers. Fails when a target finds a crash, a leak, a broken property
# or an input slower than the per-input timeout; that input is saved in build-fuzz/artifacts/.
# The seeds in fuzz/corpus/<name>/ are read and never written; what a run finds is kept in
# build-fuzz/corpus/<name>/ and taken up again by the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
case "$seconds" in
  '' | *[!0-9]*) echo "usage: tools/fuzz.sh [seconds]" >&2; exit 2 ;;
esac

tools/setup.sh cmake clang libclang-rt-14-dev nlohmann-json3-dev
cxx=${FUZZ_CXX:-$(command -v clang++-14 || command -v clang++ || true)}
[ -n "$cxx" ] || { echo "fuzz: no clang++ to build the fuzz targets with" >&2; exit 1; }
cmake --preset fuzz -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

names=()
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  names+=("$name")
done
mkdir -p build-fuzz/artifacts build-fuzz/logs
pids=()
for name in "${names[@]}"; do
  mkdir -p "build-fuzz/corpus/$name"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  # Slow inputs get less of the time, so that a few deep ones do not starve the rest.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -entropic_scale_per_exec_time=1 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$name-" \
    "build-fuzz/corpus/$name" "${seeds[@]}" >"build-fuzz/logs/$name.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  log=build-fuzz/logs/$name.log
  if wait "${pids[$i]}"; then
    echo "fuzz: $name: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" || echo done)"
  else
    echo "fuzz: $name FAILED (log: $log; input saved under build-fuzz/artifacts/)" >&2
    tail -n 60 "$log" >&2
    failed=1
  fi
done
exit "$failed"
