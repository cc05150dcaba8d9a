#!/usr/bin/env bash
# Builds the Linux packages in build-package/ from an optimised build without tests or
# sanitizers (installing what is missing): tavorin_<version>_<arch>.deb and
# tavorin-<version>-linux-<arch>.tar.gz, and checks what each holds and that the packaged
# program prints the package's version.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh cmake g++ make nlohmann-json3-dev dpkg-dev file

build=build-package
# The release preset (no tests, no sanitizers), in a build directory of its own.
cmake --preset release -B "$build"
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/tavorin_*.deb "$build"/tavorin-*.tar.gz
(cd "$build" && cpack -G "DEB;TGZ")

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$(echo "$build"/tavorin_"$version"_*.deb)
tgz=$(echo "$build"/tavorin-"$version"-linux-*.tar.gz)
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
# grep that reads its input to the end: with pipefail, grep -q leaving early would fail the
# writer on a broken pipe, and with it a check that passed.
holds() { grep "$@" >/dev/null; }
# Checks that a package holds exactly the expected files (directories aside).
check_files() {
  local what=$1 listing=$2
  shift 2
  if [ "$listing" != "$(printf '%s\n' "$@" | sort)" ]; then
    fail "$what holds other files than expected"
    diff <(printf '%s\n' "$@" | sort) <(echo "$listing") || true
  fi
}

[ -f "$deb" ] || fail "no .deb for version $version in $build"
[ -f "$tgz" ] || fail "no .tar.gz for version $version in $build"
[ "$failed" -eq 0 ] || exit 1

echo "== $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
check_files "$deb" "$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)" \
  ./usr/bin/tavorin \
  ./usr/share/man/man1/tavorin.1.gz \
  ./usr/share/bash-completion/completions/tavorin \
  ./usr/share/doc/tavorin/README.md \
  ./usr/share/doc/tavorin/changelog.gz \
  ./usr/share/doc/tavorin/copyright
for field in "Package: tavorin" "Version: $version" "Section: utils"; do
  dpkg-deb --field "$deb" "${field%%:*}" | holds -xF "${field#*: }" || fail "$deb lacks '$field'"
done
dpkg-deb --field "$deb" Depends | holds 'libc6' || fail "$deb has no Depends on the C library"
# libcrypto is loaded when a digest is first made, so no library link names its package.
dpkg-deb --field "$deb" Depends | holds 'libssl' || fail "$deb has no Depends on libcrypto's package"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --extract "$deb" "$unpacked/deb"
file "$unpacked/deb/usr/bin/tavorin" | holds ', stripped' || fail "the packaged program is not stripped"
nm -D "$unpacked/deb/usr/bin/tavorin" 2>/dev/null | holds __asan_ && fail "the packaged program has the sanitizers in"
zcat "$unpacked/deb/usr/share/man/man1/tavorin.1.gz" | holds "^\.TH TAVORIN 1 .*\"tavorin $version\"" ||
  fail "the packaged manual page does not carry version $version"
grep -q '^License: Expat' "$unpacked/deb/usr/share/doc/tavorin/copyright" ||
  fail "the copyright file names no licence"

echo "== $tgz"
tar -tzvf "$tgz"
top=$(basename "$tgz" .tar.gz)
check_files "$tgz" "$(tar -tzf "$tgz" | grep -v '/$' | sort)" \
  "$top/bin/tavorin" \
  "$top/share/man/man1/tavorin.1" \
  "$top/share/bash-completion/completions/tavorin" \
  "$top/share/doc/tavorin/README.md" \
  "$top/share/doc/tavorin/LICENSE"
tar -xzf "$tgz" -C "$unpacked"
# The whole answer is read before its first line is taken: a reader that stops after one line
# could end the program by a broken pipe before its usage line, and fail the step under pipefail.
said=$("$unpacked/$top/bin/tavorin" -V 2>&1 || true)
line=${said%%$'\n'*}
[ "$line" = "tavorin ver. $version" ] || fail "the packaged program's version line is '$line'"

[ "$failed" -eq 0 ] || exit 1
echo "packages: $deb $tgz"
