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
suites_failed=()
for suite in tests/wine/*.sh; do
  name=$(basename "$suite" .sh)
  [ "$name" != lib ] || continue
  work="$root/$build/suites/$name"
  rm -rf "$work"
  mkdir -p "$work"
  echo "== wine suite $name"
  if ! (cd "$work" && root="$root" exe="$exe" zip="$zip" work="$work" bash "$root/$suite"); then
    suites_failed+=("$name")
  fi
done

cd "$root"
wineserver -w 2>/dev/null || true
if [ ${#suites_failed[@]} -ne 0 ]; then
  echo "windows tests: FAILED: ${suites_failed[*]}"
  exit 1
fi
echo "windows tests: passed"
