// The coarse name pattern a directory search applies ("*.*", "*", "src*", "x.c"), shared by the
// hosts that filter entries themselves.
#pragma once

#include <string_view>

#include "host/rules.h"

namespace tavorin {

// True when name passes pattern: '*' takes any run of characters (dots included), '?' exactly
// one character, '.' a dot or, at the end of the name, nothing (so "a.*" passes "a" and "*.*"
// every name), and every other character only itself, ASCII case ignored under rules that fold
// it. Characters are those of the rules' character set. Passes at least every name that a DOS
// search would return for the pattern.
bool dos_pattern_matches(const Rules& rules, std::string_view pattern, std::string_view name);

}  // namespace tavorin
