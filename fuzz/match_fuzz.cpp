// Fuzzes the name pattern matcher under both rule sets: a name and a pattern made of the
// pattern language's own pieces ('*', '?', '.', sets, groups) and awkward characters. Short ones
// are checked against a plain recursive reading of the matching rules, without the matcher's
// remembered results; every one must give 1, 0 or -1 in bounded time.
#include <cstdint>
#include <string>
#include <string_view>

#include "argexpand/match.h"
#include "fuzz/support.h"
#include "kernel/names.h"

namespace {

using namespace tavorin;
using tavorin::fuzz::consume_name;
using tavorin::fuzz::trace;

// One character of name or pattern from i: its value (bytes read big-endian, an ASCII capital
// folded under rules that fold case) and its length.
struct Unit {
  std::uint32_t value;
  std::size_t length;
};

Unit unit(const Rules& rules, std::string_view s, std::size_t i) {
  const std::size_t n = char_length(rules, s.substr(i));
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < n; ++k) v = v << 8 | static_cast<unsigned char>(s[i + k]);
  if (rules.fold_case && n == 1 && v >= 'A' && v <= 'Z') v += 0x20;
  return {v, n};
}

// The matching rules read directly: each element of the pattern in turn, '*' trying the rest
// from every position of the name's current part, shortest first.
class Reference {
 public:
  Reference(const Rules& rules, std::string_view name, std::string_view pattern)
      : r_(rules), name_(name), pat_(pattern) {}

  int match(std::size_t n, std::size_t p) const {
    for (;;) {
      if (p == pat_.size()) return n == name_.size() ? 1 : 0;
      const char c = pat_[p];
      if (c == '*') {
        for (;;) {
          const int rest = match(n, p + 1);
          if (rest != 0) return rest;
          if (part_end(n)) return 0;
          n += unit(r_, name_, n).length;
        }
      }
      if (c == '?') {
        if (part_end(n)) return 0;
        n += unit(r_, name_, n).length;
        ++p;
      } else if (c == '.') {
        if (n < name_.size() && name_[n] == '.')
          ++n;
        else if (n < name_.size())
          return 0;
        ++p;
      } else if (c == '[') {
        if (part_end(n)) return 0;
        ++p;
        const bool negated = p < pat_.size() && pat_[p] == '^';
        if (negated) ++p;
        const Unit u = unit(r_, name_, n);
        bool in = false;
        for (;;) {
          if (p == pat_.size() || pat_[p] == '.') return -1;
          const Unit low = unit(r_, pat_, p);
          p += low.length;
          Unit high = low;
          if (p < pat_.size() && pat_[p] == '-' && !(p + 1 < pat_.size() && pat_[p + 1] == ']')) {
            ++p;
            if (p == pat_.size() || pat_[p] == '.') return -1;
            high = unit(r_, pat_, p);
            p += high.length;
          }
          in = in || (low.value <= u.value && u.value <= high.value);
          if (p < pat_.size() && pat_[p] == ']') break;
        }
        ++p;
        if (in == negated) return 0;
        n += u.length;
      } else if (c == kGroupMark) {
        if (part_end(n)) return 0;
        ++p;
        bool fitted = false;
        std::size_t longest = 0;
        for (;;) {
          std::size_t at = n;
          bool fits = true;
          // An alternative: its first unit whatever it is, then units up to a ',' or a '}'.
          do {
            if (p == pat_.size() || pat_[p] == '.') return -1;
            const Unit want = unit(r_, pat_, p);
            p += want.length;
            if (fits && at < name_.size() && unit(r_, name_, at).value == want.value)
              at += unit(r_, name_, at).length;
            else
              fits = false;
          } while (p < pat_.size() && pat_[p] != ',' && pat_[p] != '}');
          if (p == pat_.size()) return -1;
          if (fits && (!fitted || at - n > longest)) {
            fitted = true;
            longest = at - n;
          }
          if (pat_[p] == '}') {
            ++p;
            break;
          }
          ++p;  // the ','
          if (p < pat_.size() && pat_[p] == '}') {
            ++p;
            break;
          }
        }
        if (!fitted) return 0;
        n += longest;
      } else {
        const Unit want = unit(r_, pat_, p);
        if (n == name_.size() || unit(r_, name_, n).value != want.value) return 0;
        n += unit(r_, name_, n).length;
        p += want.length;
      }
    }
  }

 private:
  bool part_end(std::size_t n) const { return n == name_.size() || name_[n] == '.'; }

  const Rules& r_;
  std::string_view name_, pat_;
};

// A pattern of up to most pieces: wildcards, sets, groups (opened by the group mark), dots and
// the characters of names.
std::string consume_pattern(FuzzedDataProvider& fdp, std::size_t most) {
  static constexpr std::string_view kParts[] = {"*",
                                                "?",
                                                ".",
                                                "[",
                                                "]",
                                                "^",
                                                "-",
                                                ",",
                                                "}",
                                                "\x7F",
                                                "[a-c]",
                                                "[^x]",
                                                "\x7F"
                                                "a,b}",
                                                "\x7F"
                                                "ab,a}",
                                                "a",
                                                "B",
                                                "x",
                                                "\x81\x40",
                                                "\x83\x41",
                                                "\xc3\xa9",
                                                "\xe6\x97\xa5",
                                                "\x81"};
  const std::size_t count = fdp.ConsumeIntegralInRange<std::size_t>(0, most);
  std::string p;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t pick = fdp.ConsumeIntegralInRange<std::size_t>(0, std::size(kParts));
    p += pick < std::size(kParts) ? std::string(kParts[pick]) : consume_name(fdp, 1);
  }
  return p;
}

std::size_t count_of(std::string_view s, char c) {
  std::size_t n = 0;
  for (char x : s) n += x == c;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const bool long_strings = fdp.ConsumeBool();
  const std::string name = consume_name(fdp, long_strings ? 400 : 8);
  const std::string pattern = consume_pattern(fdp, long_strings ? 400 : 10);
  trace("name", name);
  trace("pattern", pattern);
  for (const Rules* rules : {&kDosRules, &kPosixRules}) {
    const int got = match_name(*rules, name, pattern);
    FUZZ_CHECK(got == -1 || got == 0 || got == 1);
    // The plain reading tries every split of the name between the stars: only for short ones.
    if (name.size() <= 24 && pattern.size() <= 32 && count_of(pattern, '*') <= 4)
      FUZZ_CHECK(got == Reference(*rules, name, pattern).match(0, 0));
    // A pattern of ordinary characters matches exactly the names compare_names finds equal.
    if (pattern.find_first_of(std::string_view("*?.[\x7F", 5)) == std::string::npos)
      FUZZ_CHECK(got == (compare_names(*rules, name, pattern) == 0 ? 1 : 0));
    // A name matches itself when it holds nothing the patterns treat specially.
    if (name.find_first_of(std::string_view("*?.[\x7F", 5)) == std::string::npos)
      FUZZ_CHECK(match_name(*rules, name, name) == 1);
  }
  return 0;
}
