// UTF-8 decoding, once for every user: the character steps of the UTF-8 rule set, the listing's
// display columns and the Windows host's conversions. Inline: name matching steps through every
// character with it.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavorin {

// The bytes of the sequence that byte c begins (1 to 4), or 0 for a byte that begins none (a
// continuation byte, or a lead byte no well-formed sequence has).
inline std::size_t utf8_lead_length(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// One decoded sequence: its code point and its length in bytes, 0 when ill-formed.
struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 0;
};

// The well-formed sequence at the start of text, or length 0 when text is empty or begins none
// (a stray continuation byte, a sequence cut short, an overlong form, a code point past
// U+10FFFF). The three-byte forms of UTF-16 surrogates are well-formed only with surrogates.
inline Utf8Char decode_utf8(std::string_view text, bool surrogates = false) {
  if (text.empty()) return {};
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  const std::size_t need = utf8_lead_length(b0);
  if (need == 1) return {b0, 1};
  if (need == 0 || text.size() < need) return {};
  unsigned char lo = 0x80, hi = 0xBF;  // the range the second byte must lie in
  if (b0 == 0xE0) lo = 0xA0;           // no overlong forms
  if (b0 == 0xED && !surrogates) hi = 0x9F;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  if (byte(1) < lo || byte(1) > hi) return {};
  for (std::size_t i = 2; i < need; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return {};
  char32_t code = b0 & (0x7F >> need);
  for (std::size_t i = 1; i < need; ++i) code = (code << 6) | (byte(i) & 0x3F);
  return {code, need};
}

}  // namespace tavorin
