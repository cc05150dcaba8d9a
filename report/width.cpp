#include "report/width.h"

#include <algorithm>
#include <iterator>

#include "host/utf8.h"

namespace tavorin {

namespace {

// A run of code points that do not take one column each.
struct WidthRange {
  char32_t first, last;
  unsigned char columns;
};

// Combining marks and zero-width characters (0 columns), East Asian Wide and Fullwidth
// characters (2 columns); ascending and disjoint.
constexpr WidthRange kRanges[] = {
    {0x0300, 0x036F, 0},   {0x1100, 0x115F, 2},   {0x1AB0, 0x1AFF, 0},   {0x1DC0, 0x1DFF, 0},
    {0x200B, 0x200F, 0},   {0x20D0, 0x20FF, 0},   {0x2E80, 0x303E, 2},   {0x3041, 0x33FF, 2},
    {0x3400, 0x4DBF, 2},   {0x4E00, 0x9FFF, 2},   {0xA000, 0xA4CF, 2},   {0xAC00, 0xD7A3, 2},
    {0xF900, 0xFAFF, 2},   {0xFE20, 0xFE2F, 0},   {0xFE30, 0xFE4F, 2},   {0xFF00, 0xFF60, 2},
    {0xFFE0, 0xFFE6, 2},   {0x1F300, 0x1F64F, 2}, {0x1F900, 0x1F9FF, 2}, {0x20000, 0x2FFFD, 2},
    {0x30000, 0x3FFFD, 2},
};

// Columns of one code point.
std::size_t columns_of(char32_t c) {
  const WidthRange* end = std::end(kRanges);
  const WidthRange* r = std::upper_bound(
      std::begin(kRanges), end, c, [](char32_t v, const WidthRange& w) { return v < w.first; });
  if (r == std::begin(kRanges)) return 1;
  --r;
  return c <= r->last ? r->columns : 1;
}

}  // namespace

std::size_t display_width(const Rules& rules, std::string_view text) {
  if (rules.columns_are_bytes || rules.charset != Charset::Utf8) return text.size();
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    // A byte that begins no well-formed sequence stands alone, one column wide.
    const Utf8Char c = decode_utf8(text.substr(i));
    columns += c.length <= 1 ? 1 : columns_of(c.code);
    i += c.length > 0 ? c.length : 1;
  }
  return columns;
}

std::string pad_left(const Rules& rules, std::string_view text, std::size_t width) {
  const std::size_t columns = display_width(rules, text);
  std::string out(columns < width ? width - columns : 0, ' ');
  out.append(text);
  return out;
}

std::string pad_right(const Rules& rules, std::string_view text, std::size_t width) {
  const std::size_t columns = display_width(rules, text);
  std::string out(text);
  out.append(columns < width ? width - columns : 0, ' ');
  return out;
}

}  // namespace tavorin
