#!/usr/bin/env bash
# The Windows zip: one folder holding tavorin.exe, the README, the licence and the manual page as
# plain text, and the program unpacked from it runs and prints the package's version.
set -euo pipefail
# shellcheck source=tests/wine/lib.sh
. "$root/tests/wine/lib.sh"

top=$(basename "$zip" .zip)                      # tavorin-<version>-windows-<arch>
version=${top#tavorin-}
version=${version%%-windows-*}
listing=$(cmake -E tar tf "$zip" | grep -v '/$' | sort)
want=$(printf '%s\n' "$top/LICENSE.txt" "$top/README.md" "$top/tavorin.exe" "$top/tavorin.txt" | sort)
[ "$listing" = "$want" ] || { fail "the zip holds other files than expected"; diff <(echo "$want") <(echo "$listing") || true; }

cmake -E tar xf "$zip"
page="$top/tavorin.txt"
if [ -f "$page" ]; then
  head -n 1 "$page" | grep -q '^TAVORIN(1) ' || fail "tavorin.txt does not begin as the manual page"
  grep -q "^tavorin $version " "$page" || fail "tavorin.txt does not carry version $version"
  # Plain text: no backspace overstrikes and no terminal escapes.
  ! grep -q $'[\b\e]' "$page" || fail "tavorin.txt holds overstrikes or escapes"
  for heading in OPTIONS "COMMAND MODE" "CONFIGURATION FILE" ENVIRONMENT "EXIT STATUS"; do
    grep -qx "$heading" "$page" || fail "tavorin.txt has no $heading section"
  done
fi

exe="$work/$top/tavorin.exe"
run_exe version -V
[ "$status" -eq 0 ] || fail "-V exited with $status"
check_text "-V from the zip" version.err \
  "tavorin ver. $version" \
  'usage: tavorin [-{b|e} "command line"] [-VSacdhklrst] dir1 [dir2]'
finish
