// Display width of text: how many terminal columns a name takes under the host's rules, and
// padding to a number of columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/rules.h"

namespace tavorin {

// Columns text takes: its byte count under byte-counting rules; under UTF-8, 2 for a wide
// (East Asian) character, 0 for a combining one, 1 for any other character or ill-formed byte.
std::size_t display_width(const Rules& rules, std::string_view text);

// text with every control character shown as '?', as a terminal must be given names: the bytes
// 0x00-0x1F and 0x7F, and under the UTF-8 character set the C1 controls (U+0080-U+009F) and
// every ill-formed byte (which a terminal could take for one). Each replaced character takes one
// column, as its '?' does.
std::string terminal_safe(const Rules& rules, std::string_view text);

// text padded on the left (right-aligned) or the right to width columns under the rules; text
// that is wider is returned whole.
std::string pad_left(const Rules& rules, std::string_view text, std::size_t width);
std::string pad_right(const Rules& rules, std::string_view text, std::size_t width);

}  // namespace tavorin
