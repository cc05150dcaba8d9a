#include "host/dos_pattern.h"

#include <cstddef>

namespace tavorin {

// Length of the character at s[i], and whether it equals the one at t[j] (folded by the rules).
static std::size_t same_char(const Rules& rules, std::string_view s, std::size_t i,
                             std::string_view t, std::size_t j, bool& equal) {
  std::size_t n = char_length(rules, s.substr(i));
  std::size_t m = char_length(rules, t.substr(j));
  equal = n == m && (n == 1 ? fold_char(rules, s[i]) == fold_char(rules, t[j])
                            : s.substr(i, n) == t.substr(j, m));
  return n;
}

bool dos_pattern_matches(const Rules& rules, std::string_view pattern, std::string_view name) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t p = 0, n = 0;
  std::size_t star = kNone, resume = 0;  // after the last '*': where to retry in the pattern
                                         // and the name position that attempt started from
  while (n < name.size()) {
    if (p < pattern.size()) {
      char c = pattern[p];
      if (c == '*') {
        star = ++p;
        resume = n;
        continue;
      }
      if (c == '?') {
        ++p;
        n += char_length(rules, name.substr(n));
        continue;
      }
      bool equal;
      std::size_t length = same_char(rules, pattern, p, name, n, equal);
      if (equal) {
        p += length;
        n += char_length(rules, name.substr(n));
        continue;
      }
    }
    if (star == kNone) return false;
    resume += char_length(rules, name.substr(resume));
    n = resume;
    p = star;
  }
  // At the end of the name only stars and dots may remain.
  while (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '.')) ++p;
  return p == pattern.size();
}

}  // namespace tavorin
