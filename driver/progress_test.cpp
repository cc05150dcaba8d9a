/*
 * Checks the two text functions behind the progress line, byte_count and progress_text, with
 * tables of inputs and exact results. No thread, terminal or clock is involved, as ProgressLine
 * itself is not built here.
 */
#include "driver/progress.h"

#include <gtest/gtest.h>

#include "report/width.h"

namespace tavorin {
namespace {

// The unit is chosen before rounding: one byte short of a MiB is just under 1024 KiB, so it stays
// in KiB and prints as 1024.0.
TEST(ByteCount, Units) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } rows[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1024 * 1024 - 1, "1024.0 KiB"},
      {12ull << 20, "12.0 MiB"},
      {(3ull << 30) + (1ull << 29), "3.5 GiB"},
      {1ull << 40, "1.0 TiB"},
      {~0ull, "16.0 EiB"},
  };
  for (const auto& row : rows) EXPECT_EQ(byte_count(row.bytes), row.text) << row.bytes;
}

// "12 entries read, in " takes 20 columns and the directory 16, so 36 fits exactly. At 35 the
// "..." costs 3 and leaves 12, which "src/lib/deep" fills.
TEST(ProgressText, CountsAndTheDirectoryCutFromItsStartToFit) {
  const struct {
    std::uint64_t entries, bytes;
    bool content;
    std::string directory;
    std::size_t columns;
    std::string text;
  } rows[] = {
      {0, 0, false, "", 0, "0 entries read"},
      {12, 0, false, "old/src", 0, "12 entries read, in old/src"},
      {12, 5 << 20, true, "old/src", 0, "12 entries read, 5.0 MiB compared, in old/src"},
      // 20 columns of counts, "...", then what fits of the directory's end
      {12, 0, false, "old/src/lib/deep", 36, "12 entries read, in old/src/lib/deep"},
      {12, 0, false, "old/src/lib/deep", 35, "12 entries read, in ...src/lib/deep"},
      {12, 0, false, "old/src/lib/deep", 30, "12 entries read, in ...ib/deep"},
      {12, 0, false, "old/src/lib/deep", 31, "12 entries read, in ...lib/deep"},
      {12, 0, false, "old", 10, "12 entries"},  // the counts alone, cut
      // control characters are shown as '?', each one column
      {1, 0, false, "a\x1b[2Jb", 0, "1 entry read, in a?[2Jb"},
      // a wide character is given up whole
      {1, 0, false, "日本日本", 22, "1 entry read, in ...本"},
  };
  for (const auto& row : rows) {
    std::size_t width = 0;
    const std::string text = progress_text(kPosixRules, row.entries, row.bytes, row.content,
                                           row.directory, row.columns, width);
    EXPECT_EQ(text, row.text) << row.directory << " in " << row.columns;
    // progress_text works the width out by adding and subtracting while it cuts; measuring the
    // finished text again catches a slip in that sum.
    EXPECT_EQ(width, display_width(kPosixRules, text)) << text;
    // 0 columns means any width, so there is no limit to hold the text to.
    if (row.columns > 0) {
      EXPECT_LE(width, row.columns) << text;
    }
  }
}

}  // namespace
}  // namespace tavorin
