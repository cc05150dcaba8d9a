#!/usr/bin/env bash
# The Windows zip: one folder holding tavorin.exe, the README as README.txt, the licence and the
# manual page made for Windows as plain text, each text with CR LF line ends; the program
# unpacked from it runs and prints the package's version.
set -euo pipefail
# shellcheck source=tests/wine/lib.sh
. "$root/tests/wine/lib.sh"

top=$(basename "$zip" .zip)                      # tavorin-<version>-windows-<arch>
version=${top#tavorin-}
version=${version%%-windows-*}
listing=$(cmake -E tar tf "$zip" | grep -v '/$' | sort)
want=$(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" "$top/tavorin.exe" "$top/tavorin.txt" | sort)
[ "$listing" = "$want" ] || { fail "the zip holds other files than expected"; diff <(echo "$want") <(echo "$listing") || true; }

cmake -E tar xf "$zip"

# Each text ends every line, the last one included, in CR LF, and holds no lone line feed.
for text in README.txt LICENSE.txt tavorin.txt; do
  file="$top/$text"
  [ -f "$file" ] || continue
  lines=$(wc -l <"$file")
  crlf=$(grep -c $'\r$' "$file" || true)
  [ "$lines" -gt 0 ] && [ "$crlf" = "$lines" ] && [ -z "$(tail -c 1 "$file")" ] ||
    fail "$text: not every line ends in CR LF ($crlf of $lines)"
done
# README.txt is the README, line for line.
cmp -s <(tr -d '\r' <"$top/README.txt") "$root/README.md" || fail "README.txt is not the README"
cmp -s <(tr -d '\r' <"$top/LICENSE.txt") "$root/LICENSE" || fail "LICENSE.txt is not the licence"

page="$top/tavorin.txt"
if [ -f "$page" ]; then
  text=$(tr -d '\r' <"$page")
  head -n 1 <<<"$text" | grep -q '^TAVORIN(1) ' || fail "tavorin.txt does not begin as the manual page"
  grep -q "^tavorin $version " <<<"$text" || fail "tavorin.txt does not carry version $version"
  # Plain text: no backspace overstrikes and no terminal escapes.
  ! grep -q $'[\b\e]' <<<"$text" || fail "tavorin.txt holds overstrikes or escapes"
  for heading in OPTIONS "COMMAND MODE" "CONFIGURATION FILES" ENVIRONMENT "EXIT STATUS"; do
    grep -qx "$heading" <<<"$text" || fail "tavorin.txt has no $heading section"
  done
  # The page made for Windows: its places and names, no POSIX path.
  for place in '%APPDATA%\tavorin\tavorin.cfg' 'C:\Tools\tavorin.cfg' tavorin.exe '/?'; do
    grep -qF -- "$place" <<<"$text" || fail "tavorin.txt does not name $place"
  done
  posix=$(grep -nE -- '/usr/|/bin/|/tmp\b|~/|\$HOME|XDG_|\.config' <<<"$text" || true)
  [ -z "$posix" ] || { fail "tavorin.txt holds POSIX paths:"; echo "$posix"; }
fi

exe="$work/$top/tavorin.exe"
run_exe version -V
[ "$status" -eq 0 ] || fail "-V exited with $status"
check_text "-V from the zip" version.err \
  "tavorin ver. $version" \
  'usage: tavorin [-{b|e} "command line"] [-VSacdhklrst] dir1 [dir2]'
finish
