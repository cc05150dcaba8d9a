// Display width of text: how many terminal columns a name takes under the host's rules, and
// padding to a number of columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/rules.h"
#include "kernel/names.h"  // terminal_safe

namespace tavorin {

// Columns text takes: its byte count under byte-counting rules; under UTF-8, 2 for a wide
// (East Asian) character, 0 for a combining one, 1 for any other character or ill-formed byte.
std::size_t display_width(const Rules& rules, std::string_view text);

// text padded on the left (right-aligned) or the right to width columns under the rules; text
// that is wider is returned whole.
std::string pad_left(const Rules& rules, std::string_view text, std::size_t width);
std::string pad_right(const Rules& rules, std::string_view text, std::size_t width);

}  // namespace tavorin
