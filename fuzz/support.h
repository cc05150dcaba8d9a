// What the fuzz targets share: a check that stops the run with the broken property (so that
// libFuzzer keeps the input), names drawn from an alphabet of awkward pieces, and a character
// walk under a rule set to check results against.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "host/rules.h"

// Stops the process with a message naming the property when cond is false.
#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace tavorin::fuzz {

// With FUZZ_TRACE set in the environment, writes label and text (bytes outside printable
// ASCII as \xNN) to standard error, so that a saved input can be read back when it is rerun.
inline void trace(const char* label, std::string_view text) {
  static const bool on = std::getenv("FUZZ_TRACE") != nullptr;
  if (!on) return;
  std::fprintf(stderr, "%s: \"", label);
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"')
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02x", c);
  }
  std::fprintf(stderr, "\"\n");
}

// Pieces names are made of: letters of both cases, dots, separators and drive colons,
// Shift-JIS pairs (one with '\' as its second byte) and lone lead bytes, UTF-8 sequences
// (wide, combining, four-byte) and broken ones, control bytes, wildcards and blanks.
inline constexpr std::string_view kPieces[] = {
    "a", "B", "z", "Q", "x.c", "SUB", ".", "..", "/", "\\", ":", "-", " ", "*", "?", "~", "$",
    "\x81", "\x5c", "\x81\x5c", "\x82\xa0", "\xe0\x40", "\xfc\xfc", "\x9f\x7e", "\x83\x41",
    "\xc3\xa9", "\xc3\x89", "\xe6\x97\xa5", "\xef\xbc\xa1", "\xf0\x9f\x98\x80", "\xcc\x81",
    "\xe3\x80", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "\x80", "\xff", "\x7f", "\x1b",
    "\x1b[2J", "\x0a", "\x09", "\xc2\x9b", std::string_view("\0", 1),
};

// Whether a piece may stand in a name stored in a tree (no separator, no zero byte).
inline bool piece_fits_in_tree(std::string_view piece) {
  return piece.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// A string of up to most pieces of the alphabet or single raw bytes; with tree_names, only
// pieces and bytes that a directory entry's name can hold.
inline std::string consume_name(FuzzedDataProvider& fdp, std::size_t most,
                                bool tree_names = false) {
  const std::size_t count = fdp.ConsumeIntegralInRange<std::size_t>(0, most);
  std::string name;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t pick = fdp.ConsumeIntegralInRange<std::size_t>(0, std::size(kPieces));
    if (pick < std::size(kPieces)) {
      if (!tree_names || piece_fits_in_tree(kPieces[pick])) name += kPieces[pick];
    } else {
      const char byte = static_cast<char>(fdp.ConsumeIntegral<unsigned char>());
      if (!tree_names || piece_fits_in_tree(std::string_view(&byte, 1))) name += byte;
    }
  }
  return name;
}

// One character of a walk: its offset and length in bytes.
struct Char {
  std::size_t offset, length;
};

// The characters of s under rules, checking that char_length stays inside s.
inline std::vector<Char> chars(const Rules& rules, std::string_view s) {
  std::vector<Char> out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = char_length(rules, s.substr(i));
    FUZZ_CHECK(n >= 1 && n <= 4 && n <= s.size() - i);
    out.push_back({i, n});
    i += n;
  }
  return out;
}

}  // namespace tavorin::fuzz
