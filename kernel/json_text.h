// Text in JSON without loss: a name that is not UTF-8 cannot be a JSON string as it is, so it is
// written readable beside its exact bytes in base64, and read back byte for byte. Shared by
// every format that writes names (the data formats, the manifest); built with nlohmann-json.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavorin {

// Objects keep their keys in the order they are set.
using Json = nlohmann::ordered_json;

// Sets object[key] to text. Text that is not UTF-8 cannot be a JSON string as it is: object[key]
// then holds it with each ill-formed byte as U+FFFD (for reading), and object[key + "_bytes"]
// holds its exact bytes in base64 (RFC 4648, with padding).
void put_text(Json& object, std::string_view key, std::string_view text);

// The text put_text wrote at key in object: the bytes of key + "_bytes" where it is present,
// else the string at key. nullopt when key is missing, or either is not a string, or the bytes
// are not base64 or do not read as the string at key does.
std::optional<std::string> get_text(const Json& object, std::string_view key);

// The base64 form of bytes (RFC 4648, with padding).
std::string base64(std::string_view bytes);

// The bytes of a base64 text (RFC 4648, padded); nullopt when it is not one.
std::optional<std::string> from_base64(std::string_view text);

}  // namespace tavorin
