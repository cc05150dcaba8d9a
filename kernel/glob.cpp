#include "kernel/glob.h"

#include <cctype>

namespace tavorin {

namespace {

// True when the rules let '\' quote the character after it (it separates under the DOS rules).
bool backslash_quotes(const Rules& rules) { return !rules.backslash_separates; }

// The character at the start of s.
std::string_view first_char(const Rules& rules, std::string_view s) {
  return s.substr(0, char_length(rules, s));
}

bool same_char(const Rules& rules, std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() == 1) return fold_char(rules, a[0]) == fold_char(rules, b[0]);
  return a == b;
}

// Orders two characters as their bytes, unsigned (so UTF-8 sorts as its code points), ASCII
// case folded under the rules.
int order(const Rules& rules, std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(fold_char(rules, a[i]));
    const auto y = static_cast<unsigned char>(fold_char(rules, b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Whether an ASCII character belongs to a class of "[:name:]"; -1 for an unknown name.
int in_class(std::string_view name, unsigned char c) {
  struct Class {
    std::string_view name;
    int (*test)(int);
  };
  static const Class kClasses[] = {
      {"alpha", isalpha},   {"digit", isdigit}, {"alnum", isalnum}, {"upper", isupper},
      {"lower", islower},   {"space", isspace}, {"blank", isblank}, {"punct", ispunct},
      {"xdigit", isxdigit}, {"cntrl", iscntrl}, {"print", isprint}, {"graph", isgraph},
  };
  for (const Class& k : kClasses)
    if (k.name == name) return c < 0x80 && k.test(c) ? 1 : 0;
  return -1;
}

// The end of the set that starts at pattern[at] (just after '['): the index of its closing
// ']', or npos when it has none. A ']' right after the '[' (or "[!", "[^") is a member.
std::size_t set_end(const Rules& rules, std::string_view pattern, std::size_t at) {
  std::size_t i = at;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) ++i;
  if (i < pattern.size() && pattern[i] == ']') ++i;
  while (i < pattern.size() && pattern[i] != ']') {
    if (pattern.compare(i, 2, "[:") == 0) {
      const std::size_t close = pattern.find(":]", i + 2);
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close + 2;
      continue;
    }
    if (pattern[i] == '\\' && backslash_quotes(rules) && i + 1 < pattern.size()) ++i;
    i += char_length(rules, pattern.substr(i));
  }
  return i < pattern.size() ? i : std::string_view::npos;
}

// True when the character c matches set, the text between a set's '[' and its ']'.
bool set_matches(const Rules& rules, std::string_view set, std::string_view c) {
  bool negated = false;
  std::size_t i = 0;
  if (!set.empty() && (set[0] == '!' || set[0] == '^')) {
    negated = true;
    i = 1;
  }
  bool found = false;
  while (i < set.size()) {
    if (set.compare(i, 2, "[:") == 0) {
      const std::size_t close = set.find(":]", i + 2);
      const std::string_view name = set.substr(i + 2, close - i - 2);
      if (c.size() == 1) {
        const auto byte = static_cast<unsigned char>(c[0]);
        if (in_class(name, byte) == 1) found = true;
        // Under folded case a letter of either case belongs to upper and lower alike.
        if (rules.fold_case && (name == "upper" || name == "lower") && std::isalpha(byte) &&
            byte < 0x80)
          found = true;
      }
      i = close + 2;
      continue;
    }
    if (set[i] == '\\' && backslash_quotes(rules) && i + 1 < set.size()) ++i;
    const std::string_view low = first_char(rules, set.substr(i));
    i += low.size();
    // A range, unless the '-' ends the set.
    if (i + 1 < set.size() && set[i] == '-') {
      std::size_t j = i + 1;
      if (set[j] == '\\' && backslash_quotes(rules) && j + 1 < set.size()) ++j;
      const std::string_view high = first_char(rules, set.substr(j));
      if (order(rules, low, c) <= 0 && order(rules, c, high) <= 0) found = true;
      i = j + high.size();
    } else if (same_char(rules, low, c)) {
      found = true;
    }
  }
  return found != negated;
}

// Matches pattern against text, neither holding a '/' that a wildcard could take: the classic
// walk that moves the last '*' on by one character whenever the rest fails.
bool match_here(const Rules& rules, std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star_p = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    const std::string_view c = first_char(rules, text.substr(t));
    bool step = false;
    if (p < pattern.size()) {
      const char pc = pattern[p];
      if (pc == '*') {
        star_p = ++p;
        star_t = t;
        continue;
      }
      if (pc == '?') {
        step = c != "/";
        if (step) ++p;
      } else if (pc == '[') {
        const std::size_t end = set_end(rules, pattern, p + 1);
        step = c != "/" && set_matches(rules, pattern.substr(p + 1, end - p - 1), c);
        if (step) p = end + 1;
      } else {
        std::size_t q = p;
        if (pc == '\\' && backslash_quotes(rules)) ++q;
        const std::string_view literal = first_char(rules, pattern.substr(q));
        step = same_char(rules, literal, c);
        if (step) p = q + literal.size();
      }
    }
    if (step) {
      t += c.size();
      continue;
    }
    // Let the last '*' take one character more, unless that character is a '/'.
    if (star_p == std::string_view::npos) return false;
    const std::string_view taken = first_char(rules, text.substr(star_t));
    if (taken == "/") return false;
    star_t += taken.size();
    t = star_t;
    p = star_p;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::string check_glob(const Rules& rules, std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '\\' && backslash_quotes(rules)) {
      if (i + 1 == pattern.size()) return "a '\\' ends it, with nothing to quote";
      i += 1 + char_length(rules, pattern.substr(i + 1));
      continue;
    }
    if (c == '[') {
      const std::size_t end = set_end(rules, pattern, i + 1);
      if (end == std::string_view::npos) return "a '[' has no ']' to end its set";
      const std::string_view set = pattern.substr(i + 1, end - i - 1);
      for (std::size_t k = set.find("[:"); k != std::string_view::npos; k = set.find("[:", k)) {
        const std::size_t close = set.find(":]", k + 2);
        const std::string_view name = set.substr(k + 2, close - k - 2);
        if (in_class(name, 'a') < 0) return "no class '[:" + std::string(name) + ":]'";
        k = close + 2;
      }
      i = end + 1;
      continue;
    }
    i += char_length(rules, pattern.substr(i));
  }
  return {};
}

bool glob_match(const Rules& rules, std::string_view pattern, std::string_view text) {
  return match_here(rules, pattern, text);
}

}  // namespace tavorin
