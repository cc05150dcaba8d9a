/*
 * Splits one long option into name and value, looks the name up in the caller's table, and formats
 * that same table as help. Matching drops the first two characters without looking at them, so
 * is_long_option must have accepted the element first. No state is kept between calls.
 */
#include "driver/long_options.h"

namespace tavorin {

bool is_long_option(std::string_view element) {
  return element.size() > 2 && element.starts_with("--");
}

LongMatch match_long_option(std::span<const LongOption> table, const std::vector<std::string>& argv,
                            int index) {
  LongMatch match;
  match.next = index + 1;
  const std::string_view element = argv[static_cast<std::size_t>(index)];
  const std::string_view body = element.substr(2);
  const std::size_t equals = body.find('=');
  // Without '=', equals is npos and the name is the whole body.
  const std::string_view name = body.substr(0, equals);
  const LongOption* found = nullptr;
  // If names repeat, the last row wins.
  for (const LongOption& row : table)
    if (row.name == name) found = &row;
  if (!found) {
    match.error = "unrecognized option '--" + std::string(name) + "'";
    return match;
  }
  if (equals != std::string_view::npos) {
    if (found->value == LongValue::None) {
      match.error = "option '--" + std::string(name) + "' doesn't allow an argument";
      return match;
    }
    // "--name=" yields an empty string, not nullopt.
    match.value = std::string(body.substr(equals + 1));
  } else if (found->value == LongValue::Required) {
    if (static_cast<std::size_t>(match.next) >= argv.size()) {
      match.error = "option '--" + std::string(name) + "' requires an argument";
      return match;
    }
    // With index 3, this takes argv[4] and leaves next at 5.
    match.value = argv[static_cast<std::size_t>(match.next++)];
  }
  match.option = found;
  return match;
}

std::string format_long_help(std::span<const LongOption> table) {
  constexpr std::size_t kColumns = 24;
  std::string text;
  for (const LongOption& row : table) {
    std::string left = "--" + std::string(row.name);
    if (row.value == LongValue::Required) left += "=" + std::string(row.value_name);
    if (row.value == LongValue::Optional) left += "[=" + std::string(row.value_name) + "]";
    // Added before padding, so a left part of 24 or more characters still stays separated from its
    // help.
    left += ' ';
    if (left.size() < kColumns) left.resize(kColumns, ' ');
    text += left;
    text += row.help;
    text += '\n';
  }
  return text;
}

}  // namespace tavorin
