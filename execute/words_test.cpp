#include "execute/words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavorin {
namespace {

using Words = std::vector<std::string>;

TEST(SplitShellWords, AsTheShellSplitsWithoutExpansion) {
  const struct {
    std::string args;
    Words words;
  } rows[] = {
      {"", {}},
      {"  \t\n ", {}},
      {"a b\tc\nd", {"a", "b", "c", "d"}},
      {"  a   b  ", {"a", "b"}},
      {"'a b' c", {"a b", "c"}},
      {"'it'\\''s'", {"it's"}},
      {"'a\\b\"c'", {"a\\b\"c"}},
      {"\"a b\"", {"a b"}},
      {"\"\\$ \\` \\\" \\\\ \\\n\"", {"$ ` \" \\ \n"}},
      {"\"\\a \\'\"", {"\\a \\'"}},
      {"a\\ b \\'c \\\\", {"a b", "'c", "\\"}},
      {"x\\", {"x\\"}},
      {"'' \"\" a''b", {"", "", "ab"}},
      {"pre'mid dle'\"post x\"", {"premid dlepost x"}},
      {"$HOME `id` *.c ? ~ a=b", {"$HOME", "`id`", "*.c", "?", "~", "a=b"}},
      {"'unclosed quote", {"unclosed quote"}},
      {"\"unclosed \\\" double", {"unclosed \" double"}},
      {"'a\nb'", {"a\nb"}},
      {"\xC3\xA9 \xFF", {"\xC3\xA9", "\xFF"}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(split_shell_words(row.args), row.words) << ::testing::PrintToString(row.args);
}

}  // namespace
}  // namespace tavorin
