#!/usr/bin/env bash
# Checks the manual page against groff and against the program:
#   man_page_test.sh MAN_PAGE TAVORIN_BINARY SOURCE_DIR [WINDOWS_MAN_PAGE]
# groff prints no warning for it; it has an entry under OPTIONS for every option that the
# program's -h and --help list, one under ENVIRONMENT for every variable that the sources read or set, and
# its footer carries the version that -V prints. The page made for Windows, when given, renders
# without warnings, has the same option entries and /?, names the Windows places of the
# configuration files and no POSIX path. Exits 77 (skipped) where groff is not installed.
set -uo pipefail
page=$1 program=$2 source_dir=$3 windows_page=${4:-}
if ! command -v groff >/dev/null 2>&1; then
  echo "skipped: groff is not installed (the Debian package groff)"
  exit 77
fi
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff -man -ww -z warns:"$'\n'"$warnings"

text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
# The lines of one section of the rendered page, its heading excluded.
section() {
  awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' <<<"$text"
}
# True when a section has an entry (a tagged paragraph) whose tag is the word.
# (grep reads a copy: with pipefail, grep -q leaving a pipe early would fail the section's awk.)
has_entry() {
  local lines
  lines=$(section "$1")
  grep -qE -- "^ {7}$(sed 's/[][\.*^$]/\\&/g' <<<"$2")( |\$)" <<<"$lines"
}

options=$("$program" -h 2>&1 | sed -n 's/^\(-[[:alnum:]]\) .*/\1/p')
[ "$(wc -w <<<"$options")" -gt 0 ] || fail "$program -h lists no options"
for option in $options; do
  has_entry OPTIONS "$option" || fail "OPTIONS has no entry for $option"
done

# Every long option that --help lists has an entry too (its tag may go on with its value).
long_options=$("$program" --help 2>/dev/null | sed -n 's/^\(--[[:alnum:]-]*\).*/\1/p')
[ "$(wc -w <<<"$long_options")" -gt 0 ] || fail "$program --help lists no long options"
options_section=$(section OPTIONS)
for option in $long_options; do
  grep -qE -- "^ {7}$option([=[ ]|\$)" <<<"$options_section" ||
    fail "OPTIONS has no entry for $option"
done

# The variables named in the sources' environment calls, and those the page must always cover
# (TZ is read by the C library's local time).
read_by_sources=$(grep -rhoE --include='*.cpp' --include='*.h' --exclude='*_test.cpp' \
                    '(get_env|set_env|getenv)\("[A-Za-z_][A-Za-z0-9_]*"' \
                    "$source_dir/driver" "$source_dir/compare" "$source_dir/report" \
                    "$source_dir/argexpand" "$source_dir/execute" "$source_dir/host" 2>/dev/null |
                  sed 's/.*("//; s/"$//' | sort -u)
for variable in $read_by_sources XARGS COMSPEC PATH TMP TMPDIR CMDLINE TZ; do
  has_entry ENVIRONMENT "$variable" || fail "ENVIRONMENT has no entry for $variable"
done

# The POSIX page names the POSIX places of the configuration files, not the Windows ones.
for place in '~/.config/tavorin/tavorin.cfg' '$XDG_CONFIG_HOME/tavorin/tavorin.cfg' \
             /usr/bin/tavorin.cfg; do
  grep -qF -- "$place" <<<"$text" || fail "the page does not name $place"
done
! grep -qF -- '%APPDATA%' <<<"$text" || fail "the POSIX page names %APPDATA%"

if [ -n "$windows_page" ]; then
  warnings=$(groff -man -ww -z "$windows_page" 2>&1)
  [ -z "$warnings" ] || fail "groff -man -ww -z warns of the Windows page:"$'\n'"$warnings"
  posix_text=$text
  text=$(groff -man -Tascii -P-cbou "$windows_page" 2>/dev/null)
  windows_options=$(section OPTIONS)
  for option in $options $long_options /?; do
    grep -qE -- "^ {7}$(sed 's/[][\.*^$?]/\\&/g' <<<"$option")([=[ ]|\$)" <<<"$windows_options" ||
      fail "the Windows page's OPTIONS has no entry for $option"
  done
  for place in '%APPDATA%\tavorin\tavorin.cfg' 'tavorin.exe' 'C:\Tools\tavorin.cfg'; do
    grep -qF -- "$place" <<<"$text" || fail "the Windows page does not name $place"
  done
  # No path or name of a POSIX system: those of the configuration files, the shell, the
  # temporary directory, the install prefixes.
  posix_paths=$(grep -nE -- '/usr/|/bin/|/tmp\b|~/|\$HOME|XDG_|/etc/|\.config' <<<"$text")
  [ -z "$posix_paths" ] || fail "the Windows page holds POSIX paths:"$'\n'"$posix_paths"
  text=$posix_text
fi

version=$("$program" -V 2>&1 | sed -n '1s/^tavorin ver\. //p')
[ -n "$version" ] || fail "$program -V prints no version line"
tail -n 3 <<<"$text" | grep -qF "tavorin $version" ||
  fail "the page's footer does not carry the version $version"

exit "$failed"
