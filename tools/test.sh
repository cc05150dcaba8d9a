#!/usr/bin/env bash
# Installs what is missing, builds tavorin and its tests in build/ (the dev preset of
# CMakePresets.json, warnings as errors), and runs every test; where
# wine and the MinGW-w64 cross compiler are installed, also the Windows build's suites under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)
cmake --preset dev
cmake --build --preset dev -j"$jobs"
ctest --preset dev -j"$jobs"
if command -v wine >/dev/null 2>&1 && command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1; then
  tools/windows.sh
else
  echo "note: wine or the MinGW-w64 cross compiler is not installed; the Windows suites did not run"
fi
