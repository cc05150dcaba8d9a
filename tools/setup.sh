#!/usr/bin/env bash
# Installs the Debian packages this machine lacks: those named as arguments, or, without any,
# what building and testing tavorin needs. A package counts as present when dpkg knows it or,
# on a machine without dpkg, when what it provides is found; the package manager is called only
# when something is missing.
set -euo pipefail
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(cmake g++ clang make libgtest-dev libgmock-dev nlohmann-json3-dev
                                   libssl-dev diffutils tzdata groff-base man-db bash-completion
                                   python3)

# True when one of the given paths (which may hold wildcards) exists.
any_file() {
  local f
  for f in "$@"; do [ -e "$f" ] && return 0; done
  return 1
}

# True when what pkg provides is on this machine, for a machine without dpkg.
provided() {
  case "$1" in
    g++) command -v g++ ;;
    clang) command -v clang++ ;;
    libgtest-dev) any_file /usr/include/gtest/gtest.h /usr/local/include/gtest/gtest.h ;;
    libgmock-dev) any_file /usr/include/gmock/gmock.h /usr/local/include/gmock/gmock.h ;;
    nlohmann-json3-dev) any_file /usr/include/nlohmann/json.hpp /usr/local/include/nlohmann/json.hpp ;;
    libssl-dev) any_file /usr/include/openssl/evp.h /usr/local/include/openssl/evp.h ;;
    diffutils) command -v diff ;;
    tzdata) any_file /usr/share/zoneinfo/UTC ;;
    g++-mingw-w64-x86-64) command -v x86_64-w64-mingw32-g++ ;;
    wine64) command -v wine64 || command -v wine ;;
    locales) command -v localedef ;;
    libclang-rt-14-dev) any_file /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a ;;
    dpkg-dev) command -v dpkg-shlibdeps ;;
    man-db) command -v man ;;
    groff-base) command -v groff ;;
    bash-completion) any_file /usr/share/bash-completion/bash_completion ;;
    fd-find) command -v fdfind || command -v fd ;;
    chromium) command -v chromium || command -v chromium-browser ;;
    chromium-driver) command -v chromedriver ;;
    openssh-server) command -v sshd || any_file /usr/sbin/sshd ;;
    openssh-client) command -v ssh ;;
    python3-selenium) /usr/bin/python3 -c 'import selenium' || python3 -c 'import selenium' ;;
    *) command -v "$1" ;;
  esac
}

need=()
for pkg in "${wanted[@]}"; do
  if command -v dpkg >/dev/null 2>&1; then
    dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
  else
    provided "$pkg" >/dev/null 2>&1 || need+=("$pkg")
  fi
done
[ ${#need[@]} -gt 0 ] || exit 0

if ! command -v apt-get >/dev/null 2>&1; then
  echo "setup: missing ${need[*]}, and there is no apt-get to install them with" >&2
  exit 1
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${need[@]}"
