/*
 * Checks the parsing of state lists, both accepted and refused, and the choice of a pair's state
 * from its sides and sameness.
 */
#include "kernel/state.h"

#include <gtest/gtest.h>

namespace tavorin {
namespace {

// One list per row: the states it selects, as their initials in order (l, r, d, s), or the
// start of the reason it is refused.
TEST(ParseStateList, Rows) {
  // A leading '!' marks a list that must be refused.
  const std::pair<const char*, const char*> rows[] = {
      {"left", "l"},
      {"right", "r"},
      {"differ", "d"},
      {"same", "s"},
      {"left,right,differ,same", "lrds"},
      {"same,left", "ls"},
      {"left,left", "l"},
      {"", "!an empty state in ''"},
      {"left,", "!an empty state in 'left,'"},
      {",left", "!an empty state in ',left'"},
      {"left,,right", "!an empty state in 'left,,right'"},
      {"Left", "!unknown state 'Left'"},
      {"differs", "!unknown state 'differs'"},
      {"left right", "!unknown state 'left right'"},
  };
  for (const auto& [text, want] : rows) {
    const StateList list = parse_state_list(text);
    std::string got;
    if (!list.error.empty()) {
      got = "!" + list.error;
      // The hint is looked for before the message is cut, since the cut removes it.
      EXPECT_NE(got.find("(the states are left, right, differ and same)"), std::string::npos);
      // Cut to the length of want, so a row gives only the beginning of the reason.
      got = got.substr(0, std::string(want).size());
    } else {
      // Asking in a fixed order makes the result independent of the order in the list: "same,left"
      // gives "ls".
      for (EntryState s :
           {EntryState::Left, EntryState::Right, EntryState::Differ, EntryState::Same})
        if (list.states.has(s)) got += state_name(s)[0];
    }
    EXPECT_EQ(got, want) << text;
  }
}

TEST(StateOf, SidesAndSameness) {
  EXPECT_EQ(state_of(true, false, false), EntryState::Left);
  EXPECT_EQ(state_of(false, true, false), EntryState::Right);
  EXPECT_EQ(state_of(true, true, false), EntryState::Differ);
  EXPECT_EQ(state_of(true, true, true), EntryState::Same);
}

}  // namespace
}  // namespace tavorin
