/*
 * Carries arbitrary bytes through JSON by pairing a readable string with a base64 copy when the
 * bytes are not well-formed UTF-8. Writing goes through readable_text, whose exact flag decides
 * whether the second member is needed. Reading decodes that member and runs readable_text again to
 * check that the two agree, so both directions depend on the same replacement rule. The base64
 * pair keeps no state and works on groups of three bytes and four digits.
 */
#include "kernel/json_text.h"

#include "host/utf8.h"

namespace tavorin {

namespace {

constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of one base64 digit, or -1.
int digit_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// text with each ill-formed byte as U+FFFD; exact is cleared when there was one.
std::string readable_text(std::string_view text, bool& exact) {
  std::string readable;
  exact = true;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = decode_utf8(text.substr(i)).length;
    if (n == 0) {
      readable += "\xEF\xBF\xBD";  // U+FFFD
      exact = false;
      // Only one byte is skipped, so decoding resumes at the very next one: ED A0 80 becomes three
      // replacement characters, not one.
      ++i;
    } else {
      readable.append(text.substr(i, n));
      i += n;
    }
  }
  return readable;
}

}  // namespace

std::string base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the casts, a byte from 0x80 up would sign-extend where char is signed, and v >> 18
    // would index past the table.
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  // The one or two bytes left sit at the top of the 24 bits with zeros below: "f" (0x66) gives
  // digits 25 and 32, hence "Zg==".
  if (i < bytes.size()) {
    const bool two = i + 2 == bytes.size();
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0u);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += two ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the last two places of the last group, and a third-place '=' needs
      // another after it; elsewhere '=' reaches digit_value and is refused.
      if (c == '=' && last && k >= 2 && (k == 3 || text[i + 3] == '=')) {
        v[k] = 0;
        ++pad;
        continue;
      }
      v[k] = digit_value(c);
      if (v[k] < 0 || pad > 0) return std::nullopt;
    }
    // "Zh==" gives 25 and 33, whose low 16 bits are 0x1000, so it is refused, while "Zg==" leaves
    // them zero.
    const unsigned n = static_cast<unsigned>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    // The bits that padding leaves over must be zero: one text per byte string.
    if ((pad == 1 && (n & 0xFF)) || (pad == 2 && (n & 0xFFFF))) return std::nullopt;
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

void put_text(Json& object, std::string_view key, std::string_view text) {
  bool exact = true;
  object[std::string(key)] = readable_text(text, exact);
  if (!exact) object[std::string(key) + "_bytes"] = base64(text);
}

std::optional<std::string> get_text(const Json& object, std::string_view key) {
  const auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto bytes = object.find(std::string(key) + "_bytes");
  if (bytes == object.end()) return it->get<std::string>();
  if (!bytes->is_string()) return std::nullopt;
  std::optional<std::string> exact = from_base64(bytes->get_ref<const std::string&>());
  if (!exact) return std::nullopt;
  bool plain = true;
  // A string changed without its bytes, or the reverse, is refused here; plain is not consulted,
  // so well-formed bytes pass too.
  if (readable_text(*exact, plain) != it->get_ref<const std::string&>()) return std::nullopt;
  return exact;
}

}  // namespace tavorin
