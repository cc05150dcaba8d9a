/*
 * Turns states into their names and parses comma-separated lists of those names, both through one
 * table.
 */
#include "kernel/state.h"

namespace tavorin {

namespace {

// Indexed by the value of EntryState, so the order must match the enumerators.
constexpr std::string_view kNames[] = {"left", "right", "differ", "same"};

}  // namespace

std::string_view state_name(EntryState state) { return kNames[static_cast<int>(state)]; }

StateList parse_state_list(std::string_view text) {
  StateList list;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma the count is huge and substr stops at the end of text.
    const std::string_view name = text.substr(start, comma - start);
    bool known = false;
    for (int s = 0; s < 4; ++s) {
      if (name == kNames[s]) {
        list.states.add(static_cast<EntryState>(s));
        known = true;
      }
    }
    if (!known) {
      list.error = name.empty() ? "an empty state in '" + std::string(text) + "'"
                                : "unknown state '" + std::string(name) + "'";
      list.error += " (the states are left, right, differ and same)";
      return list;
    }
    // Tested only after the name is checked, so "left," goes round again and is refused for its
    // empty last name.
    if (comma == std::string_view::npos) return list;
    start = comma + 1;
  }
}

}  // namespace tavorin
