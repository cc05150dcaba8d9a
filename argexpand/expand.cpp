#include "argexpand/expand.h"

#include <memory>

#include "argexpand/match.h"

namespace tavorin {
namespace {

// Length of the character at s[i] as the argument scanners step: a Shift-JIS lead byte takes
// the next byte with it, whatever it is; every other byte stands alone.
std::size_t step(const Rules& rules, std::string_view s, std::size_t i) {
  return rules.charset == Charset::ShiftJis && i + 1 < s.size() &&
                 is_dbcs_lead(static_cast<unsigned char>(s[i]),
                              static_cast<unsigned char>(s[i + 1]))
             ? 2
             : 1;
}

bool is_wildcard(char c) { return c == '*' || c == '?' || c == '[' || c == kGroupMark; }

// True for the bytes that begin a new component before a level's first wildcard.
bool begins_component(const Rules& rules, char c) {
  return is_separator(rules, c) || (rules.drives && c == ':');
}

// What a search may return at a level that the level must still leave out: the volume label,
// hidden and system entries always, and directories at the last level.
bool excluded(std::uint8_t attributes, bool last) {
  std::uint8_t never = kAttrHidden | kAttrSystem | kAttrVolume;
  return attributes & (last ? never | kAttrDirectory : never);
}

class Expansion {
 public:
  Expansion(Host& host, std::vector<std::string>& out)
      : host_(host), rules_(host.rules()), out_(out) {}

  int level(const std::string& prefix, std::string_view pattern) {
    LevelPlan plan = plan_level(rules_, prefix, pattern);
    const bool last = plan.end == pattern.size();
    FindRecord found;
    std::unique_ptr<Search> search =
        host_.find_first(plan.search, last ? kAttrReadOnly : kAttrDirectory, found);
    if (!search) return 0;
    plan.search.resize(plan.output_length);
    const std::string_view component =
        pattern.substr(plan.component_begin, plan.end - plan.component_begin);
    do {
      std::string& name = found.name;
      // The DOS find services store a leading 0xE5, a Shift-JIS lead byte, as 0x05.
      if (rules_.charset == Charset::ShiftJis && !name.empty() && name[0] == '\x05')
        name[0] = '\xE5';
      // An entry whose status the host could not read is of no known kind: it matches nothing.
      if (name.empty() || name[0] == '.' || found.error.failure != Failure::None ||
          excluded(found.attributes, last))
        continue;
      int r = match_name(rules_, name, component);
      if (r < 0) return -1;
      if (r == 0) continue;
      if (last) {
        out_.push_back(plan.search + lower_name(rules_, name));
      } else if (found.attributes & kAttrDirectory) {
        std::string below = plan.search + lower_name(rules_, name);
        below += pattern[plan.end];
        if (level(below, pattern.substr(plan.end + 1)) != 0) return -1;
      }
    } while (host_.find_next(*search, found, nullptr));
    return 0;
  }

 private:
  Host& host_;
  const Rules& rules_;
  std::vector<std::string>& out_;
};

}  // namespace

std::string& lower_name(const Rules& rules, std::string& name) {
  if (!rules.fold_case) return name;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t n = step(rules, name, i);
    if (n == 1) name[i] = fold_char(rules, name[i]);
    i += n;
  }
  return name;
}

LevelPlan plan_level(const Rules& rules, std::string_view prefix, std::string_view pattern) {
  LevelPlan plan{std::string(prefix), prefix.size(), 0, pattern.size()};
  constexpr std::size_t kNone = std::string::npos;
  std::size_t wildcard = kNone;  // where the first wildcard went in search
  bool dot_follows = false;
  for (std::size_t i = 0; i < pattern.size();) {
    std::size_t n = step(rules, pattern, i);
    // A wildcard that cannot be a second byte is one for match_name, which pairs bytes only
    // where they form a character: the search must not take it literally.
    if (n == 2 && is_wildcard(pattern[i + 1]) &&
        !is_dbcs_pair(static_cast<unsigned char>(pattern[i]),
                      static_cast<unsigned char>(pattern[i + 1])))
      n = 1;
    if (n == 2) {
      plan.search.append(pattern.substr(i, 2));
      i += 2;
      continue;
    }
    char c = pattern[i];
    if (wildcard == kNone) {
      if (is_wildcard(c)) {
        wildcard = plan.search.size();
      } else if (begins_component(rules, c)) {
        plan.component_begin = i + 1;
        plan.output_length = plan.search.size() + 1;
      }
    } else if (is_separator(rules, c)) {
      plan.end = i;
      break;
    } else if (c == '.') {
      dot_follows = true;
    }
    plan.search += fold_char(rules, c);
    ++i;
  }
  if (wildcard != kNone) {
    plan.search.resize(wildcard);
    plan.search += dot_follows ? "*.*" : "*";
  }
  return plan;
}

int expand_wildcard(Host& host, std::string_view pattern, std::vector<std::string>& out) {
  return Expansion(host, out).level(std::string(), pattern);
}

}  // namespace tavorin
