/*
 * Writes bytes as hexadecimal, high half first, through unsigned char since a negative char would
 * index outside the table.
 */
#include "host/digest.h"

namespace tavorin {

std::string hex_text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

}  // namespace tavorin
