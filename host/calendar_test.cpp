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

}  // namespace
}  // namespace tavorin
