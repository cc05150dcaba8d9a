// The four states of a compared name, as the data formats name them and --only selects them:
// on the left side only, on the right side only, on both sides and different, the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavorin {

enum class EntryState : std::uint8_t { Left, Right, Differ, Same };

// "left", "right", "differ" or "same".
std::string_view state_name(EntryState state);

// The state of a pair: which sides hold the name and whether the two are the same.
inline EntryState state_of(bool left, bool right, bool same) {
  if (!right) return EntryState::Left;
  if (!left) return EntryState::Right;
  return same ? EntryState::Same : EntryState::Differ;
}

// A set of states; all four by default.
class StateSet {
 public:
  static StateSet none() { return StateSet(0); }
  static StateSet all() { return StateSet(0x0F); }
  bool has(EntryState s) const { return (bits_ >> static_cast<int>(s)) & 1u; }
  void add(EntryState s) { bits_ = static_cast<std::uint8_t>(bits_ | (1u << static_cast<int>(s))); }
  bool operator==(const StateSet&) const = default;

 private:
  explicit StateSet(std::uint8_t bits) : bits_(bits) {}
  std::uint8_t bits_;
};

// The states of a comma-separated list of state names ("left,differ"), each named once or
// more; or the reason the list is refused (an empty list, an empty or unknown name).
struct StateList {
  StateSet states = StateSet::none();
  std::string error;
};
StateList parse_state_list(std::string_view text);

}  // namespace tavorin
