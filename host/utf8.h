// UTF-8 decoding, once for every user: the character steps of the UTF-8 rule set, the listing's
// display columns and the Windows host's conversions.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavorin {

// The bytes of the sequence that byte c begins (1 to 4), or 0 for a byte that begins none (a
// continuation byte, or a lead byte no well-formed sequence has).
std::size_t utf8_lead_length(unsigned char c);

// One decoded sequence: its code point and its length in bytes, 0 when ill-formed.
struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 0;
};

// The well-formed sequence at the start of text, or length 0 when text is empty or begins none
// (a stray continuation byte, a sequence cut short, an overlong form, a code point past
// U+10FFFF). The three-byte forms of UTF-16 surrogates are well-formed only with surrogates.
Utf8Char decode_utf8(std::string_view text, bool surrogates = false);

}  // namespace tavorin
