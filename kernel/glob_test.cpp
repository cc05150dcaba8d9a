#include "kernel/glob.h"

#include <gtest/gtest.h>

namespace tavorin {
namespace {

struct Row {
  const char* pattern;
  const char* text;
  bool match;
};

// Match rows under the POSIX rules: exact bytes, '\' quotes.
TEST(GlobMatch, PosixRows) {
  const Row rows[] = {
      {"*.c", "main.c", true},
      {"*.c", "a.b.c", true},  // '*' takes dots
      {"*.c", ".c", true},
      {"*", ".git", true},
      {"*", "", true},
      {"*.c", "main.h", false},
      {"*.c", "main.C", false},  // exact case
      {"main.*", "main", false},
      {"main.*", "main.", true},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"??", "é", false},  // one UTF-8 character is one '?'
      {"?", "é", true},
      {"?", "日", true},
      {"?", "\xff", true},  // an ill-formed byte is a character of its own
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "abcbc", true},
      {"a*b*c", "acb", false},
      {"*a*a*a", "aaaa", true},
      {"*ab", "aab", true},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-z]x", "qx", true},
      {"[a-z]", "Q", false},
      {"[!a-z]", "Q", true},
      {"[^a-z]", "q", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"[-a]", "-", true},
      {"[[:digit:]]*", "4th", true},
      {"[[:digit:]]*", "fourth", false},
      {"[[:alpha:][:digit:]_]", "_", true},
      {"[[:upper:]]", "a", false},
      {"[à-ÿ]", "é", true},  // ranges of UTF-8 characters go by code point
      {"[à-ÿ]", "e", false},
      {"[日本]", "本", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"\\[a]", "[a]", true},
      {"[\\]]", "]", true},
      {"a\\", "a\\", false},  // refused by check_glob; matches nothing
      // Paths: wildcards never take a '/'.
      {"src/*.c", "src/main.c", true},
      {"src/*.c", "src/lib/main.c", false},
      {"*/main.c", "src/main.c", true},
      {"*", "src/main.c", false},
      {"src*", "src/main.c", false},
      {"s?c/x", "s/c/x", false},
      {"src[/]x", "src/x", false},
      {"*/*", "a/b", true},
      {"*/*/x", "a/b/x", true},
      {"a*/*x", "ab/cx", true},
      {"a*/*x", "a/b/x", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(glob_match(kPosixRules, row.pattern, row.text), row.match)
        << row.pattern << " on " << row.text;
}

// Under the DOS rules ASCII case is ignored and '\' is an ordinary character (a separator,
// which the filter turns into '/' before it matches).
TEST(GlobMatch, DosRows) {
  const Row rows[] = {
      {"*.c", "MAIN.C", true},  {"MAKEFILE", "Makefile", true}, {"[a-c]x", "BX", true},
      {"[!A-C]x", "bx", false}, {"[[:upper:]]", "a", true},     {"[[:lower:]]", "A", true},
      {"é", "É", false},  // only ASCII letters fold
      {"a\\b", "a\\b", true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(glob_match(kDosRules, row.pattern, row.text), row.match)
        << row.pattern << " on " << row.text;
}

// Error rows: the patterns check_glob refuses, with the start of its reason; and patterns it
// takes.
TEST(CheckGlob, Rows) {
  const std::pair<const char*, const char*> rows[] = {
      {"*.c", ""},
      {"[abc]", ""},
      {"[]]", ""},
      {"[[:alpha:]]", ""},
      {"a[", "a '[' has no ']'"},
      {"[abc", "a '[' has no ']'"},
      {"[]", "a '[' has no ']'"},
      {"[!]", "a '[' has no ']'"},
      {"[[:alpha]", "a '[' has no ']'"},
      {"[[:nosuch:]]", "no class '[:nosuch:]'"},
      {"a\\", "a '\\' ends it"},
      {"\\", "a '\\' ends it"},
      {"a\\\\", ""},
      {"]", ""},
  };
  for (const auto& [pattern, error] : rows) {
    const std::string got = check_glob(kPosixRules, pattern);
    EXPECT_EQ(got.substr(0, std::string(error).size()), error) << pattern;
    EXPECT_EQ(got.empty(), std::string(error).empty()) << pattern;
  }
  EXPECT_EQ(check_glob(kDosRules, "a\\"), "");  // '\' quotes nothing there
}

}  // namespace
}  // namespace tavorin
