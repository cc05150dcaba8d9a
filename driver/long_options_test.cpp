/*
 * Runs match_long_option, is_long_option and format_long_help over one small table that has rows
 * of every value kind used here: none, required and optional. The matching cases are data, and a
 * single loop turns each LongMatch back into text, so a new case needs just a new row. The help
 * test prints the same table, so a changed row changes its expected text too.
 */
#include "driver/long_options.h"

#include <gtest/gtest.h>

namespace tavorin {
namespace {

std::string none(Run&, std::optional<std::string_view>) { return {}; }

// "exclude" is the start of "exclude-from", so names must be compared whole: --exclude-from has to
// reach its own row and --exclude-f none.
constexpr LongOption kTable[] = {
    {"status", LongValue::None, "", "verdict", none},
    {"exclude", LongValue::Required, "PATTERN", "leave out", none},
    {"exclude-from", LongValue::Required, "FILE", "leave out more", none},
    {"color", LongValue::Optional, "WHEN", "colour", none},
};

// One element (and what follows it) as the table reads it: "name", "name=value" or the error.
struct Row {
  std::vector<std::string> argv;  // element 0 is the program
  std::string result;
  // // Element where the scan goes on: 2 after one element, 3 when the next one was taken as the
  // value.
  int next;
};

TEST(LongOptions, NamesValuesAndRefusals) {
  const Row rows[] = {
      {{"p", "--status"}, "status", 2},
      {{"p", "--status", "a"}, "status", 2},
      {{"p", "--exclude=*.o"}, "exclude=*.o", 2},
      {{"p", "--exclude="}, "exclude=", 2},
      {{"p", "--exclude=a=b"}, "exclude=a=b", 2},
      {{"p", "--exclude", "*.o", "a"}, "exclude=*.o", 3},
      {{"p", "--exclude", "--status"}, "exclude=--status", 3},  // the next element, whatever
      {{"p", "--exclude-from", "f"}, "exclude-from=f", 3},
      {{"p", "--color"}, "color", 2},
      {{"p", "--color", "always"}, "color", 2},  // an optional value is never the next element
      {{"p", "--color=never"}, "color=never", 2},
      // Errors.
      {{"p", "--exclude"}, "option '--exclude' requires an argument", 2},
      {{"p", "--status=yes"}, "option '--status' doesn't allow an argument", 2},
      {{"p", "--stat"}, "unrecognized option '--stat'", 2},  // no prefixes
      {{"p", "--exclude-f=x"}, "unrecognized option '--exclude-f'", 2},
      {{"p", "--Status"}, "unrecognized option '--Status'", 2},
      {{"p", "---status"}, "unrecognized option '---status'", 2},
      {{"p", "--=x"}, "unrecognized option '--'", 2},
  };
  for (const Row& row : rows) {
    const LongMatch m = match_long_option(kTable, row.argv, 1);
    std::string got = m.error;
    // The error stays in got only while m.option is null, so a refusal that still names an option
    // fails its row. An empty value gives "exclude=", a missing one just "color".
    if (m.option) got = std::string(m.option->name) + (m.value ? "=" + *m.value : "");
    EXPECT_EQ(got, row.result) << ::testing::PrintToString(row.argv);
    EXPECT_EQ(m.next, row.next) << ::testing::PrintToString(row.argv);
  }
}

TEST(LongOptions, WhatCountsAsALongOption) {
  EXPECT_TRUE(is_long_option("--x"));
  // Something must follow the two dashes, and a third dash is enough; the table above then refuses
  // such a name as unrecognized.
  EXPECT_TRUE(is_long_option("---"));
  EXPECT_FALSE(is_long_option("--"));
  EXPECT_FALSE(is_long_option("-x"));
  EXPECT_FALSE(is_long_option("-"));
  EXPECT_FALSE(is_long_option("x--y"));
}

TEST(LongOptions, HelpLinesShowEachValue) {
  // The descriptions line up after 24 columns: "--status" is 8 wide and gets 16 spaces.
  EXPECT_EQ(format_long_help(kTable),
            "--status                verdict\n"
            "--exclude=PATTERN       leave out\n"
            "--exclude-from=FILE     leave out more\n"
            "--color[=WHEN]          colour\n");
}

}  // namespace
}  // namespace tavorin
