#!/usr/bin/env bash
# Command mode of tavorin.exe: -b prints backslash paths; -e runs copy through cmd.exe, a batch
# file, a program found along PATH with its extension tried, pipelines through the temporary
# files, redirections and duplications; the child's command line is its quoted path, a blank and
# the argument text unchanged, and CMDLINE holds the stage. Hostile names reach the command as one
# argument, and a name holding '%' is refused with a message; the table of contexts and names
# holds for -e and for -b saved as a batch file run by cmd.
set -euo pipefail
# shellcheck source=tests/wine/lib.sh
. "$root/tests/wine/lib.sh"

cd "$work"
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }

# The child: probe.exe shows what it was given, upcase.exe copies its input in upper case.
mkdir tools
x86_64-w64-mingw32-gcc -O1 -o tools/probe.exe "$root/tests/wine/probe.c" -lshell32
cp tools/probe.exe tools/upcase.exe
printf '@echo off\r\ncopy %%1 right >nul\r\necho job %%1 [%%CMDLINE%%]\r\n' >tools/job.bat
export WINEPATH
WINEPATH=$(winpath "$work/tools")
self=$(printf 'z:%s' "$(printf '%s' "$exe" | tr 'A-Z/' 'a-z\\')")

new_trees() {
  rm -rf left right
  mkdir -p left/sub right/sub
  printf 'main\r\n' >left/main.c
  printf 'old\r\n' >right/main.c
  printf 'only\r\n' >left/only.txt
  printf 'inner\r\n' >left/sub/inner.c
  printf 'same\r\n' >left/same.txt
  printf 'same\r\n' >right/same.txt
  find left right -exec touch -d '2021-01-02 03:04:06 UTC' {} +
  touch -d '2021-01-02 03:04:08 UTC' left/main.c
}

echo "== -b prints backslash paths"
new_trees
run_exe print -r -b 'copy $1 ${DIR2}' left right
[ "$status" -eq 0 ] || fail "-b exited with $status"
check_text "-b" print.out 'copy left\main.c right' 'copy left\only.txt right' \
  'copy left\sub\inner.c right\sub'

echo "== -e runs copy through cmd.exe"
run_exe copy -r -e 'copy $1 ${DIR2}' left right
[ "$status" -eq 0 ] || fail "-e copy exited with $status"
[ ! -s copy.err ] || { fail "-e copy wrote to standard error"; cat copy.err; }
for f in main.c only.txt sub/inner.c; do
  cmp -s "left/$f" "right/$f" || fail "copy: right/$f is not left/$f"
done

echo "== a program found along PATH with its extension tried, and what it is given"
new_trees
run_exe probe -e 'probe $1 two  "three four"' left right
[ "$status" -eq 0 ] || fail "probe exited with $status"
tools_win=$(winpath "$work/tools")
check_text "probe" probe.out \
  'probe left\main.c two  "three four"' \
  "line=[\"$tools_win\\probe.exe\" left\\main.c two  \"three four\"]" \
  'arg=[left\main.c]' 'arg=[two]' 'arg=[three four]' \
  'cmdline=[probe left\main.c two  "three four"]' \
  'probe left\only.txt two  "three four"' \
  "line=[\"$tools_win\\probe.exe\" left\\only.txt two  \"three four\"]" \
  'arg=[left\only.txt]' 'arg=[two]' 'arg=[three four]' \
  'cmdline=[probe left\only.txt two  "three four"]'
check_text "probe's standard error" probe.err 'probe err' 'probe err'

echo "== a batch file along PATH runs through the interpreter under the name as typed"
new_trees
run_exe batch -e 'job $1' left right
cmp -s left/only.txt right/only.txt || fail "job.bat did not copy only.txt"
grep -q 'job left\\only.txt \[job left\\only.txt\]' batch.out || { fail "job.bat output"; cat batch.out; }

