#include "argexpand/match.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavorin {
namespace {

// One character: its value (its bytes read as one big-endian number, ASCII letters folded
// where the rules fold) and its length in bytes.
struct Unit {
  std::uint32_t value;
  std::size_t length;
};

Unit unit_at(const Rules& rules, std::string_view s, std::size_t i) {
  std::size_t n = char_length(rules, s.substr(i));
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < n; ++k) value = value << 8 | static_cast<unsigned char>(s[i + k]);
  if (n == 1 && rules.fold_case && value >= 'A' && value <= 'Z') value += 0x20;
  return {value, n};
}

class Matcher {
 public:
  Matcher(const Rules& rules, std::string_view name, std::string_view pattern)
      : rules_(rules), name_(name), pattern_(pattern),
        several_stars_(std::count(pattern.begin(), pattern.end(), '*') > 1) {}

  // The result of matching the name from n against the pattern from p.
  int match(std::size_t n, std::size_t p) {
    for (;;) {
      if (p == pattern_.size()) return n == name_.size() ? 1 : 0;
      char c = pattern_[p];
      if (c == '*') return star(n, p + 1);
      if (c == '?') {
        if (at_part_end(n)) return 0;
        n += unit_at(rules_, name_, n).length;
        ++p;
      } else if (c == '.') {
        if (n < name_.size() && name_[n] == '.')
          ++n;
        else if (n < name_.size())
          return 0;
        ++p;
      } else if (c == '[') {
        int r = set(n, p);
        if (r <= 0) return r;
      } else if (c == kGroupMark) {
        int r = group(n, p);
        if (r <= 0) return r;
      } else {
        Unit want = unit_at(rules_, pattern_, p);
        if (n == name_.size() || unit_at(rules_, name_, n).value != want.value) return 0;
        n += unit_at(rules_, name_, n).length;
        p += want.length;
      }
    }
  }

 private:
  // True at the end of the name or at a dot, where '?', a set and a group take nothing.
  bool at_part_end(std::size_t n) const { return n == name_.size() || name_[n] == '.'; }

  bool pattern_ends_part(std::size_t p) const {
    return p == pattern_.size() || pattern_[p] == '.';
  }

  // '*' before pattern position p: the rest tried from n, then one character further each
  // time, never across a dot. Results already known are remembered, so that many stars cost
  // time in proportion to the name's length rather than to the number of ways to split it.
  int star(std::size_t n, std::size_t p) {
    for (;;) {
      int r = remembered(n, p);
      if (r != 0) return r;
      if (at_part_end(n)) return 0;
      n += unit_at(rules_, name_, n).length;
    }
  }

  int remembered(std::size_t n, std::size_t p) {
    if (!several_stars_) return match(n, p);  // one star tries each position once anyway
    if (memo_.empty()) memo_.assign((pattern_.size() + 1) * (name_.size() + 1), 2);
    signed char& slot = memo_[p * (name_.size() + 1) + n];
    if (slot == 2) slot = static_cast<signed char>(match(n, p));
    return slot;
  }

  // A set at pattern position p: 1 with n and p moved past it when the name's character is
  // taken, else 0 or -1.
  int set(std::size_t& n, std::size_t& p) {
    if (at_part_end(n)) return 0;
    ++p;
    bool negated = p < pattern_.size() && pattern_[p] == '^';
    if (negated) ++p;
    Unit u = unit_at(rules_, name_, n);
    bool in = false;
    for (;;) {
      if (pattern_ends_part(p)) return -1;
      Unit low = unit_at(rules_, pattern_, p);
      p += low.length;
      Unit high = low;
      if (p < pattern_.size() && pattern_[p] == '-' &&
          !(p + 1 < pattern_.size() && pattern_[p + 1] == ']')) {
        ++p;
        if (pattern_ends_part(p)) return -1;
        high = unit_at(rules_, pattern_, p);
        p += high.length;
      }
      if (low.value <= u.value && u.value <= high.value) in = true;
      if (p < pattern_.size() && pattern_[p] == ']') break;
    }
    ++p;
    if (in == negated) return 0;
    n += u.length;
    return 1;
  }

  // A group at pattern position p: 1 with n moved past its longest fitting alternative and p
  // past the '}', else 0 or -1.
  int group(std::size_t& n, std::size_t& p) {
    if (at_part_end(n)) return 0;
    ++p;
    bool fitted = false;
    std::size_t longest = 0;  // bytes of the name that the longest fitting alternative takes
    for (;;) {
      // One alternative: at least one character, whatever the first is.
      std::size_t at = n;
      bool fits = true;
      do {
        if (pattern_ends_part(p)) return -1;
        Unit want = unit_at(rules_, pattern_, p);
        p += want.length;
        if (fits && at < name_.size() && unit_at(rules_, name_, at).value == want.value)
          at += unit_at(rules_, name_, at).length;
        else
          fits = false;
      } while (p < pattern_.size() && pattern_[p] != ',' && pattern_[p] != '}');
      if (fits && (!fitted || at - n > longest)) {
        fitted = true;
        longest = at - n;
      }
      if (p == pattern_.size()) return -1;
      if (pattern_[p++] == '}') break;
      if (p < pattern_.size() && pattern_[p] == '}') {  // ",}" ends the group
        ++p;
        break;
      }
    }
    if (!fitted) return 0;
    n += longest;
    return 1;
  }

  const Rules& rules_;
  std::string_view name_, pattern_;
  bool several_stars_;
  std::vector<signed char> memo_;  // by (pattern position, name position); 2: not known yet
};

}  // namespace

int match_name(const Rules& rules, std::string_view name, std::string_view pattern) {
  return Matcher(rules, name, pattern).match(0, 0);
}

}  // namespace tavorin
