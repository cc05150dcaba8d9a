// The JSON of the data formats, in one place: one object a line for each reported pair and each
// side's description, names in their lossless form (kernel/json_text.h). Built with
// nlohmann-json, which does every escape.
#pragma once

#include <string>
#include <string_view>

#include "compare/entries.h"
#include "kernel/json_text.h"
#include "kernel/state.h"

namespace tavorin {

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

}  // namespace tavorin
