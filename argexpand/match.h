// Name pattern matching: whether one directory entry name fits one path component of a wildcard
// pattern ('*', '?', '.', sets in brackets, groups of alternatives).
#pragma once

#include <string_view>

#include "host/rules.h"

namespace tavorin {

// The byte that stands in a pattern word where an unquoted '{' began a group of alternatives.
constexpr char kGroupMark = '\x7F';

// 1 when name fits pattern, 0 when it does not, -1 when the part of the pattern that the
// matching reached is malformed (a set or group left open, a '.' inside one). '*' takes zero or
// more characters other than '.', '?' exactly one; a '.' takes a dot or the end of the name;
// "[a-c]" and "[^a-c]" take one character in or out of the set; kGroupMark, alternatives
// separated by ',', then '}', takes the longest alternative the name continues with. Characters
// are those of the rules' character set, compared by value; ASCII case is ignored under rules
// that fold it. Neither string is changed.
int match_name(const Rules& rules, std::string_view name, std::string_view pattern);

}  // namespace tavorin
