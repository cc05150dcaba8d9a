#!/usr/bin/env bash
# Cross-builds tavorin.exe with MinGW-w64 in build-windows/, packs the Windows zip there
# (tavorin.exe, the README, the licence and the manual page as text) and runs the suites of
# tests/wine under wine (installing the cross compiler, wine and groff where missing).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

tools/setup.sh cmake make g++-mingw-w64-x86-64 nlohmann-json3-dev wine wine64 locales groff-base

build="build-windows"
cmake --preset windows
cmake --build --preset windows -j"$(nproc)"
exe="$root/$build/tavorin.exe"
rm -f "$build"/tavorin-*.zip
(cd "$build" && cpack -G ZIP)
zip=$(echo "$root/$build"/tavorin-*-windows-*.zip)
echo "windows package: $zip"

# wine with its own prefix in the build directory, quiet, in UTC and the Western code page, so
# that the listing's times and names do not depend on the machine.
export WINEPREFIX="$root/$build/wineprefix"
export WINEDEBUG=-all
export TZ=UTC LC_ALL=C LANG=C
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== creating the wine prefix"
  wineboot -i >"$root/$build/wineboot.log" 2>&1 || { cat "$root/$build/wineboot.log"; exit 1; }
fi

# Every suite in tests/wine runs in a subshell of its own, in a fresh scratch directory.
run_suite() {  # run_suite NAME
  local work="$root/$build/suites/$1"
  rm -rf "$work"
  mkdir -p "$work"
  (cd "$work" && root="$root" exe="$exe" zip="$zip" work="$work" bash "$root/tests/wine/$1.sh")
}
# A suite that fails runs once more, its first failures kept in the log above and named again
# at the end: now and then one run of wine fails and never again (its launcher's "ShellExecuteEx
# failed", or status 1 with nothing written, neither seen again in hundreds of runs of the same
# row). A suite that fails twice fails the run.
suites_failed=()
suites_flaky=()
for suite in tests/wine/*.sh; do
  name=$(basename "$suite" .sh)
  [ "$name" != lib ] || continue
  echo "== wine suite $name"
  run_suite "$name" && continue
  echo "== wine suite $name failed; once more"
  if run_suite "$name"; then
    suites_flaky+=("$name")
  else
    suites_failed+=("$name")
  fi
done

cd "$root"
wineserver -w 2>/dev/null || true
[ ${#suites_flaky[@]} -eq 0 ] ||
  echo "windows tests: NOTE: failed once, passed when run again: ${suites_flaky[*]} (see above)"
if [ ${#suites_failed[@]} -ne 0 ]; then
  echo "windows tests: FAILED: ${suites_failed[*]}"
  exit 1
fi
echo "windows tests: passed"
