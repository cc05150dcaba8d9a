#!/usr/bin/env bash
# Builds tavorin (installing what is missing), stamps the example trees and lists their differences:
#   tavorin -r -c examples/left examples/right
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

tools/setup.sh
[ -f build/CMakeCache.txt ] || cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target tavorin >/dev/null

examples/stamp.sh
build/tavorin -r -c examples/left examples/right
