// Shell wildcards for the entry filters: '*' any run of characters (dots included), '?' one
// character, '[...]' one character of a set; a pure matcher of one pattern against one name
// or path. Not the argument module's DOS matcher, which keeps rules of its own.
#pragma once

#include <string>
#include <string_view>

#include "host/rules.h"

namespace tavorin {

// Why pattern cannot be used, or an empty text when it can: a '[' without its ']', an unknown
// class name in "[:name:]", or (where '\' quotes) a '\' with nothing after it.
std::string check_glob(const Rules& rules, std::string_view pattern);

// True when text matches all of pattern (a pattern check_glob accepts):
//   *          any run of characters, the empty one and dots included, but never a '/'
//   ?          one character other than '/'
//   [set]      one character of the set: characters, ranges a-z, classes [:alpha:] and kin;
//   [!set]     ([^set]) one character not in it; ']' first in a set and '-' first or last are
//              members
//   \c         (POSIX rules) the character c itself
// Characters are those of the rules' character set (a UTF-8 or Shift-JIS sequence is one);
// under rules that fold case ASCII letters match either case; every other byte matches itself.
bool glob_match(const Rules& rules, std::string_view pattern, std::string_view text);

}  // namespace tavorin
