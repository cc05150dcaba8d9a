#include "report/json.h"

#include "compare/timestamp.h"
#include "host/utf8.h"

namespace tavorin {

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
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

void put_text(Json& object, std::string_view key, std::string_view text) {
  std::string readable;
  bool exact = true;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = decode_utf8(text.substr(i)).length;
    if (n == 0) {
      readable += "\xEF\xBF\xBD";  // U+FFFD
      exact = false;
      ++i;
    } else {
      readable.append(text.substr(i, n));
      i += n;
    }
  }
  object[std::string(key)] = readable;
  if (!exact) object[std::string(key) + "_bytes"] = base64(text);
}

Json json_side(const DirEntry& entry) {
  Json side = Json::object();
  side["type"] = entry_is_directory(entry) ? "dir"
                 : entry_is_link(entry)    ? "link"
                 : entry_is_special(entry) ? "other"
                                           : "file";
  side["size"] = entry_is_directory(entry) ? 0 : entry.size;
  if (entry.time_stamp == kNoTimeStamp)
    side["time"] = nullptr;
  else
    side["time"] = entry.time_stamp;
  if (entry_is_link(entry)) put_text(side, "target", entry.target_view());
  return side;
}

std::string json_record(std::string_view path, EntryState state, const DirEntry* left,
                        const DirEntry* right, bool ascii) {
  Json record = Json::object();
  put_text(record, "path", path);
  record["state"] = std::string(state_name(state));
  record["left"] = left ? json_side(*left) : Json(nullptr);
  record["right"] = right ? json_side(*right) : Json(nullptr);
  return record.dump(-1, ' ', ascii) + '\n';
}

}  // namespace tavorin
