// The JSON of the data formats, in one place: one object a line for each reported pair, each
// side's description, and the lossless form of names that are not UTF-8. Built with
// nlohmann-json, which does every escape.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "compare/entries.h"
#include "kernel/state.h"

namespace tavorin {

// Objects keep their keys in the order they are set.
using Json = nlohmann::ordered_json;

// Sets object[key] to text. Text that is not UTF-8 cannot be a JSON string as it is: object[key]
// then holds it with each ill-formed byte as U+FFFD (for reading), and object[key + "_bytes"]
// holds its exact bytes in base64 (RFC 4648, with padding).
void put_text(Json& object, std::string_view key, std::string_view text);

// One side of a pair: "type" ("file", "dir", "link" or "other"), "size" (bytes; 0 for a
// directory), "time" (seconds since 1970-01-01 UTC, null when unknown) and, for a link read as
// a link, "target" (by put_text).
Json json_side(const DirEntry& entry);

// The line of one pair, its newline included: {"path", "state", "left", "right"}, path being
// the name's path below the operands ('/' between components, by put_text), an absent side
// null. With ascii, every character past ASCII is written as a \u escape (the same JSON, safe
// on a terminal, where a C1 control character would start a sequence).
std::string json_record(std::string_view path, EntryState state, const DirEntry* left,
                        const DirEntry* right, bool ascii = false);

// The base64 form of bytes (RFC 4648, with padding).
std::string base64(std::string_view bytes);

}  // namespace tavorin
