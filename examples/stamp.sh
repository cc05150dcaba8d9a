#!/usr/bin/env bash
# Gives every example file and directory a fixed modification time, so that
#   tavorin -r -c examples/left examples/right
# shows each kind of mark (git does not keep modification times).
#
# Usage: examples/stamp.sh [DIR]   DIR holds left/ and right/ (default: this script's directory)
#
# The times are in UTC and in whole, even seconds; running the script again changes nothing.
set -euo pipefail

root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)}
cd "$root"

stamp() {  # stamp DATE PATH...
  local date=$1
  shift
  touch -h -d "$date UTC" -- "$@"
}

# Same size and same time on both sides, same bytes: not listed.
stamp '2023-03-05 14:03:08' left/README.md right/README.md
stamp '2023-03-01 10:20:30' left/lib/util.h right/lib/util.h

# Same size and same time, different bytes: only -c finds it ('#').
stamp '2023-03-06 09:15:00' left/main.c right/main.c

# Different sizes ('#' under -c); a name that begins with a dot is an entry like any other.
stamp '2023-03-05 14:03:10' left/.gitignore
stamp '2024-01-12 17:42:36' right/.gitignore
stamp '2023-03-05 14:03:10' left/Makefile
stamp '2024-01-12 17:42:36' right/Makefile
stamp '2023-03-02 16:45:52' left/lib/util.c
stamp '2024-01-11 09:05:06' right/lib/util.c

# Same size and same bytes, different times: always listed under -c ('=').
stamp '2023-02-28 08:00:00' left/notes.txt
stamp '2024-01-10 21:30:14' right/notes.txt

# On one side only.
stamp '2022-12-24 08:00:00' left/old.txt
stamp '2022-11-30 19:58:44' left/lib/list.c
stamp '2024-01-11 10:00:02' right/lib/hash.c
stamp '2024-01-09 11:11:10' right/docs/guide.txt

# Directories last: stamping a file does not touch its directory's time, but creating one does.
stamp '2024-01-09 11:11:10' right/docs
stamp '2023-03-02 16:45:52' left/lib
stamp '2024-01-11 10:00:02' right/lib
stamp '2023-03-06 09:15:00' left
stamp '2024-01-12 17:42:36' right
