#include "execute/line_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tavorin {
namespace {

// A template with '@' for each value's place.
PlannedLine planned(const Rules& rules, std::string_view text) {
  PlannedLine line(rules);
  for (char c : text) {
    if (c == '@')
      line.value();
    else
      line.text(std::string_view(&c, 1));
  }
  line.plan();
  return line;
}

// The line as the LineWriter alone writes it: the line, or the value refused and why.
std::string reference(const Rules& rules, std::string_view text,
                      const std::vector<PlannedLine::Value>& values) {
  LineWriter writer(rules);
  std::size_t k = 0;
  for (char c : text) {
    if (c == '@') {
      writer.value(values[k].text, values[k].name_start);
      ++k;
    } else {
      writer.text(std::string_view(&c, 1));
    }
  }
  const LineWriter::Line line = writer.finish();
  return line.refused ? "refused " + line.text + ": " + line.why : line.text;
}

std::string written(const PlannedLine& line, const std::vector<PlannedLine::Value>& values) {
  std::string text = "stale";
  const char* why = line.write(values, text);
  return why ? "refused " + text + ": " + why : text;
}

const Rules* const kAllRules[] = {&kPosixRules, &kDosRules, &kWindowsRules};

// Templates in every context the reader knows, under both grammars (each is tried under every
// rule set).
const char* const kTemplates[] = {
    // A word of its own in the argument text, and its neighbours.
    "cp @ @", "cp @ @ ", "cp  @\t@", "x @ y", "@", "@ x", " @ x", "x @@", "x @x", "x x@", "x @ @ @",
    "x a;@", "x a; @", "x a && @", "x a | @ b", "x a | y @", "x (@)", "x @)", "x {@,b}", "x ~@",
    "x @~", "x a\ny @", "x\n@ y", "x @\ny", "x \\ @", "x @\\ y", "x \\\n@", "x @ \\",
    // Quotes, escapes and expansions of the shell.
    "x '@'", "x \"@\"", "x \"a @ b\"", "x $'@'", "x ${v-@}", "x ${@}", "x ${v:-a @}", "x $((@+1))",
    "x $((1 + @))", "x # @", "x $@", "x $HOME@", "x $ @", "x $(y @)", "x $(y \"@\")", "x `y @`",
    "x \"`y @`\"", "x `y \\`z @\\``", "x \\@", "x '@' @ \"@\"",
    // Here-documents.
    "cat <<@", "cat <<E\n@\nE", "cat <<'E'\n@\nE", "cat <<-E @\n\t@\nE", "cat <<E @",
    // Redirections and handles.
    "x > @", "x >@", "x 2>@", "x @>f", "x @ >f", "x @ 2>&1", "x 2>&@", "x <@ @", "x >> @ @",
    // Words that name a command, and reserved words.
    "X=@ y @", "@=1 y", "X=1 @ y", "if @ ; then x @; fi", "for v in @ ; do x @; done",
    "case @ in a) x @;; esac", "time @ x", "! @ x", "exec @", "x; @ y", "then @",
    // The command interpreter's contexts.
    "copy @ @", "copy \"@\" \"@\"", "x @\"y\"", "x \"a\"@", "x ^@", "x @^", "x %@%", "x %@",
    "x %1 @", "x a&@", "x @,y", "x @=1", "x \"a\" @", "x '@' @", "x @'y", "@ x > f",
    // Left open.
    "x '@", "x \"@", "x $(@", "x ${@", "x `@", "x \\"};

// Values that make each of those places matter: plain paths, digits, reserved words,
// assignments, quotes, expansions, wildcards, separators, line ends and bytes from 0x80 up.
const char* const kValues[] = {"A/f",
                               "A/dir/file.dat",
                               "f",
                               "1",
                               "12",
                               "2",
                               "if",
                               "in",
                               "a=b",
                               "A/a=b",
                               "",
                               "a b",
                               "a'b",
                               "a\"b",
                               "$x",
                               "a$",
                               "~x",
                               "#x",
                               "a#",
                               "*",
                               "a?b",
                               "-x",
                               "a\\b",
                               "a\\",
                               "a;b",
                               "a%b%",
                               "%",
                               "a\nb",
                               "a\tb",
                               "a|b",
                               "x>y",
                               "A\\dir\\f",
                               "a^b",
                               "a&b",
                               "(a)",
                               "a,b",
                               "a:b",
                               "@x",
                               "a+b",
                               "a.b-c_d",
                               "\xe3\x81\x82",
                               "\x82\xa0",
                               "\x82",
                               "a\x82",
                               "x\x7f",
                               "{a}",
                               "a!b",
                               "a[1]",
                               "A/f.",
                               "ab12"};

TEST(PlannedLine, WritesWhatTheLineWriterWritesInEveryContext) {
  const std::size_t n = std::size(kValues);
  for (const Rules* rules : kAllRules) {
    for (const char* text : kTemplates) {
      const PlannedLine line = planned(*rules, text);
      const auto places = static_cast<std::size_t>(std::ranges::count(std::string_view(text), '@'));
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t name_start : {std::string_view::npos, std::size_t{0}, std::size_t{2}}) {
          std::vector<PlannedLine::Value> values;
          for (std::size_t k = 0; k < places; ++k) {
            // The first value steps through the list, the others after it at other strides.
            const std::string_view v = kValues[(i + k * (3 + i)) % n];
            values.push_back({v, name_start == std::string_view::npos
                                     ? name_start
                                     : std::min(name_start, v.size())});
          }
          EXPECT_EQ(written(line, values), reference(*rules, text, values))
              << "rules "
              << (rules == &kPosixRules ? "posix"
                  : rules == &kDosRules ? "dos"
                                        : "windows")
              << ", template [" << text << "], first value [" << (places ? values[0].text : "")
              << "]";
        }
      }
    }
  }
}