echo "== pipelines through the temporary files, redirections and duplications"
new_trees
mkdir tmp
# wine gives a program the prefix's TMP whatever the environment says: a batch file sets it.
printf '@set TMP=%s\r\n@"%s" %%*\r\n' "$(winpath "$work/tmp")" "$(winpath "$exe")" >with-tmp.bat
run_with_tmp() {
  local name=$1
  shift
  status=0
  wine cmd /c with-tmp.bat "$@" >"$name.out" 2>"$name.err" </dev/null || status=$?
}
run_with_tmp pipe -e 'probe $1 2>&1 | upcase > ${DIR2}\up.txt' left right
check_text "pipe" right/up.txt \
  "LINE=[\"${tools_win^^}\\PROBE.EXE\" LEFT\\ONLY.TXT  ]" 'ARG=[LEFT\ONLY.TXT]' \
  'CMDLINE=[PROBE LEFT\ONLY.TXT  ]' 'PROBE ERR'
[ -z "$(ls tmp)" ] || { fail "pipe files left behind"; ls -la tmp; }
# While the pipeline runs the file is there: the second stage lists it.
run_with_tmp listing -e "probe \$1 | dir /b $(winpath "$work/tmp")" left right
grep -q $'^p1[0-9a-z]\\{6\\}\r$' listing.out || { fail "no pipe file while the pipeline runs"; cat listing.out; }
[ -z "$(ls tmp)" ] || fail "pipe files left behind after dir"
run_exe append -e 'probe $1 >> log.txt' left right
run_exe input -e 'upcase < log.txt > upper.txt' left right
[ "$(grep -c '^arg=' log.txt)" = 2 ] || { fail ">> did not append"; cat log.txt; }
[ "$(tr -d '\r' <upper.txt)" = "$(tr -d '\r' <log.txt | tr 'a-z' 'A-Z')" ] || fail "< did not read log.txt"

echo "== a command that cannot run says so; the walk goes on"
run_exe missing -e 'nosuch $1' left right
[ "$status" -eq 0 ] || fail "missing program: exited with $status"
check_text "missing program" missing.err "$self: nosuch: program not found" \
  "$self: nosuch: program not found"

echo "== hostile names arrive as one argument; a name holding '%' is refused"
# Names are listed in lower case under the DOS rules, so they are written so here.
names=('a b.txt' 'x&md pwned1' 'p^q' '(r)' 's,t' 'u;v' 'w+z' 'a=b' 'it'"'"'s' '!x' '[x]' '{y}' '~z'
       '`q`' 'a & md pwned2')
for name in "${names[@]}" '50%.txt' '%path%'; do
  for template in 'copy $1 ${DIR2}' 'copy "$1" "${DIR2}"' 'probe $1' 'type $1 | upcase > out.txt'; do
    rm -rf case && mkdir -p case/left case/right && cd case
    printf 'contents of %s\r\n' "$name" >"left/$name"
    run_exe hostile -e "$template" left right
    what="$template / $name"
    probe_err=""
    [[ $template != probe* ]] || probe_err="probe err"
    if [[ $name == *%* ]]; then
      check_text "$what: refused" hostile.err \
        "$self: left\\$name: cannot be passed to a command: it holds '%', which the command interpreter expands"
      [ ! -s hostile.out ] || fail "$what: a command was printed"
      want="left/$name"
    else
      [ "$(tr -d '\r' <hostile.err)" = "$probe_err" ] || { fail "$what: standard error"; cat hostile.err; }
      case $template in
        copy*) cmp -s "left/$name" "right/$name" || fail "$what: not copied"
               want="left/$name"$'\n'"right/$name" ;;
        probe*) grep -qxF "arg=[left\\$name]"$'\r' hostile.out || { fail "$what: not one argument"; cat hostile.out; }
                want="left/$name" ;;
        type*) [ "$(tr -d '\r' <out.txt)" = "$(tr -d '\r' <"left/$name" | tr 'a-z' 'A-Z')" ] ||
                 { fail "$what: not piped"; cat out.txt; }
               want="left/$name"$'\n'"out.txt" ;;
      esac
    fi
    got=$(find left right -mindepth 1 | sort; find . -maxdepth 1 -type f ! -name 'hostile.*' | sed 's|^\./||' | sort)
    [ "$got" = "$(printf '%s\n' "$want" | sort)" ] || { fail "$what: other files"; printf '%s\n' "$got"; }
    cd "$work"
  done
done
rm -rf case

