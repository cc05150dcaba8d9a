/*
 * Turns a compared pair into one line of JSON: json_record builds the outer object and calls
 * json_side for each side present. Keys come out in the order they are assigned, and the tests
 * compare whole lines, so moving an assignment changes the format.
 */
#include "report/json.h"

#include "compare/timestamp.h"

namespace tavorin {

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
  // Indent -1 keeps the record on one line. dump throws on invalid UTF-8, so names must go in
  // through put_text.
  return record.dump(-1, ' ', ascii) + '\n';
}

}  // namespace tavorin
