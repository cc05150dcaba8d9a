// Wildcard expansion: the names of the existing files that one pattern word designates, found
// level by level through the host's directory search and judged by match_name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace tavorin {

// Lower-cases name in place under rules that fold case ('A' to 'Z' only; a Shift-JIS lead byte
// and the byte after it are left alone); returns it.
std::string& lower_name(const Rules& rules, std::string& name);

// One level of an expansion: what is searched and how the found names are judged.
struct LevelPlan {
  std::string search;           // prefix, the pattern copied up to the level's end (folded
                                // where the rules fold), its wildcards replaced by "*" or "*.*"
  std::size_t output_length;    // length of search's directory part, where found names go
  std::size_t component_begin;  // the component judged by match_name: pattern[begin, end)
  std::size_t end;              // where the level ends in pattern: a separator after the
                                // component, or pattern.size() at the last level
};

// Plans the level that starts at pattern, below the directory prefix already fixed.
LevelPlan plan_level(const Rules& rules, std::string_view prefix, std::string_view pattern);

// Appends to out the files that pattern designates, depth first and in the order the searches
// return them (names lower-cased under rules that fold case, as stored otherwise; the pattern's
// separators as typed). Returns 0, or -1 when match_name found the pattern malformed; names
// appended before stay.
int expand_wildcard(Host& host, std::string_view pattern, std::vector<std::string>& out);

}  // namespace tavorin
