/*
 * Pins the exact bytes a StatusLine hands back while it is drawn, redrawn, cleared and closed;
 * each test carries one object through its steps, so an expectation depends on those before it.
 */
#include "host/status_line.h"

#include <gtest/gtest.h>

namespace tavorin {
namespace {

TEST(StatusLine, DrawnInPlaceAndClearedOverItsWidestText) {
  StatusLine line;
  EXPECT_EQ(line.clear(), "") << "nothing shown, nothing to clear";
  EXPECT_EQ(line.show("12 entries", 10), "\r12 entries");
  // Nine columns over ten: one blank is added, and the width to clear stays 10.
  EXPECT_EQ(line.show("3 entries", 9), "\r3 entries ") << "a blank over the longer text's end";
  EXPECT_EQ(line.show("1234 entries", 12), "\r1234 entries");
  EXPECT_EQ(line.clear(), "\r" + std::string(12, ' ') + "\r");
  EXPECT_EQ(line.clear(), "");
  EXPECT_EQ(line.show("x", 1), "\rx") << "the width starts again after a clear";
  EXPECT_EQ(line.clear(), "\r \r");
}

TEST(StatusLine, NotDrawnInsideAnOutputLineNorWhileAProgramRuns) {
  StatusLine line;
  // The last byte decides: the line feed after header does not count, as partial leaves the cursor
  // inside a line.
  line.output_written("header\npartial");
  EXPECT_EQ(line.show("5 entries", 9), "") << "standard output is in the middle of a line";
  line.output_written("rest of it\n");
  EXPECT_EQ(line.show("5 entries", 9), "\r5 entries");
  line.output_written("");
  EXPECT_EQ(line.show("6 entries", 9), "\r6 entries") << "an empty write changes nothing";

  EXPECT_EQ(line.begin_program(), "\r" + std::string(9, ' ') + "\r");
  EXPECT_EQ(line.show("7 entries", 9), "") << "the program has the terminal";
  line.end_program();
  EXPECT_EQ(line.show("7 entries", 9), "\r7 entries");

  EXPECT_EQ(line.close(), "\r" + std::string(9, ' ') + "\r");
  EXPECT_EQ(line.show("8 entries", 9), "") << "closed for good";
  EXPECT_EQ(line.clear(), "");
}

}  // namespace
}  // namespace tavorin
