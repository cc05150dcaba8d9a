#!/usr/bin/env bash
# Runs the bash completion of tavorin on typed command lines and checks what it offers:
#   completion_test.sh COMPLETION_SCRIPT
# Exits 77 (skipped) where bash-completion is not installed.
set -uo pipefail
script=$1
framework=""
for f in /usr/share/bash-completion/bash_completion /etc/bash_completion; do
  [ -f "$f" ] && { framework=$f; break; }
done
if [ -z "$framework" ]; then
  echo "skipped: bash-completion is not installed (the Debian package bash-completion)"
  exit 77
fi
# shellcheck source=/dev/null
. "$framework"
# shellcheck source=completion/tavorin
. "$script"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p tree/sub other
: >tree/file.c
: >-x

failed=0
# Completes the line as typed (the cursor at its end) and prints the offers, one a line, sorted.
offers() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  read -r -a COMP_WORDS <<<"$COMP_LINE"
  [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tavorin tavorin "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}
# check LINE WHAT WORD...: the offers for LINE hold (+WORD) or lack (-WORD) each word. Names
# of directories come without their trailing '/' (bash adds it when it shows them).
check() {
  local line=$1 what=$2 got bad=0
  shift 2
  got=$(offers "$line")
  for w in "$@"; do
    case $w in
      +*) grep -qxF -- "${w#+}" <<<"$got" || { echo "FAIL: '$line' ($what): no ${w#+}"; bad=1; } ;;
      -*) ! grep -qxF -- "${w#-}" <<<"$got" || { echo "FAIL: '$line' ($what): offers ${w#-}"; bad=1; } ;;
    esac
  done
  [ "$bad" -eq 0 ] || { failed=1; echo "  offered: $(tr '\n' ' ' <<<"$got")"; }
}

all_options=(+-V +-S +-a +-b +-c +-d +-e +-h +-k +-l +-r +-s +-t)
check 'tavorin -'            "every option"                 "${all_options[@]}"
check 'tavorin --'           "the long options"             +--help +--version +--status \
                                                            +--exclude= +--only= -'-r'
check 'tavorin --help '      "operands after a long option" +tree +other
check 'tavorin --only='      "the states"                   +left +right +differ +same
check 'tavorin --only=left,d' "the states of a list"        +left,differ -left
check 'tavorin --format=j'   "the formats"                  +json -lines
check 'tavorin --format '    "a value as the next word"     +listing +lines +json +html
check 'tavorin --output=tr'  "the file of the report"       +tree
check 'tavorin --output t'   "that file as the next word"   +tree
check 'tavorin --exclude x ' "after a pattern: operands"    +tree +other
check 'tavorin --exclude-from=tr' "a file of patterns"      +tree
check 'tavorin --'           "progress, colour, configuration"     +--color +--progress +--no-progress +--no-config
check 'tavorin --color='     "the values of --color"        +auto +always +never -tree
check 'tavorin --color=a'    "values by their start"        +auto +always -never
check 'tavorin --color '     "an optional value needs '='"  +tree +other -auto
check 'tavorin --no-config -' "options after --no-config"   +-r +--progress
check 'tavorin -r -'         "options after an option"      "${all_options[@]}"
check 'tavorin -e '          "the template's program"       +sh -other
check 'tavorin -rb '         "-b ending a group"            +sh -other
check 'tavorin -b cmd '      "operands after the template"  +tree +other +-x -sh
check 'tavorin -bcmd t'      "-b with its template attached" +tree -sh
check 'tavorin tree/'        "a directory's entries"        +tree/sub +tree/file.c
check 'tavorin tree -'       "no options after an operand"  +-x -'-r'
check 'tavorin -- -'         "no options after --"          +-x -'-r'
check 'tavorin tree -e '     "-e as an operand"             +tree -sh
exit "$failed"
