// Argument splitting: the words of an argument text, with quotes, backslash escapes and the
// group mark resolved, and which of them are wildcard words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/rules.h"

namespace tavorin {

// One word of an argument text.
struct Word {
  std::string literal;     // the word as it enters the vector when it is not expanded
  std::string pattern;     // the same bytes, but kGroupMark where an unquoted '{' stood
  bool wildcard = false;   // an unquoted '*', '?', '[' or '{' makes it a wildcard word
  std::size_t offset = 0;  // where the word begins in the text it was split from
};

// Splits text into words. The text ends at its first CR or NUL; blanks, tabs and line feeds
// outside quotes separate words. Single and double quotes group (the closing quote is the one
// that opened; an unclosed quote runs to the end) and are dropped; a backslash before '"', '\''
// or '{' is dropped and makes that byte ordinary, inside quotes or out; every other backslash
// stays. Under the Shift-JIS character set a lead byte and the byte after it are copied as
// they are and never taken for anything else.
std::vector<Word> split_words(const Rules& rules, std::string_view text);

// True when the XARGS value asks for expansions to stay in directory order.
bool sorting_off(std::string_view xargs_value);

}  // namespace tavorin
