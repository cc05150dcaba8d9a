#!/usr/bin/env bash
# Installs the packages a fresh Debian machine lacks to build and test tavorin.
set -euo pipefail
need=()
for pkg in cmake g++ clang make libgtest-dev libgmock-dev diffutils tzdata; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${need[@]}"
fi
