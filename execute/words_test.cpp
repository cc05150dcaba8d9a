/*
 * Runs split_shell_words over a table of argument texts and compares the words, covering
 * separators, quotes, backslashes, joined lines, comments, unclosed quotes and units kept as
 * written.
 */
#include "execute/words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavorin {
namespace {

using Words = std::vector<std::string>;

TEST(SplitShellWords, AsTheShellSplitsWithoutExpansion) {
  // Each text passes through C++ escaping first: the row giving it's holds 'it'\''s', two quoted
  // runs around an escaped quote, with no blank between them, so one word results.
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
      {"\"\\$ \\` \\\" \\\\ \\\n\"", {"$ ` \" \\ "}},  // a line end after '\\' goes too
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
      // The shell's contexts stay as written, each one unit; a comment goes.
      {"a\\\nb \\\n c", {"ab", "c"}},
      {"$(a b) \"$(c \"d e\")\" `f g` ${h:-i j} $((1 + 2))",
       {"$(a b)", "$(c \"d e\")", "`f g`", "${h:-i j}", "$((1 + 2))"}},
      {"a #b c\nd x#y", {"a", "d", "x#y"}},
      {"$'a b'", {"$a b"}},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and PrintToString names the failing
  // row with its tabs and line ends escaped.
  for (const auto& row : rows)
    EXPECT_EQ(split_shell_words(row.args), row.words) << ::testing::PrintToString(row.args);
}

}  // namespace
}  // namespace tavorin
