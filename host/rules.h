// The two rule sets a host can run the core under (DOS and POSIX), as plain data,
// and the character-stepping primitives every name scan shares.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavorin {

enum class Charset {
  ShiftJis,    // lead 0x81-0x9F/0xE0-0xFC with trail 0x40-0x7E/0x80-0xFC form one character
  Utf8,        // a well-formed multi-byte sequence is one character; an ill-formed byte stands alone
  SingleByte,  // every byte is a character
};

struct Rules {
  const char* name;             // "dos" or "posix", for diagnostics and test names
  bool fold_case;               // names ignore ASCII case and are folded to lower case where folded
  bool backslash_separates;     // '\' separates path components like '/'
  bool drives;                  // drive letters ("c:"), per-drive current directories
  Charset charset;
  bool columns_are_bytes;       // listing widths count bytes (DOS) rather than display columns
  bool dot_names_special;       // a path component starting with '.' other than "." and ".." is refused
  char output_separator;        // separator written into substituted command lines
  char path_list_separator;     // separator of the PATH list
  char switch_char_default;     // the switch character when the host has no query
};

extern const Rules kDosRules;
extern const Rules kPosixRules;

// True when the bytes a, b form one Shift-JIS character.
bool is_dbcs_pair(unsigned char a, unsigned char b);

// The weaker test of the argument and command-line scanners: a is a Shift-JIS lead byte and b,
// whatever it is, is not NUL; the two are then taken as one character.
bool is_dbcs_lead(unsigned char a, unsigned char b);

// Length in bytes (1 to 4) of the character that starts at s[0] under the rules' character set;
// 0 when s is empty. Never runs past the end of s.
std::size_t char_length(const Rules& rules, std::string_view s);

// True for '/' and, under rules that have it, '\'.
bool is_separator(const Rules& rules, char c);

// The ASCII lower-case form of c when the rules fold case; c itself otherwise.
inline char fold_char(const Rules& rules, char c) {
  return (rules.fold_case && c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
}

}  // namespace tavorin
