// Fuzzes the filters' wildcard matcher under both rule sets: a pattern made of its own pieces
// ('*', '?', sets, ranges, classes, '\', '/') and awkward characters, and a name or path. Every
// pattern is checked, and matched when accepted, in bounded time; short ones are checked
// against a plain recursive reading of the rules, written apart from the matcher.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support.h"
#include "kernel/glob.h"

namespace {

using namespace tavorin;
using tavorin::fuzz::consume_name;
using tavorin::fuzz::trace;

// A character's bytes, ASCII case folded under rules that fold it.
std::string folded(const Rules& rules, std::string_view c) {
  std::string out(c);
  if (out.size() == 1) out[0] = fold_char(rules, out[0]);
  return out;
}

// Orders two characters by their (folded) bytes, unsigned.
int order(const Rules& rules, std::string_view a, std::string_view b) {
  const std::string x = folded(rules, a), y = folded(rules, b);
  const std::basic_string_view<unsigned char> ux(reinterpret_cast<const unsigned char*>(x.data()),
                                                 x.size());
  const std::basic_string_view<unsigned char> uy(reinterpret_cast<const unsigned char*>(y.data()),
                                                 y.size());
  return ux.compare(uy);
}

// The rules read directly, for patterns without classes: '*' tries every split, shortest
// first, never taking a '/'.
class Reference {
 public:
  Reference(const Rules& rules, std::string_view pattern, std::string_view text)
      : r_(rules), pattern_(split(pattern, true)), text_(split(text, false)) {}

  // Each (pattern piece, text character) question is answered once, so that a pattern of many
  // stars costs its pieces times the text's characters, not every split there is.
  bool match(std::size_t p = 0, std::size_t t = 0) const {
    if (memo_.empty()) memo_.assign((pattern_.size() + 1) * (text_.size() + 1), kUnknown);
    signed char& known = memo_[p * (text_.size() + 1) + t];
    if (known == kUnknown) known = answer(p, t) ? 1 : 0;
    return known == 1;
  }

 private:
  static constexpr signed char kUnknown = -1;

  bool answer(std::size_t p, std::size_t t) const {
    if (p == pattern_.size()) return t == text_.size();
    const Piece& piece = pattern_[p];
    if (piece.kind == Piece::Star) {
      for (std::size_t u = t;; ++u) {
        if (match(p + 1, u)) return true;
        if (u == text_.size() || text_[u].text == "/") return false;
      }
    }
    if (t == text_.size()) return false;
    const std::string& c = text_[t].text;
    switch (piece.kind) {
      case Piece::Any: return c != "/" && match(p + 1, t + 1);
      case Piece::Set: return c != "/" && in_set(piece, c) && match(p + 1, t + 1);
      default: return folded(r_, piece.text) == folded(r_, c) && match(p + 1, t + 1);
    }
  }

  struct Piece {
    enum Kind { Literal, Star, Any, Set } kind = Literal;
    std::string text;  // a literal character; a set's members, as items below
    bool negated = false;
    std::vector<std::pair<std::string, std::string>> ranges;  // a single member is a, a
  };

  std::vector<Piece> split(std::string_view s, bool pattern) const {
    const bool quotes = !r_.backslash_separates;
    std::vector<Piece> out;
    for (std::size_t i = 0; i < s.size();) {
      Piece piece;
      auto next_char = [&](std::size_t& k) {
        if (quotes && s[k] == '\\' && k + 1 < s.size()) ++k;
        const std::size_t n = char_length(r_, s.substr(k));
        std::string c(s.substr(k, n));
        k += n;
        return c;
      };
      if (pattern && s[i] == '*') {
        piece.kind = Piece::Star;
        ++i;
      } else if (pattern && s[i] == '?') {
        piece.kind = Piece::Any;
        ++i;
      } else if (pattern && s[i] == '[') {
        piece.kind = Piece::Set;
        std::size_t k = i + 1;
        if (s[k] == '!' || s[k] == '^') {
          piece.negated = true;
          ++k;
        }
        bool first = true;
        while (first || s[k] != ']') {
          first = false;
          std::string low = next_char(k);
          std::string high = low;
          if (k + 1 < s.size() && s[k] == '-' && s[k + 1] != ']') {
            ++k;
            high = next_char(k);
          }
          piece.ranges.emplace_back(low, high);
        }
        i = k + 1;
      } else {
        std::size_t k = i;
        piece.text =
            pattern ? next_char(k) : std::string(s.substr(k, char_length(r_, s.substr(k))));
        if (!pattern) k += piece.text.size();
        i = k;
      }
      out.push_back(piece);
    }
    return out;
  }

  bool in_set(const Piece& set, const std::string& c) const {
    bool found = false;
    for (const auto& [low, high] : set.ranges)
      if (order(r_, low, c) <= 0 && order(r_, c, high) <= 0) found = true;
    return found != set.negated;
  }

  const Rules& r_;
  std::vector<Piece> pattern_, text_;
  mutable std::vector<signed char> memo_;
};

std::string consume_pattern(FuzzedDataProvider& fdp, std::size_t most) {
  static constexpr std::string_view kParts[] = {
      "*",
      "?",
      "[",
      "]",
      "!",
      "^",
      "-",
      "\\",
      "/",
      "[a-c]",
      "[!x]",
      "[]a]",
      "[a-]",
      "[[:digit:]]",
      "[[:upper:]x]",
      "[[:nosuch:]]",
      "a",
      "B",
      "x",
      ".",
      "\xc3\xa9",
      "\xe6\x97\xa5",
      "\x81\x40",
      "\xff",
  };
  const std::size_t count = fdp.ConsumeIntegralInRange<std::size_t>(0, most);
  std::string p;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t pick = fdp.ConsumeIntegralInRange<std::size_t>(0, std::size(kParts));
    p += pick < std::size(kParts) ? std::string(kParts[pick]) : consume_name(fdp, 1);
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const bool long_strings = fdp.ConsumeBool();
  const std::string pattern = consume_pattern(fdp, long_strings ? 400 : 10);
  std::string text = consume_name(fdp, long_strings ? 400 : 8);
  if (fdp.ConsumeBool()) text = consume_name(fdp, 4) + "/" + text;
  trace("pattern", pattern);
  trace("text", text);
  for (const Rules* rules : {&kDosRules, &kPosixRules}) {
    if (!check_glob(*rules, pattern).empty()) continue;
    const bool got = glob_match(*rules, pattern, text);
    if (text.size() <= 24 && pattern.size() <= 32 && pattern.find("[:") == std::string::npos)
      FUZZ_CHECK(got == Reference(*rules, pattern, text).match());
    // '*' takes any text without a '/', and '?' one character of it.
    if (text.find('/') == std::string::npos) {
      FUZZ_CHECK(glob_match(*rules, "*", text));
      FUZZ_CHECK(glob_match(*rules, "*" + pattern, text) || !got);
    }
  }
  return 0;
}
