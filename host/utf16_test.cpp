#include "host/utf16.h"

#include <gtest/gtest.h>

#include <random>

namespace tavorin {
namespace {

TEST(Utf16, ConvertsBothWays) {
  struct Row {
    std::u16string wide;
    std::string narrow;
  };
  const Row rows[] = {
      {u"", ""},
      {u"plain.txt", "plain.txt"},
      {u"caf\u00e9", "caf\xc3\xa9"},
      {u"\u65e5\u672c.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},                     // a pair of surrogates
      {std::u16string(1, u'\xD800'), "\xed\xa0\x80"},          // an unpaired high surrogate
      {std::u16string(1, u'\xDFFF') + u"x", "\xed\xbf\xbfx"},  // an unpaired low one
  };
  for (const Row& row : rows) {
    EXPECT_EQ(utf16_to_utf8(row.wide), row.narrow);
    EXPECT_EQ(utf8_to_utf16(row.narrow), row.wide);
  }
  // Bytes that begin no sequence name nothing the system gave: each becomes U+FFFD.
  EXPECT_EQ(utf8_to_utf16("a\xff\xc3"), u"a\uFFFD\uFFFD");
  EXPECT_EQ(utf8_to_utf16("\xc0\xaf"), u"\uFFFD\uFFFD");  // an overlong '/'
}

// Every sequence of UTF-16 units (any unpaired surrogates included) comes back unchanged, and
// different sequences never meet in one UTF-8 form.
TEST(Utf16, EveryNameRoundTrips) {
  std::mt19937 random(11);
  const char16_t units[] = {u'a',      u'/',      u'\x7f',   u'\x80',   u'\u07ff',
                            u'\u0800', u'\uD7FF', u'\xD800', u'\xDBFF', u'\xDC00',
                            u'\xDFFF', u'\uE000', u'\uFFFD', u'\uFFFF'};
  for (int n = 0; n < 20000; ++n) {
    std::u16string s(random() % 6, u' ');
    for (char16_t& u : s) u = units[random() % (sizeof units / sizeof units[0])];
    EXPECT_EQ(utf8_to_utf16(utf16_to_utf8(s)), s);
  }
}

}  // namespace
}  // namespace tavorin
