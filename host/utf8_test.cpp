#include "host/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tavorin {
namespace {

// Each row: the bytes, whether surrogates' forms are admitted, and what is decoded from them
// (length 0: none).
TEST(Utf8, DecodesWellFormedSequencesOnly) {
  struct Row {
    std::string text;
    bool surrogates;
    char32_t code;
    std::size_t length;
  };
  const Row rows[] = {
      {"", false, 0, 0},
      {"a", false, U'a', 1},
      {std::string(1, '\0'), false, 0, 1},
      {"\x7F", false, 0x7F, 1},
      {"\xC2\x80", false, 0x80, 2},  // the shortest two-byte form
      {"\xC3\xA9x", false, 0xE9, 2},
      {"\xDF\xBF", false, 0x7FF, 2},
      {"\xE0\xA0\x80", false, 0x800, 3},
      {"\xE6\x97\xA5", false, 0x65E5, 3},
      {"\xED\x9F\xBF", false, 0xD7FF, 3},
      {"\xEF\xBF\xBF", false, 0xFFFF, 3},
      {"\xF0\x90\x80\x80", false, 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", false, 0x10FFFF, 4},
      {"\xED\xA0\x80", false, 0, 0},  // a surrogate's form
      {"\xED\xA0\x80", true, 0xD800, 3},
      {"\xED\xBF\xBF", true, 0xDFFF, 3},
      {"\x80", false, 0, 0},  // a continuation byte alone
      {"\xBF", true, 0, 0},
      {"\xC0\xAF", false, 0, 0},  // overlong forms
      {"\xC1\xBF", false, 0, 0},
      {"\xE0\x9F\xBF", true, 0, 0},
      {"\xF0\x8F\xBF\xBF", false, 0, 0},
      {"\xF4\x90\x80\x80", false, 0, 0},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false, 0, 0},
      {"\xFF", false, 0, 0},
      {"\xC3", false, 0, 0},  // cut short
      {"\xE6\x97", false, 0, 0},
      {"\xF0\x9F\x98", false, 0, 0},
      {"\xE6\x97/", false, 0, 0},  // a continuation byte that is not one
      {"\xC3\xC3\xA9", false, 0, 0},
  };
  for (const Row& row : rows) {
    const Utf8Char c = decode_utf8(row.text, row.surrogates);
    EXPECT_EQ(c.length, row.length) << ::testing::PrintToString(row.text) << row.surrogates;
    if (row.length > 0) {
      EXPECT_EQ(c.code, row.code) << ::testing::PrintToString(row.text);
    }
  }
}

TEST(Utf8, LeadLengths) {
  struct Row {
    unsigned char first, last;
    std::size_t length;
  };
  const Row rows[] = {{0x00, 0x7F, 1}, {0x80, 0xC1, 0}, {0xC2, 0xDF, 2},
                      {0xE0, 0xEF, 3}, {0xF0, 0xF4, 4}, {0xF5, 0xFF, 0}};
  for (const Row& row : rows)
    for (unsigned c = row.first; c <= row.last; ++c)
      EXPECT_EQ(utf8_lead_length(static_cast<unsigned char>(c)), row.length) << c;
}

}  // namespace
}  // namespace tavorin