echo "== names outside the code page reach a built-in and a program as they are"
# wine reads the machine's file names in the locale's character set: UTF-8 here.
for name in '日本.txt' '😀 smile.txt' 'ё%.txt'; do
  for template in 'copy $1 ${DIR2}' 'probe $1'; do
    rm -rf case && mkdir -p case/left case/right && cd case
    printf 'contents of %s\r\n' "$name" >"left/$name"
    status=0
    LC_ALL=C.UTF-8 wine "$exe" -e "$template" left right >wide.out 2>wide.err </dev/null || status=$?
    what="$template / $name"
    [ "$status" -eq 0 ] || fail "$what: exited with $status"
    if [[ $name == *%* ]]; then
      check_text "$what: refused" wide.err \
        "$self: left\\$name: cannot be passed to a command: it holds '%', which the command interpreter expands"
    elif [[ $template == copy* ]]; then
      cmp -s "left/$name" "right/$name" || { fail "$what: not copied"; cat wide.out wide.err; }
    else
      value="left\\$name"
      [[ $name != *' '* ]] || value="\"$value\""
      check_text "$what" wide.out "probe $value" \
        "line=[\"$tools_win\\probe.exe\" $value]" "arg=[left\\$name]" "cmdline=[probe $value]"
    fi
    cd "$work"
  done
done
rm -rf case

# Runs a batch file by cmd, output to $2 and $3 (appended); again, up to five times in all and
# after a growing pause, should wine fail to start it or a program it names, which says nothing
# of the file: on a busy machine wine's launcher now and then says "ShellExecuteEx failed", or
# cmd does not find a program that is there along PATH. A fault of the line itself fails every
# try and is told.
run_batch() {
  local batch=$1 out=$2 err=$3 tries
  for tries in 1 2 3 4 5; do
    : >"$err.batch"
    wine cmd /c "$batch" >"$out" 2>"$err.batch" </dev/null || true
    grep -qE "ShellExecuteEx failed|as an internal or external command" "$err.batch" || break
    sleep "$tries"
  done
  cat "$err.batch" >>"$err"
  rm -f "$err.batch"
}

echo "== the table of contexts and hostile names: -e, and -b saved as a batch file run by cmd"
# Each value reaches the probe as one argument, byte for byte, or the pair is refused; a snapshot
# of the tree and a canary show that nothing else was created, changed or removed.
snapshot() { find . -mindepth 1 -printf '%p %s\n' | LC_ALL=C sort; }
# Names a Linux volume can hold (a tab, which no Windows name holds, is tested on POSIX): those
# with a character Windows keeps out of names are refused.
table_names=('a b' 'x&md pwned' 'a & del victim.txt' 'p^q' '(r)' 's,t' 'u;v' 'w+z' 'a=b'
             "it's" '!x' '[x]' '{y}' '~z' '`q`' '-rf' 'a*b.txt' 'a?b' 'a<b' 'a>b' 'a|b' 'say "hi"'
             'back\slash' '50%.txt' '%path%' $'new\nline')
