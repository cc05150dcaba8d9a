#include "host/rules.h"

#include <gtest/gtest.h>

#include <string>

namespace tavorin {
namespace {

struct LengthRow {
  const Rules* rules;
  std::string text;
  std::size_t length;
};

TEST(RulesTest, CharLength) {
  const LengthRow rows[] = {
      {&kDosRules, "", 0},
      {&kDosRules, "a", 1},
      {&kDosRules, "\x83\x5C", 2},  // lead and a trail that is the code of '\'
      {&kDosRules, "\x81\x40", 2},
      {&kDosRules, "\xFC\xFC", 2},
      {&kDosRules, "\x83", 1},      // a lead byte at the end stands alone
      {&kDosRules, "\x83\x3F", 1},  // '?' is no trail byte
      {&kDosRules, "\x83\x7F", 1},
      {&kDosRules, "\xA1\x40", 1},  // half-width katakana are single bytes
      {&kPosixRules, "a", 1},
      {&kPosixRules, "\xC3\xA9", 2},      // é
      {&kPosixRules, "\xE6\x97\xA5", 3},  // 日
      {&kPosixRules, "\xF0\x9F\x98\x80", 4},
      {&kPosixRules, "\xC3", 1},      // truncated
      {&kPosixRules, "\xC0\xAF", 1},  // overlong '/'
      {&kPosixRules, "\xE0\x80\xAF", 1},
      {&kPosixRules, "\xED\xA0\x80", 1},      // surrogate
      {&kPosixRules, "\xF4\x90\x80\x80", 1},  // above U+10FFFF
      {&kPosixRules, "\x80", 1},
      {&kPosixRules, "\xE6\x97/", 1},  // a separator never hides inside a character
  };
  for (const auto& row : rows)
    EXPECT_EQ(char_length(*row.rules, row.text), row.length)
        << row.rules->name << " " << ::testing::PrintToString(row.text);
}

TEST(RulesTest, SeparatorsAndFolding) {
  EXPECT_TRUE(is_separator(kDosRules, '\\'));
  EXPECT_TRUE(is_separator(kDosRules, '/'));
  EXPECT_FALSE(is_separator(kPosixRules, '\\'));
  EXPECT_TRUE(is_separator(kPosixRules, '/'));
  EXPECT_EQ(fold_char(kDosRules, 'Q'), 'q');
  EXPECT_EQ(fold_char(kDosRules, '\xC9'), '\xC9');
  EXPECT_EQ(fold_char(kPosixRules, 'Q'), 'Q');
}

}  // namespace
}  // namespace tavorin
