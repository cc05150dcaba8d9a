/*
 * Runs dos_pattern_matches over a table of patterns and names, each row naming its rule set and
 * the expected result. The rows cover stars, question marks, dots at the end of a name, case and
 * multi-byte characters.
 */
#include "host/dos_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace tavorin {
namespace {

struct Row {
  std::string pattern;
  std::string name;
  const Rules* rules;
  bool passes;
};

const Rules* const dos = &kDosRules;
const Rules* const posix = &kPosixRules;

TEST(DosPattern, Rows) {
  // In "a*b*c" against "aXbYbZc" the first 'b' is taken and the second star then absorbs "YbZ".
  // The row with the bytes 0x61 and 0x41 after 0x83 would pass if bytes were folded singly, as
  // those are 'a' and 'A'.
  const Row rows[] = {
      {"*.*", "a.txt", dos, true},
      {"*.*", "readme", dos, true},
      {"*.*", "a.tar.gz", dos, true},
      {"*", "a.tar.gz", dos, true},  // coarse: a star takes dots too
      {"*", "", dos, true},
      {"", "", dos, true},
      {"", "a", dos, false},
      {"src*", "SRC.C", dos, true},
      {"src*", "sr", dos, false},
      {"src*.*", "src", dos, true},
      {"a.*", "a", dos, true},  // a dot also takes the end of the name
      {"a.", "a", dos, true},
      {"a.b", "a", dos, false},
      {"a.b", "a.b", dos, true},
      {"a.b", "axb", dos, false},
      {"x.c", "X.C", dos, true},
      {"x.c", "X.C", posix, false},
      {"x.c", "x.c", posix, true},
      {"?.txt", "a.txt", dos, true},
      {"?.txt", "ab.txt", dos, false},
      {"*.c", "abc.c", posix, true},
      {"*.c", "abc.h", posix, false},
      {"a*b*c", "aXbYbZc", posix, true},
      {"a*b*c", "aXbYbZ", posix, false},
      // characters of the rule set: a Shift-JIS pair is one, never folded; UTF-8 likewise
      {"?", "\x83\x41", dos, true},
      {"\x83\x61*", "\x83\x41", dos, false},
      {"\x83\x41*",
       "\x83\x41"
       "B",
       dos, true},
      {"?", "\xC3\xA9", posix, true},
      {"?", "\xC3\xA9x", posix, false},
  };
  // PrintToString keeps names with bytes outside ASCII readable in a failure message.
  for (const Row& row : rows)
    EXPECT_EQ(dos_pattern_matches(*row.rules, row.pattern, row.name), row.passes)
        << row.rules->name << " " << ::testing::PrintToString(row.pattern) << " "
        << ::testing::PrintToString(row.name);
}

}  // namespace
}  // namespace tavorin
