#include "report/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "execute/stage.h"
#include "execute/words.h"
#include "host/testing/fake_host.h"
#include "report/listing.h"
#include "tests/entry_records.h"

namespace tavorin {
namespace {

using Kind = Expansion::Kind;
using Strings = std::vector<std::string>;

CommandSide file(std::string_view dir, std::string_view name) { return {dir, true, false, name}; }
CommandSide directory(std::string_view dir, std::string_view name) {
  return {dir, true, true, name};
}
CommandSide absent(std::string_view dir) { return {dir, false, false, {}}; }

// The expansion as one line: the command, "-" for none, or "!" and the message.
std::string expand(const Rules& rules, std::string_view t, const CommandSide& a,
                   const CommandSide& b, bool skip_dirs = true) {
  const Expansion e = expand_template(rules, t, a, b, skip_dirs);
  if (e.kind == Kind::Nothing) return e.text.empty() ? "-" : "- with text " + e.text;
  return e.kind == Kind::Refused ? "!" + e.text : e.text;
}

struct Row {
  std::string command_template;
  CommandSide side1, side2;
  std::string expected;
};

TEST(ExpandTemplate, TokensUnderTheDosRules) {
  const std::string same = "main.c";
  const Row rows[] = {
      {"copy $1 ${DIR2}", file("src", same), file("b:/src", same), "copy src\\main.c b:\\src"},
      {"copy $1 ${DIR2}", file("src/lib", "x.c"), absent("b:/src/lib"),
       "copy src\\lib\\x.c b:\\src\\lib"},
      {"copy $1 ${DIR2}", absent("src"), file("b:/src", "new.c"), "-"},
      {"copy $1 ${DIR2}", directory("src", "obj"), absent("b:/src"), "-"},
      {"del $2", file("src", "a"), directory("b:/src", "obj"), "-"},
      {"rd ${DIR1}\\obj", directory("src", "obj"), absent("b:/src"), "rd src\\obj"},
      {"fc $1 $2", file("a", "x"), file("b", "x"), "fc a\\x b\\x"},
      {"fc $1 $2", file("a", "x"), absent("b"), "-"},
      {"echo done", absent("a"), file("b", "x"), "echo done"},
      {"$$1 $x a$", file("a", "x"), absent("b"), "$1 $x a$"},
      {"${dir1} ${DIR1", file("a", "x"), absent("b"), "${dir1} ${DIR1"},
      {"$${DIR1}$", file("a", "x"), absent("b"), "${DIR1}$"},
      {"type $1", file("a:/", "readme.txt"), absent("b"), "type a:\\readme.txt"},
      {"type $1", file("a:", "readme.txt"), absent("b"), "type a:readme.txt"},
      {"type $1", file("a\\", "readme.txt"), absent("b"), "type a\\readme.txt"},
      // A last character whose second byte is 0x5C is no separator.
      {"type $1", file("\x83\x5C", "x"), absent("b"), "type \x83\x5C\\x"},
      {"type $1", file("d/\x83\x5C/", "x"), absent("b"), "type d\\\x83\x5C\\x"},
      // A Shift-JIS pair in the template is copied whole.
      {"\x81\x40$1", file("a", "x"), absent("b"),
       "\x81\x40"
       "a\\x"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(expand(kDosRules, row.command_template, row.side1, row.side2), row.expected)
        << row.command_template;
  // With -d directories are treated like files.
  EXPECT_EQ(expand(kDosRules, "xcopy $1 $2", directory("a", "d"), directory("b", "d"), false),
            "xcopy a\\d b\\d");
}

TEST(ExpandTemplate, ValuesUnderTheDosRules) {
  const auto a = [](std::string_view name) { return file("src", name); };
  const CommandSide none = absent("dst");
  const Row rows[] = {
      {"copy $1 x", a("a b.txt"), none, "copy \"src\\a b.txt\" x"},
      {"copy $1 x", a("a&b"), none, "copy \"src\\a&b\" x"},
      {"copy $1 x", a("x^y(1),;=!'+[]{}~`"), none, "copy \"src\\x^y(1),;=!'+[]{}~`\" x"},
      {"copy $1 x", a("a|b<c>d"), none, "copy \"src\\a|b<c>d\" x"},
      {"copy $1 x", a("plain-name_1.txt"), none, "copy src\\plain-name_1.txt x"},
      {"copy \"$1\" x", a("a b&c"), none, "copy \"src\\a b&c\" x"},
      {"copy x\"$1\"y z", a("a b"), none, "copy x\"src\\a b\"y z"},
      {"copy '$1' x", a("a b"), none, "copy '\"src\\a b\"' x"},
      // A run of backslashes never stands before a closing quote.
      {"copy x ${DIR1}", {"c:\\my dir\\", true, false, "f"}, none, "copy x \"c:\\my dir\"\\"},
      {"copy x \"${DIR1}\"", {"c:\\my dir\\", true, false, "f"}, none, "copy x \"c:\\my dir\\\\\""},
      {"copy x ${DIR1}\"a\"", {"c:\\", true, false, "f"}, none, "copy x c:\\\\\"a\""},
      // Values that cannot be passed.
      {"copy $1 x", a("50%.txt"), none,
       "!src\\50%.txt: cannot be passed to a command: it holds '%', which the command "
       "interpreter expands"},
      {"copy \"$1\" x", a("50% off"), none,
       "!src\\50% off: cannot be passed to a command: it holds '%', which the command "
       "interpreter expands"},
      {"copy $1 x", a("say \"hi\""), none,
       "!src\\say \"hi\": cannot be passed to a command: it holds '\"'"},
      {"copy $1 x", a("two\nlines"), none,
       "!src\\two\nlines: cannot be passed to a command: it holds a line break"},
      // The program name and a redirected file name are read with their quotes taken away.
      {"$1 arg", a("tool.exe"), none, "src\\tool.exe arg"},
      {"$1 arg", a("my tool.exe"), none, "\"src\\my tool.exe\" arg"},
      {"a|$1", a("x&y"), none, "a|\"src\\x&y\""},
      {"type x >$1", a("out.txt"), none, "type x >src\\out.txt"},
      {"type x >> $1", a("o t"), none, "type x >> \"src\\o t\""},
      {"sort < $1.txt", a("(in)"), none, "sort < \"src\\(in)\".txt"},
      // A '^' of the template takes the value's first byte; %...% would expand it.
      {"echo ^$1", a("&b c"), none, "echo ^s\"rc\\&b c\""},
      {"echo %$1%", a("x"), none,
       "!src\\x: cannot be passed to a command: it would become part of a %variable%, which the "
       "command interpreter expands"},
      // A Shift-JIS lead byte at the end of a value would take the byte after it.
      {"type $1", a("x\x81"), none, "type src\\x\x81"},
      {"type $1 y", a("x\x81"), none,
       "!src\\x\x81: cannot be passed to a command: it would change the command"},
      {"copy $1 y", a("\x83\x5C \x83\x7C"), none, "copy \"src\\\x83\x5C \x83\x7C\" y"},
      // A lone lead byte of the template before a token would take the value's first byte, or
      // the quote written for it.
      {"type \x81$1|sort", a("a b"), none,
       "!src\\a b: cannot be passed to a command: it would change the command"},
      {"type \x81$1|sort", a("ab"), none,
       "!src\\ab: cannot be passed to a command: it would change the command"},
      // A directory that would name a handle is quoted, so that it is an argument.
      {"echo ${DIR1}>&2", file("1", "x"), none, "echo \"1\">&2"},
      {"echo ${DIR1}>&2", file("12", "x"), none, "echo 12>&2"},
      {"echo ${DIR1}x>&2", file("1", "x"), none, "echo 1x>&2"},
      // A blank that ends a value as the second byte of a Shift-JIS character is half of that
      // character for the runner too: no handle duplication starts after it.
      {"type ${DIR1}2>&1", file("a\x81 ", "x"), none, "type a\x81 2>&1"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(expand(kDosRules, row.command_template, row.side1, row.side2), row.expected)
        << row.command_template << " " << ::testing::PrintToString(std::string(row.side1.name));
  // "$1" of an absent side gives no command, whatever the other values hold.
  EXPECT_EQ(expand(kDosRules, "copy $2 $1", file("a", "x%"), absent("b")), "-");
}

TEST(ExpandTemplate, ValuesUnderThePosixRules) {
  const auto a = [](std::string_view name) { return file("a", name); };
  const CommandSide none = absent("b");
  const Row rows[] = {
      {"cp $1 ${DIR2}", a("x.txt"), absent("b"), "cp a/x.txt b"},
      {"cp $1 ${DIR2}", a("A-Z_0.9,:+=@%"), absent("b"), "cp a/A-Z_0.9,:+=@% b"},
      {"cp $1 x", a("\xC3\xA9t\xC3\xA9 \xFF"), none, "cp 'a/\xC3\xA9t\xC3\xA9 \xFF' x"},
      {"cp $1 x", a("\xC3\xA9t\xC3\xA9\xFF"), none, "cp a/\xC3\xA9t\xC3\xA9\xFF x"},
      {"cp $1 x", a("a b"), none, "cp 'a/a b' x"},
      {"cp $1 x", a("it's"), none, "cp 'a/it'\\''s' x"},
      {"cp $1 x", a("$HOME;`id`|*?~#&<>(){}[]!\\\"\t\n"), none,
       "cp 'a/$HOME;`id`|*?~#&<>(){}[]!\\\"\t\n' x"},
      {"cp x$1 y", a("a b"), none, "cp x'a/a b' y"},
      {"cp \"$1\" x", a("a\"b$c`d\\e 'f'"), none, "cp \"a/a\\\"b\\$c\\`d\\\\e 'f'\" x"},
      {"cp '$1' x", a("it's \"q\" $x"), none, "cp 'a/it'\\''s \"q\" $x' x"},
      {"cp \"x'$1\" y", a("a'b"), none, "cp \"x'a/a'b\" y"},
      {"echo \\$1", a("x y"), none, "echo \\a'/x y'"},
      {"echo \\${DIR1}", file("-", "x"), none, "echo \\-"},
      {"echo \"\\${DIR1}\"", file("$d", "x"), none, "echo \"\\$d\""},
      {"cp ${DIR1}\\ $2 x", a("p"), file("c d", "q"), "cp a\\ 'c d/q' x"},
      // The program name and a redirected file name are read with their quotes taken away; a
      // name with '=' would be an assignment there, and a reserved word a keyword.
      {"$1 -v", a("tool"), none, "a/tool -v"},
      {"$1 -v", a("my tool"), none, "'a/my tool' -v"},
      {"$1", a("x=1"), none, "'a/x=1'"},
      {"echo; ${DIR1} x", file("if", "x"), none, "echo; 'if' x"},
      {"cat $1 | wc -c >$2", a("x"), file("b", "n"), "cat a/x | wc -c >b/n"},
      {"cat $1 | wc -c > $2.out", a("x"), file("b", "n n"), "cat a/x | wc -c > 'b/n n'.out"},
      {"cat <$1", a("*"), none, "cat <'a/*'"},
      // A value that would name a handle, or follow "n>&" where a handle is wanted.
      {"echo ${DIR1}>&2", file("1", "x"), none, "echo '1'>&2"},
      {"echo 2>&$1", file("1", "x"), none,
       "!1/x: cannot be passed to a command: it would change the command"},
      // A backslash before a quote in the program name is one word with it, for the split at
      // '|' and for the stage alike: a value there cannot escape the template's '|'.
      {"\\'$1|wc -c", a("x"), none, "\\'a/x|wc -c"},
      {"\\'$1|wc -c", a("x\\"), none, "\\''a/x\\'|wc -c"},
      // A value's blank, escaped by the template, belongs to the word before for the runner as
      // for the shell: it starts no handle duplication.
      {"cp \\${DIR1}2>&1 x", file(" ", "x"), none, "cp \\ 2>&1 x"},
      // The contexts of the shell: a fresh one inside $(...) and backquotes, also within double
      // quotes; an escape for each level of backquotes.
      {"cd \"$(dirname $1)\" && ls", a("x;touch pwned"), none,
       "cd \"$(dirname 'a/x;touch pwned')\" && ls"},
      {"echo `basename $1`", a("it's $x"), none, "echo `basename 'a/it'\\\\''s \\$x'`"},
      {"echo \"`basename $1`\"", a("a\"b"), none,
       "!a/a\"b: cannot be passed to a command: it holds '\"', inside backquotes within double "
       "quotes, which shells read differently"},
      {"echo $(echo \"$(cat $1)\")", a("a b"), none, "echo $(echo \"$(cat 'a/a b')\")"},
      // A comment takes anything but a line end.
      {"true # $1", a("a;b `c`"), none, "true # a/a;b `c`"},
      {"true; echo $1 # $1", a("x\ntouch pwned"), none,
       "!a/x\ntouch pwned: cannot be passed to a command: it holds a line break"},
      // A here-document: escapes where its delimiter is not quoted, nothing where it is; no line
      // end, and no line that would end it.
      {"cat <<E\n$1\nE", a("$x `y` \\"), none, "cat <<E\na/\\$x \\`y\\` \\\\\nE"},
      {"cat <<'E'\n$1\nE", a("$x `y`"), none, "cat <<'E'\na/$x `y`\nE"},
      {"cat <<E\n$1\nE", a("a\nE"), none,
       "!a/a\nE: cannot be passed to a command: it holds a line break"},
      {"cat <<E\n${DIR1}\nE", file("E", "x"), none,
       "!E: cannot be passed to a command: it would change the command"},
      // ${...}, $((...)) and $'...' take a value only as it is; after a '$', nothing that joins.
      {"echo ${x:-$1}", a("y.c"), none, "echo ${x:-a/y.c}"},
      {"echo ${x:-$1}", a("y z"), none,
       "!a/y z: cannot be passed to a command: it would need quotes inside ${...}, which shells "
       "read differently"},
      {"echo ${${DIR1}}", file("x", "y"), none,
       "!x: cannot be passed to a command: it would become part of a parameter's name"},
      {"echo $((${DIR1} + 1))", file("41", "y"), none, "echo $((41 + 1))"},
      {"echo $((${DIR1} + 1))", file("a", "y"), none,
       "!a: cannot be passed to a command: it is not a number, inside $((...))"},
      {"echo $'$1'", a("y"), none, "echo $'a/y'"},
      {"echo $HOME$1", a("y"), none, "echo $HOME'a/y'"},
      {"echo $$$1", a("y z"), none,
       "!a/y z: cannot be passed to a command: it would follow a '$', which would take it for "
       "an expansion"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(expand(kPosixRules, row.command_template, row.side1, row.side2), row.expected)
        << row.command_template << " " << ::testing::PrintToString(std::string(row.side1.name));
}

// A model of the C runtime's splitting of a command tail, for the DOS rules: blanks separate
// outside quotes, '"' toggles quoting, 2n backslashes before '"' give n and a toggle, 2n + 1
// give n and a literal '"', other backslashes stand for themselves.
Strings c_runtime_words(std::string_view tail) {
  Strings words;
  std::string word;
  bool in_word = false, quoted = false;
  for (std::size_t i = 0; i < tail.size();) {
    const char c = tail[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      ++i;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      std::size_t n = 0;
      while (i < tail.size() && tail[i] == '\\') ++n, ++i;
      if (i < tail.size() && tail[i] == '"') {
        word.append(n / 2, '\\');
        if (n % 2) word += '"', ++i;
      } else {
        word.append(n, '\\');
      }
      continue;
    }
    if (c == '"')
      quoted = !quoted;
    else
      word += c;
    ++i;
  }
  if (in_word) words.push_back(word);
  return words;
}

// Each hostile name through templates as a user writes them: the line is parsed by the real
// stage parser and its argument text split as the started program splits it; every value
// arrives as one argument, byte for byte, or the pair is refused.
struct Trip {
  std::string command_template;
  std::size_t stages;
  std::string name;  // of the first stage
  Strings words;     // of the first stage; "<1>" stands for "$1", "<D>" for "${DIR2}"
};

void round_trip(const Rules& rules, const Strings& names, const std::vector<Trip>& trips,
                const Strings& refused) {
  FakeHost host(rules);
  const std::string sep(1, rules.output_separator);
  for (const std::string& name : names) {
    for (const Trip& trip : trips) {
      const std::string dir1 = "my dir", dir2 = "the dst";
      const Expansion e =
          expand_template(rules, trip.command_template, file(dir1, name), absent(dir2), true);
      const std::string what = trip.command_template + " / " + ::testing::PrintToString(name);
      bool must_refuse = false;
      for (const std::string& r : refused) must_refuse |= name.find(r) != std::string::npos;
      if (must_refuse) {
        EXPECT_EQ(e.kind, Kind::Refused) << what;
        EXPECT_NE(e.text.find(dir1 + sep + name), std::string::npos) << what;
        continue;
      }
      ASSERT_EQ(e.kind, Kind::Command) << what << ": " << e.text;
      Stage* first = parse_command_line(host, rules, e.text);
      std::size_t count = 0;
      for (Stage* s = first; s; s = s->next) ++count;
      EXPECT_EQ(count, trip.stages) << what << ": " << e.text;
      EXPECT_EQ(std::string(first->name), trip.name) << what << ": " << e.text;
      EXPECT_EQ(first->redirection_count, 0u) << what;
      Strings want;
      for (std::string w : trip.words) {
        for (std::size_t at; (at = w.find("<D>")) != std::string::npos;) w.replace(at, 3, dir2);
        for (std::size_t at; (at = w.find("<1>")) != std::string::npos;)
          w.replace(at, 3, dir1 + sep + name);
        want.push_back(w);
      }
      const Strings got = rules.argument_passing == ArgumentPassing::ShellWords
                              ? split_shell_words(first->args)
                              : c_runtime_words(first->args);
      EXPECT_EQ(got, want) << what << ": " << e.text;
      release_stages(host, first);
    }
  }
}

TEST(ExpandTemplate, HostileNamesArriveWholeOrAreRefusedUnderThePosixRules) {
  const Strings names = {
      "a b",      "it's", "say \"hi\"", "p|q",   "<in", ">out",      "a&b", "a;b",
      "$HOME",    "50%",  "#x",         "`id`",  "*",   "new\nline", "-x",  "\xC3\xA9t\xC3\xA9",
      "\xFF\xFE", "a\\b", "tab\there",  "~user", "x=y", "(x)",       "!x",  "{a,b}",
      "[ab]",     "?",    "2>&1",       "'",     "\\",  "\"",        " ",   "end\\"};
  const std::vector<Trip> trips = {
      {"cp $1 ${DIR2}", 1, "cp", {"<1>", "<D>"}},
      {"cat $1 | wc -c > out", 2, "cat", {"<1>"}},
      {"cp \"$1\" \"${DIR2}\"", 1, "cp", {"<1>", "<D>"}},
      {"cp '$1' '${DIR2}'", 1, "cp", {"<1>", "<D>"}},
      {"cp -- x$1y \"$1\"'$1'", 1, "cp", {"--", "x<1>y", "<1><1>"}},
      {"if test -f $1; then cp $1 ${DIR2}; fi",
       1,
       "if",
       {"test", "-f", "<1>;", "then", "cp", "<1>", "<D>;", "fi"}},
  };
  round_trip(kPosixRules, names, trips, {});
}

TEST(ExpandTemplate, HostileNamesArriveWholeOrAreRefusedUnderTheDosRules) {
  const Strings names = {"a b",  "a&b",  "a^b",          "(x)",          "a,b",   "a;b",
                         "a+b",  "a=b",  "a!b",          "it's",         "[x]",   "{x}",
                         "~x",   "`x`",  "50%",          "%PATH%",       "a\"b",  "a|b",
                         "<in>", "2>&1", "\x83\x5C.txt", "\x83\x7C.txt", "end\\", "\t"};
  const std::vector<Trip> trips = {
      {"copy $1 ${DIR2}", 1, "copy", {"<1>", "<D>"}},
      {"copy x$1y", 1, "copy", {"x<1>y"}},
      {"type $1 | sort > out", 2, "type", {"<1>"}},
      {"copy \"$1\" \"${DIR2}\"", 1, "copy", {"<1>", "<D>"}},
  };
  round_trip(kDosRules, names, trips, {"%", "\""});
}

// A small entry record for report_pair.
class Entries {
 public:
  const DirEntry* file(std::string_view name) {
    return records_.make(name, 1, 0, kModeFile | kModeReadable);
  }

 private:
  EntryRecords records_;
};

TEST(ReportCommand, PrintsEachLineAndRunsItAfterTheLineHasReachedTheTerminal) {
  FakeHost host(kDosRules);
  host.set_current_dir(3, "C:\\WORK");
  host.add_dir("C:\\WORK\\SRC");
  host.env["PATH"] = "C:\\BIN";
  host.add_program("C:\\BIN\\SHOW.EXE", [](FakeHost& h, const Strings& argv) {
    h.write_text(1, "ran:" + argv[1] + "\n");
    return 1;
  });
  tavorin::Run run(host);
  run.program_name = "tavorin";
  run.options.command_template = "show $1 > $1.out";
  Entries e;
  report_pair(run, "src", "dst", e.file("a.c"), nullptr, kMarkBlank);
  // Printed only (-b): nothing runs, nothing is flushed.
  EXPECT_EQ(host.out, "show src\\a.c > src\\a.c.out\n");
  EXPECT_TRUE(host.started.empty());
  host.out.clear();
  run.options.execute_command = true;
  report_pair(run, "src", "dst", e.file("b.c"), nullptr, kMarkBlank);
  report_pair(run, "src", "dst", e.file("bad name.c"), nullptr, kMarkBlank);
  report_pair(run, "src", "dst", e.file("c.c"), nullptr, kMarkBlank);
  EXPECT_EQ(host.screen,
            "show src\\a.c > src\\a.c.out\nshow src\\b.c > src\\b.c.out\n"
            "show \"src\\bad name.c\" > \"src\\bad name.c\".out\n"
            "show src\\c.c > src\\c.c.out\n");
  EXPECT_EQ(host.contents("src\\bad name.c.out"), "ran:\"src\\bad name.c\" \n");
  EXPECT_EQ(host.contents("src\\b.c.out"), "ran:src\\b.c \n");
  EXPECT_EQ(host.contents("src\\c.c.out"), "ran:src\\c.c \n");
  EXPECT_TRUE(host.err_writes.empty());
  // The listing's header is left alone in command mode.
  EXPECT_TRUE(run.report.first_header);
}

TEST(ReportCommand, OnATerminalControlBytesAreShownAsQuestionMarksButRunAsTheyAre) {
  FakeHost host(kPosixRules);
  host.env["PATH"] = "/bin";
  host.add_program("/bin/true");
  tavorin::Run run(host);
  run.options.command_template = "true $1";
  run.options.execute_command = true;
  run.report.terminal = true;
  Entries e;
  report_pair(run, "a", "b", e.file("x\x1b[2Jy\nz"), nullptr, kMarkBlank);
  EXPECT_EQ(host.screen, "true 'a/x?[2Jy?z'\n");
  EXPECT_EQ(host.started, (std::vector<Strings>{{"/bin/true", "/bin/true", "a/x\x1b[2Jy\nz"}}));
}

TEST(ReportCommand, RunsOnlyForSamePairsUnderSameOnly) {
  FakeHost host(kPosixRules);
  host.env["PATH"] = "/bin";
  host.add_program("/bin/true");
  tavorin::Run run(host);
  run.options.command_template = "true $1";
  run.options.execute_command = true;
  run.options.same_only = true;
  Entries e;
  report_pair(run, "a", "b", e.file("x"), e.file("x"), kMarkDiffers);
  report_pair(run, "a", "b", e.file("y"), e.file("y"), kMarkSame);
  EXPECT_EQ(host.out, "true a/y\n");
  EXPECT_EQ(host.started, (std::vector<Strings>{{"/bin/true", "/bin/true", "a/y"}}));
}

}  // namespace
}  // namespace tavorin