refused_name() {
  case $1 in *[%\"*?\<\>\|\\]* | *$'\n'*) return 0 ;; esac
  return 1
}
table_contexts=('probe $1' 'probe x$1y' 'probe "<$1>"' 'probe $1 > $1.out' 'copy $1 right'
                'if exist $1 echo yes')
for name in "${table_names[@]}"; do
  for template in "${table_contexts[@]}"; do
    for way in e bat; do
      rm -rf case && mkdir -p case/left case/right && cd case
      printf 'contents\r\n' >"left/$name"
      printf 'canary\r\n' >victim.txt
      # A file a wildcard in the name would reach, the same on both sides: it gets no command.
      printf 'other\r\n' >left/axb.txt
      cp -p left/axb.txt right/axb.txt
      before=$(snapshot)
      what="$template / $(printf '%q' "$name") / $way"
      status=0
      if [ "$way" = e ]; then
        wine "$exe" -e "$template" left right >../table.out 2>../table.err </dev/null || status=$?
      else
        wine "$exe" -b "$template" left right >../job.bat 2>../table.err </dev/null || status=$?
        if [ -s ../job.bat ]; then
          printf '@echo off\r\n' | cat - ../job.bat >../run.bat
          run_batch "$(winpath "$work/run.bat")" ../table.out ../table.err
        else
          : >../table.out
        fi
      fi
      [ "$status" -eq 0 ] || fail "$what: exited with $status"
      after=$(snapshot)
      value="left\\$name"
      if refused_name "$name"; then
        grep -qF ': cannot be passed to a command: ' ../table.err || { fail "$what: not refused"; cat ../table.err; }
        [ ! -s ../table.out ] || { fail "$what: something ran"; cat ../table.out; }
        [ "$after" = "$before" ] || { fail "$what: the tree changed"; diff <(echo "$before") <(echo "$after") || true; }
      else
        output=../table.out
        # What the command is meant to make is checked and taken away; nothing else may be left.
        if [[ $template == *'> $1.out' ]]; then
          output="left/$name.out"
          [ -f "$output" ] || { fail "$what: no $output"; output=../table.out; }
        fi
        case $template in
          'probe $1'* | 'probe x'* | 'probe "'*)
            want="$value"
            [[ $template != 'probe x'* ]] || want="x${value}y"
            [[ $template != 'probe "'* ]] || want="<$value>"
            got=$(tr -d '\r' <"$output" | sed -n 's/^arg=\[\(.*\)\]$/\1/p')
            [ "$got" = "$want" ] || { fail "$what: the probe got [$got]"; cat "$output" ../table.err; } ;;
          copy*)
            cmp -s "left/$name" "right/$name" || { fail "$what: not copied"; cat ../table.out ../table.err; }
            rm -f "right/$name" ;;
          if*)
            grep -qx $'yes\r' ../table.out || { fail "$what: no yes"; cat ../table.out; } ;;
        esac
        [[ $output == ../table.out ]] || rm -f "$output"
        after=$(snapshot)
        [ "$after" = "$before" ] || { fail "$what: other changes"; diff <(echo "$before") <(echo "$after") || true; }
      fi
      cd "$work"
    done
  done
done
rm -rf case

echo "== a directory named by a digit before '>' is an argument, not a handle"
for way in e bat; do
  rm -rf case && mkdir -p case/1 case/right && cd case
  printf 'x\r\n' >1/f.txt
  if [ "$way" = e ]; then
    wine "$exe" -e 'probe ${DIR1}>out.txt' 1 right >../digit.out 2>../digit.err </dev/null || true
  else
    wine "$exe" -b 'probe ${DIR1}>out.txt' 1 right >../job.bat 2>../digit.err </dev/null || true
    run_batch "$(winpath "$work/job.bat")" ../digit.out ../digit.err
  fi
  grep -qxF 'arg=[1]'$'\r' out.txt || { fail "digit / $way: the probe did not get 1"; cat out.txt ../digit.err; }
  cd "$work"
done
rm -rf case

echo "== an empty operand names nothing"
run_exe empty -b 'echo $1' '' left
[ "$status" -eq 1 ] || fail "an empty operand: exited with $status"
check_text "an empty operand" empty.err ': No such file or directory'

echo "== a double-quoted program path names the program"
mkdir -p 'my tools'
cp tools/probe.exe 'my tools/probe.exe'
run_exe quoted -e "\"$(winpath "$work/my tools/probe.exe")\" \$1" left right
grep -qxF 'arg=[left\main.c]'$'\r' quoted.out || { fail "a quoted program path"; cat quoted.out quoted.err; }

echo "== names keep their case in commands; .cmd files and internal commands of cmd"
rm -rf case && mkdir -p case/left case/right && cd case
printf 'm\r\n' >left/Makefile
printf '@echo cmd file %%1\r\n' >../tools/viacmd.cmd
run_exe ../case_probe -e 'probe $1' left right
grep -qxF 'arg=[left\Makefile]'$'\r' ../case_probe.out || { fail "the name's case"; cat ../case_probe.out; }
run_exe ../case_cmd -e 'viacmd $1' left right
grep -qF 'cmd file left\Makefile' ../case_cmd.out || { fail ".cmd file"; cat ../case_cmd.out ../case_cmd.err; }
run_exe ../case_move -e 'move $1 right' left right
[ -f right/Makefile ] || { fail "move, an internal command"; cat ../case_move.out ../case_move.err; }
cd "$work"
rm -rf case

finish
