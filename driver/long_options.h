// Long options: GNU-style "--name", "--name=value" and, for an option that requires a value,
// "--name value", read beside the letter scanner from a table with one row per option.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/run.h"

namespace tavorin {

// Whether an option takes a value.
enum class LongValue {
  None,      // "--name" only
  Required,  // "--name=value", or "--name" and the next element, whatever it begins with
  Optional,  // "--name" or "--name=value"; the next element is never taken
};

// Acts on an option for the run: value is what followed '=' (or the next element), nullopt
// when none was given. Returns an empty text, or the reason the value is refused.
using LongHandler = std::string (*)(Run& run, std::optional<std::string_view> value);

// One row of the table: the name without its leading "--", what value it takes, the value's
// name and one line of help for --help, and what it does.
struct LongOption {
  std::string_view name;
  LongValue value;
  std::string_view value_name;  // "PATTERN"; empty for LongValue::None
  std::string_view help;
  LongHandler handler;
};

// True when element is a long option: "--" followed by at least one character.
bool is_long_option(std::string_view element);

// What the long option at argv[index] names: the row and its value, or the diagnostic text
// (without prefix) when the name is unknown or the value is missing or not allowed. Names
// match exactly, never by a prefix. next is the index of the element after what it took.
struct LongMatch {
  const LongOption* option = nullptr;  // null when error is set
  std::optional<std::string> value;
  std::string error;
  int next = 0;
};
LongMatch match_long_option(std::span<const LongOption> table, const std::vector<std::string>& argv,
                            int index);

// The help lines of the table, one per row: "--name=VALUE", padded, then the help text.
std::string format_long_help(std::span<const LongOption> table);

}  // namespace tavorin
