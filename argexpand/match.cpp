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
      : rules_(rules),
        name_(name),
        pattern_(pattern),
        several_stars_(std::count(pattern.begin(), pattern.end(), '*') > 1) {}

  // The result of matching the name from n against the pattern from p. Each '*' is a frame of
  // an explicit stack, not a native call, so that no pattern is too long for the stack.
  int match(std::size_t n, std::size_t p) {
    std::vector<Star> stars;
    for (;;) {
      // Evaluate the call (n, p) as far as its first '*' or its end.
      int r = 2;
      if (!stars.empty()) r = remembered(n, p);
      if (r == 2) {
        const std::size_t call_n = n, call_p = p;
        r = run(n, p);
        if (r == kStar) {
          stars.push_back({n, p});  // the star's rest is tried from n on
          continue;
        }
        if (!stars.empty()) remember(call_n, call_p, r);
      }
      // A call's result is its star's: the first that is not 0, or 0 when the part ends.
      while (!stars.empty()) {
        Star& s = stars.back();
        if (r == 0 && !at_part_end(s.n)) {
          s.n += unit_at(rules_, name_, s.n).length;
          break;
        }
        stars.pop_back();
        if (!stars.empty()) remember(stars.back().n, stars.back().p, r);
      }
      if (stars.empty()) return r;
      n = stars.back().n;
      p = stars.back().p;
    }
  }

 private:
  // True at the end of the name or at a dot, where '?', a set and a group take nothing.
  bool at_part_end(std::size_t n) const { return n == name_.size() || name_[n] == '.'; }

  bool pattern_ends_part(std::size_t p) const { return p == pattern_.size() || pattern_[p] == '.'; }

  // A '*' being tried: the rest of the pattern from p against the name from n, then one
  // character further each time, never across a dot.
  struct Star {
    std::size_t n, p;
  };

  // What run gives when it stops at a '*' (the pattern from p is then just after the stars).
  static constexpr int kStar = 3;

  // Matches the elements of the pattern from p until its end or a '*': 1, 0 or -1, or kStar
  // with n and p where the '*' must try its rest (a run of stars is one: it splits no more).
  int run(std::size_t& n, std::size_t& p) {
    for (;;) {
      if (p == pattern_.size()) return n == name_.size() ? 1 : 0;
      char c = pattern_[p];
      if (c == '*') {
        while (p < pattern_.size() && pattern_[p] == '*') ++p;
        return kStar;
      }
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

  // Results of the rest after a star, known already: by (pattern position, name position), so
  // that many stars cost time in proportion to the name's length rather than to the number of
  // ways to split it. 2 when not known (or when one star makes remembering pointless).
  int remembered(std::size_t n, std::size_t p) const {
    if (memo_.empty()) return 2;
    return memo_[p * (name_.size() + 1) + n];
  }
  void remember(std::size_t n, std::size_t p, int r) {
    if (!several_stars_) return;  // one star tries each position once anyway
    if (memo_.empty()) memo_.assign((pattern_.size() + 1) * (name_.size() + 1), 2);
    memo_[p * (name_.size() + 1) + n] = static_cast<signed char>(r);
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
