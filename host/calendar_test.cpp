#include "host/calendar.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>

namespace tavorin {
namespace {

// The time of day comes out right over the whole range of calendar seconds, the earliest ones
// included (whose day number times 86400 lies outside the range).
TEST(Calendar, UtcFieldsOverTheWholeRange) {
  struct Row {
    std::int64_t t;
    int hour, minute, second;
  };
  const Row rows[] = {
      {INT64_MIN, 8, 29, 52}, {INT64_MIN + 1, 8, 29, 53}, {INT64_MAX, 15, 30, 7}, {-1, 23, 59, 59},
      {0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    const LocalTime f = utc_fields(r.t);
    EXPECT_EQ(f.hour, r.hour) << r.t;
    EXPECT_EQ(f.minute, r.minute) << r.t;
    EXPECT_EQ(f.second, r.second) << r.t;
    EXPECT_TRUE(f.month >= 0 && f.month <= 11 && f.day >= 1 && f.day <= 31) << r.t;
  }
  const LocalTime epoch_eve = utc_fields(-1);
  EXPECT_EQ(epoch_eve.year, 69);
  EXPECT_EQ(epoch_eve.month, 11);
  EXPECT_EQ(epoch_eve.day, 31);
}

// A day of the month at either end of int's range is normalised, not overflowed.
TEST(Calendar, UtcSecondsOfExtremeDays) {
  LocalTime t;
  t.year = 70;
  t.day = INT_MIN;
  EXPECT_EQ(utc_seconds(t), (std::int64_t{INT_MIN} - 1) * 86400);
  t.day = INT_MAX;
  EXPECT_EQ(utc_seconds(t), (std::int64_t{INT_MAX} - 1) * 86400);
}

// Within the packing's range times are kept in 2-second steps, rounded down (from either side of
// zero); outside it, and wherever a bound is unknown, they stay whole. The packed words are
// cleared whatever they held.
TEST(TimeStamper, TwoSecondStepsWithinTheRangeOnly) {
  const std::optional<std::int64_t> none;
  struct Row {
    std::optional<std::int64_t> first, end;
    std::int64_t t, kept;
  };
  const Row rows[] = {
      {-1001, 5001, -1003, -1003}, {-1001, 5001, -1001, -1002}, {-1001, 5001, 0, 0},
      {-1001, 5001, 1001, 1000},   {-1001, 5001, 4999, 4998},   {-1001, 5001, 5001, 5001},
      {-1001, 5001, 5003, 5003},   {none, 5001, 1001, 1001},    {-1001, none, 1001, 1001},
  };
  for (const Row& r : rows) {
    FindRecord out;
    out.dos_time = 0x1234;
    out.dos_date = 0x5678;
    TimeStamper(r.first, r.end).stamp(r.t, out);
    EXPECT_TRUE(out.has_full_time) << r.t;
    EXPECT_EQ(out.full_time, r.kept) << r.t;
    EXPECT_EQ(out.dos_time, 0) << r.t;
    EXPECT_EQ(out.dos_date, 0) << r.t;
  }
}

}  // namespace
}  // namespace tavorin
