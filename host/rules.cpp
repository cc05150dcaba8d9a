#include "host/rules.h"

namespace tavorin {

const Rules kDosRules = {
    "dos",
    /*fold_case=*/true,
    /*backslash_separates=*/true,
    /*drives=*/true,
    Charset::ShiftJis,
    /*columns_are_bytes=*/true,
    /*dot_names_special=*/true,
    /*output_separator=*/'\\',
    /*path_list_separator=*/';',
    /*switch_char_default=*/'/',
};

const Rules kPosixRules = {
    "posix",
    /*fold_case=*/false,
    /*backslash_separates=*/false,
    /*drives=*/false,
    Charset::Utf8,
    /*columns_are_bytes=*/false,
    /*dot_names_special=*/false,
    /*output_separator=*/'/',
    /*path_list_separator=*/':',
    /*switch_char_default=*/'-',
};

bool is_dbcs_pair(unsigned char a, unsigned char b) {
  bool lead = (a >= 0x81 && a <= 0x9F) || (a >= 0xE0 && a <= 0xFC);
  bool trail = (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
  return lead && trail;
}

bool is_dbcs_lead(unsigned char a, unsigned char b) {
  return ((a >= 0x81 && a <= 0x9F) || (a >= 0xE0 && a <= 0xFC)) && b != 0;
}

// Length of a well-formed UTF-8 sequence at the start of s, or 1 when the first byte is ill-formed.
static std::size_t utf8_length(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;   // no overlong forms
    if (b0 == 0xED) hi = 0x9F;   // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
  } else {
    return 1;
  }
  if (s.size() < need) return 1;
  if (byte(1) < lo || byte(1) > hi) return 1;
  for (std::size_t i = 2; i < need; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 1;
  return need;
}

std::size_t char_length(const Rules& rules, std::string_view s) {
  if (s.empty()) return 0;
  switch (rules.charset) {
    case Charset::ShiftJis:
      return (s.size() >= 2 && is_dbcs_pair(static_cast<unsigned char>(s[0]),
                                            static_cast<unsigned char>(s[1])))
                 ? 2
                 : 1;
    case Charset::Utf8:
      return utf8_length(s);
    case Charset::SingleByte:
      break;
  }
  return 1;
}

bool is_separator(const Rules& rules, char c) {
  return c == '/' || (c == '\\' && rules.backslash_separates);
}

}  // namespace tavorin
