// Conversions between the UTF-16 of the Windows wide calls and the UTF-8 the core works in.
// A name the file system holds may carry an unpaired surrogate: it is kept as the three-byte
// form of that surrogate (the generalised UTF-8 known as WTF-8), so that every name converts
// back to exactly the units it came from and no two names merge.
#pragma once

#include <string>
#include <string_view>

namespace tavorin {

// The UTF-8 form of UTF-16 text; an unpaired surrogate becomes its own three-byte form.
std::string utf16_to_utf8(std::u16string_view text);

// The UTF-16 form of UTF-8 text, the three-byte forms of surrogates taken back as those units;
// a byte that begins no well-formed sequence becomes U+FFFD (no name the system gave holds one).
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace tavorin
