#include "report/width.h"

#include <gtest/gtest.h>

#include <string>

namespace tavorin {
namespace {

TEST(DisplayWidth, Utf8Columns) {
  struct Row {
    const char* text;
    std::size_t columns;
  };
  const Row rows[] = {
      {"", 0},
      {"readme.txt", 10},
      {"café", 4},      // precomposed é
      {"e\u0301", 1},   // e and a combining acute accent
      {"a\u200Bb", 2},  // zero-width space
      {"日本語.txt", 10},
      {"한글", 4},
      {"\u115F\u1160", 3},  // last wide Hangul jamo, then a narrow one
      {"\uFF21\uFF61", 3},  // fullwidth A, halfwidth katakana
      {"\u303E\u303F", 3},  // end of the CJK punctuation range
      {"\U0001F600", 2},    // emoji
      {"\U00020000\U0003FFFD", 4},
      {"\U0001F650", 1},  // just past the emoji range
      {"\xFF", 1},        // ill-formed byte
      {"\xE6\x97", 2},    // truncated sequence: two ill-formed bytes
      {"\xC0\xAF", 2},    // overlong form
  };
  for (const Row& row : rows)
    EXPECT_EQ(display_width(kPosixRules, row.text), row.columns) << row.text;
}

TEST(DisplayWidth, BytesUnderDosRules) {
  EXPECT_EQ(display_width(kDosRules, "\x93\xfa\x96\x7b"), 4u);  // two Shift-JIS characters
  EXPECT_EQ(display_width(kDosRules, "日本"), 6u);
  EXPECT_EQ(display_width(kDosRules, "abc"), 3u);
}

TEST(Pad, AddsBlanksUpToTheWidthInColumnsNeverCuts) {
  EXPECT_EQ(pad_left(kDosRules, "abc", 5), "  abc");
  EXPECT_EQ(pad_right(kDosRules, "abc", 5), "abc  ");
  EXPECT_EQ(pad_left(kDosRules, "abcdef", 3), "abcdef");
  EXPECT_EQ(pad_right(kDosRules, "abcdef", 3), "abcdef");
  EXPECT_EQ(pad_left(kPosixRules, "日本", 5), " 日本");
  EXPECT_EQ(pad_right(kPosixRules, "日本", 5), "日本 ");
  EXPECT_EQ(pad_left(kDosRules, "日本", 5), "日本");  // 6 bytes
}

TEST(TerminalSafe, ControlCharactersBecomeQuestionMarks) {
  struct Row {
    const Rules* rules;
    std::string text, shown;
  };
  const Row rows[] = {
      {&kPosixRules, "plain.txt", "plain.txt"},
      {&kPosixRules, "a\x1b[2Jb", "a?[2Jb"},
      {&kPosixRules, std::string("n\0l\n\t\x7f", 6), "n?l???"},
      {&kPosixRules,
       "\xc2\x9b"
       "31m",
       "?31m"},                                // U+009B, the C1 control sequence introducer
      {&kPosixRules, "\xc2\xa0", "\xc2\xa0"},  // U+00A0 is no control
      {&kPosixRules,
       "\x9b"
       "31m",
       "?31m"},  // an ill-formed byte
      {&kPosixRules, "caf\xc3\xa9 日本", "caf\xc3\xa9 日本"},
      {&kDosRules, "\x1b\x83\x5c\x9b", "?\x83\x5c\x9b"},  // Shift-JIS bytes stay
      {&kDosRules, "\xdf\x7f", "\xdf?"},
  };
  for (const Row& row : rows) {
    const std::string shown = terminal_safe(*row.rules, row.text);
    EXPECT_EQ(shown, row.shown) << ::testing::PrintToString(row.text);
    EXPECT_EQ(display_width(*row.rules, shown), display_width(*row.rules, row.text))
        << ::testing::PrintToString(row.text);
  }
}

}  // namespace
}  // namespace tavorin
