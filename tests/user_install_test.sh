#!/usr/bin/env bash
# Installs the build into a scratch home's ~/.local, as a user without root does, and checks that
# what the README promises finds it there: the program on PATH, `man tavorin` (man-db looks
# beside each directory of PATH) and the bash completion (bash-completion looks in
# ~/.local/share/bash-completion/completions), each with nothing set but HOME and PATH.
#   user_install_test.sh BUILD_DIR
# Exits 77 (skipped) where bash-completion or man-db is not installed.
set -uo pipefail
build=$1
framework=/usr/share/bash-completion/bash_completion
if [ ! -f "$framework" ] || ! command -v man >/dev/null 2>&1; then
  echo "skipped: bash-completion or man-db is not installed"
  exit 77
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

cmake --install "$build" --prefix "$home/.local" >"$home/install.log" 2>&1 ||
  { cat "$home/install.log"; fail "cmake --install --prefix ~/.local failed"; exit 1; }
for file in bin/tavorin share/man/man1/tavorin.1 share/bash-completion/completions/tavorin \
            share/doc/tavorin/README.md; do
  [ -f "$home/.local/$file" ] || fail "~/.local/$file was not installed"
done

# A login as the README has it: HOME, and ~/.local/bin on PATH; nothing else.
as_user() {
  env -i HOME="$home" PATH="$home/.local/bin:/usr/bin:/bin" "$@"
}
[ "$(as_user bash -c 'command -v tavorin')" = "$home/.local/bin/tavorin" ] ||
  fail "tavorin is not found on PATH"
page=$(as_user man -w tavorin 2>&1)
[ "$page" = "$home/.local/share/man/man1/tavorin.1" ] || fail "man -w tavorin gives '$page'"
completion=$(as_user bash -c ". $framework; __load_completion tavorin && complete -p tavorin" 2>&1)
[ "$completion" = "complete -F _tavorin tavorin" ] ||
  fail "bash-completion does not load the completion from ~/.local: '$completion'"
exit "$failed"
