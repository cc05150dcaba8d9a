#!/usr/bin/env bash
# The long options of tavorin.exe: --help and --version on standard output with status 0, and
# an unknown long option refused with the usage line.
set -euo pipefail
# shellcheck source=tests/wine/lib.sh
. "$root/tests/wine/lib.sh"

cd "$work"
mkdir -p a b

echo "== wine tavorin.exe --version, --help, --nosuch"
version=$(sed -n 's/^project(tavorin VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
run_exe version --version
[ "$status" -eq 0 ] || fail "--version exited with $status"
[ ! -s version.err ] || { fail "--version wrote to standard error"; cat version.err; }
check_text "--version" version.out "tavorin ver. $version"

run_exe help --help a b
[ "$status" -eq 0 ] || fail "--help exited with $status"
[ ! -s help.err ] || { fail "--help wrote to standard error"; cat help.err; }
grep -q $'^usage: tavorin .*dir1 \\[dir2\\]\r$' help.out || fail "--help: no usage line"
grep -q $'^--version .*\r$' help.out || fail "--help: no --version line"

run_exe unknown --nosuch a b
[ "$status" -eq 1 ] || fail "--nosuch exited with $status"
[ ! -s unknown.out ] || { fail "--nosuch wrote to standard output"; cat unknown.out; }
grep -q "unrecognized option '--nosuch'" unknown.err || { fail "--nosuch: no diagnostic"; cat unknown.err; }

finish
