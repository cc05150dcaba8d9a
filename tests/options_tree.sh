#!/usr/bin/env bash
# Makes the trees of the long options' table (tests/options_table.txt) in directory $1: src, a
# small source tree with its build output, version control, dot files, links and an entry
# that cannot be read, and copy, an older copy of it.
#   options_tree.sh DIR
set -euo pipefail
cd "$1"
t=1700000000  # Nov 14 2023 22:13:20 UTC
file() {  # file PATH CONTENTS [SECONDS AFTER t]
  mkdir -p "$(dirname "$1")"
  printf '%s' "$2" >"$1"
  touch -h -d "@$((t + ${3:-0}))" "$1"
}
for side in src copy; do
  file $side/util.c 'int util;'
  file $side/readme.md 'read me'
  file $side/.env 'x=1'
  file $side/docs/guide.txt 'guide'
  file $side/lib/list.c 'list'
  file $side/build/main.o 'object'
  file $side/secret/key 'k'
  ln -s lib $side/current
  ln -s nowhere $side/dangling
done
file src/makefile 'all: main'
file copy/makefile 'all: main util'
file src/main.c 'int main;'  # the same size and time, other bytes: only -c finds it
file copy/main.c 'int MAIN;'
file copy/readme.md 'read me' 3600  # the same bytes an hour later: -c or -t finds them equal
file src/old.c 'old'
file copy/new.c 'new'
file src/lib/hash.c 'hash'
file copy/lib/list.c 'list, longer'
file src/build/tmp.o 'tmp'
file src/.git/HEAD 'ref: main'
ln -s main.c src/latest
ln -s util.c copy/latest
# The links' and the directories' own times, once their entries are made.
find src copy -type l -exec touch -h -d "@$t" {} +
find src copy -type d -exec touch -d "@$t" {} +
chmod 000 copy/secret
