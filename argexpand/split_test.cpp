#include "argexpand/split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "argexpand/match.h"

namespace tavorin {
namespace {

struct Row {
  std::string text;
  const Rules* rules;
  std::vector<std::string> words;  // the literal words
  std::string wildcards;           // per word: '1' for a wildcard word, '0' otherwise
};

const Rules* const dos = &kDosRules;
const Rules* const posix = &kPosixRules;

TEST(SplitWords, Rows) {
  const Row rows[] = {
      {"", dos, {}, ""},
      {"  \t ", dos, {}, ""},
      {"  -r a  b ", dos, {"-r", "a", "b"}, "000"},
      {"a\tb\nc", dos, {"a", "b", "c"}, "000"},
      {"a\rb c", dos, {"a"}, "0"},                // a CR ends the text
      {std::string("a\0b", 3), dos, {"a"}, "0"},  // so does a NUL
      // quotes group anywhere in a word and are dropped; an unclosed one runs to the end
      {"a\"b c\"d", dos, {"ab cd"}, "0"},
      {"\"\"", dos, {""}, "0"},
      {"x \"\" y", dos, {"x", "", "y"}, "000"},
      {"a it's b", dos, {"a", "its b"}, "00"},
      {"-s \"x a b", dos, {"-s", "x a b"}, "00"},
      {"\"a  ", dos, {"a"}, "0"},  // trailing blanks go before splitting
      {"'a\"b'", dos, {"a\"b"}, "0"},
      {"\"a'b\"", dos, {"a'b"}, "0"},
      {"\"a\nb\"", dos, {"a\nb"}, "0"},
      // the three escapes, inside quotes and out; every other backslash stays
      {"\"a\\\"b\"", dos, {"a\"b"}, "0"},
      {"\\\"x", dos, {"\"x"}, "0"},
      {"it\\'s", dos, {"it's"}, "0"},
      {"'a\\'b'", dos, {"a'b"}, "0"},
      {"x\\{a,b}", dos, {"x{a,b}"}, "0"},
      {"\"\\{\"", dos, {"{"}, "0"},
      {"a\\b c:\\dos\\", dos, {"a\\b", "c:\\dos\\"}, "00"},
      {"a\\\\\"b c\"", dos, {"a\\\"b", "c"}, "00"},  // \\" is a kept backslash, then \"
      // wildcard words: an unquoted '*', '?', '[' or '{'
      {"\"*.c\"", dos, {"*.c"}, "0"},
      {"*.c a?b x[y {a,b}.c", dos, {"*.c", "a?b", "x[y", "{a,b}.c"}, "1111"},
      {"\"{a,b}\".c", dos, {"{a,b}.c"}, "0"},
      {"\"*\"*", dos, {"**"}, "1"},
      {"C:\\DOS\\*.EXE", dos, {"C:\\DOS\\*.EXE"}, "1"},
      {"{DIR1}", dos, {"{DIR1}"}, "1"},
      {"a]b,c}", dos, {"a]b,c}"}, "0"},
      // Shift-JIS: a lead byte takes the next byte, whatever it is, under the DOS rules only
      {"\x81\"x y", dos, {"\x81\"x", "y"}, "00"},
      {"\x81*", dos, {"\x81*"}, "0"},
      {"\x81\\\"", dos, {"\x81\\"}, "0"},  // the lead takes the backslash; the quote opens
      {"\x81", dos, {"\x81"}, "0"},
      {"\x81\"x y\"", posix, {"\x81x y"}, "0"},
      {"\xC3\xA9*", posix, {"\xC3\xA9*"}, "1"},
      {std::string(300, 'w'), dos, {std::string(300, 'w')}, "0"},
  };
  for (const Row& row : rows) {
    std::vector<Word> words = split_words(*row.rules, row.text);
    std::vector<std::string> literals;
    std::string wildcards;
    for (const Word& w : words) {
      literals.push_back(w.literal);
      wildcards += w.wildcard ? '1' : '0';
    }
    EXPECT_EQ(literals, row.words) << row.rules->name << " " << ::testing::PrintToString(row.text);
    EXPECT_EQ(wildcards, row.wildcards) << ::testing::PrintToString(row.text);
  }
}

TEST(SplitWords, PatternWordHoldsTheGroupMarkWhereAnUnquotedBraceStood) {
  const struct {
    std::string text, literal, pattern;
  } rows[] = {
      {"{a,b}.c", "{a,b}.c",
       "\x7F"
       "a,b}.c"},
      {"\"{\"{x}", "{{x}",
       "{\x7F"
       "x}"},
      {"\\{{x}", "{{x}",
       "{\x7F"
       "x}"},
      {"\"*\"*", "**", "**"},
      {"{" + std::string(300, 'x'), "{" + std::string(300, 'x'), "\x7F" + std::string(300, 'x')},
  };
  for (const auto& row : rows) {
    std::vector<Word> words = split_words(kDosRules, row.text);
    ASSERT_EQ(words.size(), 1u) << row.text;
    EXPECT_EQ(words[0].literal, row.literal) << row.text;
    EXPECT_EQ(words[0].pattern, row.pattern) << row.text;
    EXPECT_EQ(words[0].pattern.size(), words[0].literal.size());
  }
}

TEST(SplitWords, SortingIsOffOnlyForNoSortInExactCase) {
  EXPECT_TRUE(sorting_off("NO_SORT"));
  EXPECT_TRUE(sorting_off("X,NO_SORT,Y"));
  EXPECT_FALSE(sorting_off("no_sort"));
  EXPECT_FALSE(sorting_off(""));
}

}  // namespace
}  // namespace tavorin
