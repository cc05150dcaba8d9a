#!/usr/bin/env bash
# Builds tavorin if needed, stamps the example trees and lists their differences:
#   tavorin -r -c examples/left examples/right
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

tools/setup.sh
if [ ! -x build/tavorin ]; then
  cmake -S . -B build
  cmake --build build -j --target tavorin
fi

examples/stamp.sh
build/tavorin -r -c examples/left examples/right
