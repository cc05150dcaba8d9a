#include "argexpand/match.h"

#include <gtest/gtest.h>

#include <string>

namespace tavorin {
namespace {

// The group mark, as the splitter writes it for an unquoted '{'.
#define G "\x7F"

struct Row {
  std::string name;
  std::string pattern;
  const Rules* rules;
  int result;
};

const Rules* const dos = &kDosRules;
const Rules* const posix = &kPosixRules;

TEST(MatchName, Grammar) {
  const Row rows[] = {
      // a missing extension matches '.' followed by '*'; '*' never crosses a dot
      {"ABC", "abc.*", dos, 1},
      {"ABC.TXT", "abc.*", dos, 1},
      {"FOO", "*.", dos, 1},
      {"FOO.C", "*.", dos, 0},
      {"FOO.C", "*", dos, 0},
      {"FOO", "*", dos, 1},
      {"FO.O", "*.o", dos, 1},
      {"AB.C", "*c", dos, 0},
      {"A.B.C", "*.*.*", dos, 1},
      {"A.B.C", "*.*", dos, 0},
      {"", "", dos, 1},
      {"A", "", dos, 0},
      // '.' takes a dot or the end; '?' exactly one character that is no dot
      {"A", "a.", dos, 1},
      {"A.", "a.", dos, 1},
      {"A", "a.b", dos, 0},
      {"A", "ab", dos, 0},
      {"AB", "a", dos, 0},
      {"AB.C", "a?.c", dos, 1},
      {"A.C", "a?.c", dos, 0},
      {"A.B", "a?b", dos, 0},
      // sets
      {"]", "[]a]", dos, 1},
      {"-", "[a-]", dos, 1},
      {"B", "[^a-c]", dos, 0},
      {"D", "[^a-c]", dos, 1},
      {"M", "[A-Z]", dos, 1},
      {"_", "[A-z]", dos, 0},  // the bounds fold to a and z
      {"B", "[c-a]", dos, 0},
      {"A.B", "a[.]b", dos, 0},  // a set takes no dot, before it is read at all
      {"A", "a[x", dos, 0},      // a set at the end of the name takes nothing
      // malformed parts give -1 once the matching reaches them, also inside a star's attempts
      {"X", "[x", dos, -1},
      {"A", "[a.b]", dos, -1},
      {"A", "[a-", dos, -1},
      {"X", "y[", dos, 0},
      {"AB", "*[", dos, -1},
      // groups: the longest fitting alternative, never tried again
      {"FOO.C", G "foo,bar}.c", dos, 1},
      {"BAR.C", G "foo,bar}.c", dos, 1},
      {"BAZ.C", G "foo,bar}.c", dos, 0},
      {"ABC", G "ab,a}bc", dos, 0},
      {"AC", G "a,ab}c", dos, 1},
      {"ABD", G "a,ab}d", dos, 1},
      {"X", G ",x}", dos, 0},
      {",X", G ",x}", dos, 1},
      {"A", G "a,}", dos, 1},
      {"A", G "a,,b}", dos, 1},
      {",B", G "a,,b}", dos, 1},
      {"*", G "*,x}", dos, 1},  // '*' is an ordinary character inside a group
      {"A", G "*}", dos, 0},
      {"A.B", "a" G "x}", dos, 0},
      {"DIR1", G "DIR1}", dos, 1},
      {"DIR1.C", G "DIR1}", dos, 0},
      {"FOO", G "foo", dos, -1},
      {"A", G "a.b}", dos, -1},
      // every other character is itself, '{' ',' '}' ']' '^' '-' included
      {"A]", "a]", dos, 1},
      {"^", "^", dos, 1},
      {"{A,B}", "{a,b}", dos, 1},
      // Shift-JIS: a pair is one character, compared by value and never folded
      {"\x83\x41"
       "B",
       "?b", dos, 1},
      {"\x83\x41", "??", dos, 0},
      {"\x83\x45", "[\x83\x41-\x83\x50]", dos, 1},
      {"\x83\x60", "[\x83\x41-\x83\x50]", dos, 0},
      {"\x83\x41", "\x83\x61", dos, 0},
      {"\x83\x5B", "\x83\x5B", dos, 1},  // the second byte '[' opens no set
      {"\x95\x5C.C", "?.c", dos, 1},
      {"\x83\x41"
       "X",
       G "\x83\x41,\x83\x41x}", dos, 1},
      // POSIX: exact case, UTF-8 characters as units
      {"ABC", "abc", posix, 0},
      {"abc", "abc", posix, 1},
      {"M", "[a-z]", posix, 0},
      {"_", "[A-z]", posix, 1},
      {"\xC3\xA9.c", "?.c", posix, 1},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "??", posix, 1},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "?", posix, 0},
      {"\xC3\xA9", "[\xC3\xA0-\xC3\xAF]", posix, 1},
      {"\xC3\xB4", "[\xC3\xA0-\xC3\xAF]", posix, 0},
      {"\xC3\xA9", G "\xC3\xA9,e}", posix, 1},
      {"\xFF", "?", posix, 1},  // an ill-formed byte is a character of its own
      {"a.tar.gz", "*.gz", posix, 0},
      {"a.tar.gz", "*.*.gz", posix, 1},
      // many stars cost no more than the name's length times the pattern's
      {std::string(200, 'a'), "*a*a*a*a*a*a*a*a*a*a*a*b", posix, 0},
      {std::string(200, 'a') + "b", "*a*a*a*a*a*a*a*a*a*a*a*b", posix, 1},
  };
  for (const Row& row : rows)
    EXPECT_EQ(match_name(*row.rules, row.name, row.pattern), row.result)
        << row.rules->name << " " << ::testing::PrintToString(row.name) << " "
        << ::testing::PrintToString(row.pattern);
}

// A pattern of any length is matched without running out of stack: a configuration-file word
// of 100,000 stars, or of 50,000 stars each before a letter, as a command line may hold.
TEST(MatchName, PatternsOfAnyLengthKeepTheStack) {
  std::string stars(100000, '*');
  EXPECT_EQ(match_name(kPosixRules, "name", stars), 1);
  EXPECT_EQ(match_name(kPosixRules, "name", stars + "x"), 0);
  EXPECT_EQ(match_name(kDosRules, "NAME", stars + "e"), 1);
  std::string star_a;
  for (int i = 0; i < 50000; ++i) star_a += "*a";
  EXPECT_EQ(match_name(kPosixRules, "aaaa", star_a), 0);
  EXPECT_EQ(match_name(kPosixRules, "aaaa", "*a*a*a*a*"), 1);
  EXPECT_EQ(match_name(kPosixRules, std::string(60, 'a'), star_a.substr(0, 120)), 1);
  EXPECT_EQ(match_name(kPosixRules, "aaaa", star_a.substr(0, 6) + "[x"), -1);
}

}  // namespace
}  // namespace tavorin