TEST(PlannedLine, WritesWhatTheLineWriterWritesForRandomLines) {
  // Templates of words, blanks and the bytes every grammar takes for more than text; values of
  // plain bytes mostly, so that the copied lines are many.
  constexpr std::string_view kTemplateBytes = "ab1 \t\n'\"\\$`(){}|&;<>#~=%^@@@@";
  constexpr std::string_view kValueBytes = "aZ09/._-=:,+@%\\ '\"$*~#\x82\xa0";
  std::mt19937 random(19);
  std::size_t copied = 0;
  for (int round = 0; round < 20000; ++round) {
    const Rules& rules = *kAllRules[round % 3];
    std::string text;
    for (int k = static_cast<int>(random() % 12); k >= 0; --k)
      text += kTemplateBytes[random() % kTemplateBytes.size()];
    const PlannedLine line = planned(rules, text);
    std::vector<std::string> texts;
    for (char c : text) {
      if (c != '@') continue;
      std::string v;
      for (int k = static_cast<int>(random() % 6); k >= 0; --k)
        v += random() % 4 ? kValueBytes[random() % 8] : kValueBytes[random() % kValueBytes.size()];
      texts.push_back(v);
    }
    std::vector<PlannedLine::Value> values;
    for (const std::string& v : texts)
      values.push_back({v, random() % 2 ? std::string_view::npos : v.size() / 2});
    copied += line.copies(values);
    ASSERT_EQ(written(line, values), reference(rules, text, values))
        << "template [" << text << "] under " << (&rules == &kPosixRules ? "posix" : "dos");
  }
  EXPECT_GT(copied, 1000u);  // the copying path is the one under test
}

// Where a line is copied: a plain value as a word of its own in the argument text.
TEST(PlannedLine, CopiesPlainWordsOfTheArgumentText) {
  struct Row {
    const Rules& rules;
    const char* text;
    std::vector<const char*> values;
    bool copies;
  };
  const Row rows[] = {
      {kPosixRules, "cp @ @", {"A/d/f.dat", "B/d/f.dat"}, true},
      {kPosixRules, "echo @", {"A/a=b,c:d+e@f%g"}, true},
      {kPosixRules, "x @ | y @ > f", {"A/f", "12"}, true},
      {kDosRules, "copy @ @", {"A\\D\\F.DAT", "B\\D\\F.DAT"}, true},
      {kWindowsRules, "copy @ @", {"A\\d\\f.dat", "B\\d\\f.dat"}, true},
      {kPosixRules, "cp @ @", {"A/d/f.dat", "B/a b"}, false},   // a value that needs quotes
      {kPosixRules, "cp @ @", {"A/\xc3\xa9", "B/\xff"}, true},  // bytes from 0x80 up
      {kWindowsRules, "copy @ @", {"A\\\xc3\xa9", "B\\f"}, true},
      {kDosRules, "copy @ @", {"A\\\x82\xa0", "B\\F"}, false},  // a Shift-JIS character
      {kPosixRules, "cp @ @", {"", "B/f"}, false},              // an empty value
      {kPosixRules, "@ x", {"A/f"}, false},                     // the program's name
      {kPosixRules, "X=@ y", {"A/f"}, false},                   // an assignment
      {kPosixRules, "cp \"@\" '@'", {"A/f", "B/f"}, true},      // inside quotes
      {kPosixRules, "cp \"a @ b\" @", {"A/f", "B/f"}, true},
      {kDosRules, "copy \"@\" \"@\"", {"A\\f", "B\\F"}, true},
      {kDosRules, "copy \"@\" @", {"A\\", "B\\f"}, false},         // a closing '\' before a quote
      {kDosRules, "copy '@' @", {"A\\f", "B\\f"}, false},          // no quote to cmd
      {kPosixRules, "x \"$@\"", {"A/f"}, false},                   // after a '$'
      {kPosixRules, "x \"\\@\"", {"A/f"}, false},                  // after an escape
      {kPosixRules, "x $(y \"@\")", {"A/f"}, true},                // in quotes, in an expansion too
      {kPosixRules, "x `y \"@\"`", {"A/f"}, false},                // in backquotes
      {kPosixRules, "\"@\" x", {"A/f"}, false},                    // the program's name
      {kPosixRules, "cp @.bak @", {"A/f", "B/f"}, false},          // part of a longer word
      {kPosixRules, "x > @", {"A/f"}, false},                      // a redirection's file
      {kPosixRules, "x $(y @)", {"A/f"}, false},                   // in an expansion
      {kDosRules, "copy @ @", {"A\\a,b", "B\\f"}, false},          // a byte cmd splits at
      {kWindowsRules, "copy @ @", {"A\\d\\f", "B\\d\\*"}, false},  // a byte names cannot hold
  };
  for (const Row& row : rows) {
    const PlannedLine line = planned(row.rules, row.text);
    std::vector<PlannedLine::Value> values;
    for (const char* v : row.values) {
      const std::string_view text(v);
      const std::size_t separator = text.find_last_of("/\\");
      values.push_back({text, separator == std::string_view::npos ? 0 : separator + 1});
    }
    EXPECT_EQ(line.copies(values), row.copies) << row.text << " with " << row.values[0];
  }
}

}  // namespace
}  // namespace tavorin
