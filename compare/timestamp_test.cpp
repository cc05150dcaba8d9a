/*
 * Checks the cached conversion of packed DOS dates and times against fixed values and against a
 * plain conversion of the whole time. Each test builds its own fake host and an empty cache, so no
 * conversions carry over between tests. The packing helpers make the 16-bit inputs, including
 * fields no calendar has, and the recording host shows when the cache let a call through. A
 * failing host shows that a failure is not kept.
 */
#include "compare/timestamp.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/testing/fake_host.h"

namespace tavorin {
namespace {

// A fake that records every local time it is asked to convert.
class RecordingHost : public FakeHost {
 public:
  RecordingHost() : FakeHost(kDosRules) {}
  std::optional<std::int64_t> make_time(const LocalTime& local) override {
    asked.push_back(local);
    return FakeHost::make_time(local);
  }
  std::vector<LocalTime> asked;
};

// s2 counts 2-second steps, so 29 means 58 seconds. The largest fields, 31, 63 and 31, fill the
// word exactly: 63488 + 2016 + 31 = 65535.
constexpr std::uint16_t packed_time(int h, int m, int s2) { return h << 11 | m << 5 | s2; }
constexpr std::uint16_t packed_date(int y, int mo, int d) { return (y - 1980) << 9 | mo << 5 | d; }

// The conversion of the whole broken-down time, as one call would make it.
std::int64_t direct(FakeHost& host, std::uint16_t t, std::uint16_t d) {
  LocalTime local;
  local.second = (t & 0x1F) * 2;
  local.minute = (t >> 5) & 0x3F;
  local.hour = t >> 11;
  local.day = d & 0x1F;
  local.month = ((d >> 5) & 0x0F) - 1;
  local.year = (d >> 9) + 80;
  // Dereferenced unchecked, so a conversion that fails must be used up before this is called.
  return *host.make_time(local);
}

TEST(TimeStamp, KnownValues) {
  FakeHost host(kDosRules);
  TimeStampCache cache;
  // 1980-01-01 is 3652 days after the epoch: 3652 * 86400 = 315532800.
  EXPECT_EQ(time_stamp_from_packed(host, cache, 0, packed_date(1980, 1, 1)), 315532800);
  // 2003-07-01 00:00:02 UTC
  EXPECT_EQ(time_stamp_from_packed(host, cache, 1, packed_date(2003, 7, 1)), 1057017602);
  // Month 0 is December of the year before: 1979-12-01.
  EXPECT_EQ(time_stamp_from_packed(host, cache, 0, packed_date(1980, 0, 1)), 312854400);
}

TEST(TimeStamp, CachedValuesEqualDirectConversion) {
  const std::uint16_t dates[] = {packed_date(1980, 1, 1),  packed_date(1993, 3, 5),
                                 packed_date(1980, 0, 1),  packed_date(1999, 12, 0),
                                 packed_date(2000, 2, 29), packed_date(2107, 15, 31),
                                 packed_date(2024, 13, 31)};
  // Hour 31 with 63 minutes and 62 seconds adds 3842 seconds to the hour's start, so the sum must
  // carry past the hour as the host's normalising does.
  const std::uint16_t times[] = {packed_time(0, 0, 0),    packed_time(14, 3, 4),
                                 packed_time(23, 59, 29), packed_time(24, 0, 0),
                                 packed_time(31, 63, 31), packed_time(8, 0, 0)};
  FakeHost host(kDosRules);
  TimeStampCache cache;
  // Twice over, so that the second round comes from the cache.
  for (int round = 0; round < 2; ++round)
    for (std::uint16_t d : dates)
      for (std::uint16_t t : times)
        EXPECT_EQ(time_stamp_from_packed(host, cache, t, d), direct(host, t, d))
            << "round " << round << " t=" << t << " d=" << d;
}

TEST(TimeStamp, ConvertsEachHourOnceWithDaylightSavingLeftOpen) {
  RecordingHost host;
  TimeStampCache cache;
  const std::uint16_t d = packed_date(1993, 7, 14);
  time_stamp_from_packed(host, cache, packed_time(10, 20, 15), d);
  time_stamp_from_packed(host, cache, packed_time(10, 59, 1), d);
  ASSERT_EQ(host.asked.size(), 1u);
  // Refers into the vector, so it is read only before the next conversion, whose push_back may
  // move the elements.
  const LocalTime& asked = host.asked[0];
  EXPECT_EQ(asked.hour, 10);
  EXPECT_EQ(asked.minute, 0);
  EXPECT_EQ(asked.second, 0);
  EXPECT_EQ(asked.is_dst, -1);
  time_stamp_from_packed(host, cache, packed_time(11, 0, 0), d);
  EXPECT_EQ(host.asked.size(), 2u);
}

TEST(TimeStamp, KeysSharingASlotDoNotMix) {
  // Every date of a year at two hours: far more keys than slots, so slots are reused.
  FakeHost host(kDosRules);
  TimeStampCache cache;
  for (int round = 0; round < 2; ++round)
    for (int month = 1; month <= 12; ++month)
      for (int day = 1; day <= 28; ++day)
        for (int hour : {3, 17}) {
          // 12 * 28 * 2 = 672 keys for 256 slots, so a base returned without comparing the whole
          // key would show here.
          const std::uint16_t d = packed_date(2010, month, day);
          const std::uint16_t t = packed_time(hour, 7, 9);
          ASSERT_EQ(time_stamp_from_packed(host, cache, t, d), direct(host, t, d));
        }
}

TEST(TimeStamp, FailedConversionIsNoTimeStampAndNotKept) {
  FakeHost host(kDosRules);
  TimeStampCache cache;
  const std::uint16_t d = packed_date(1990, 5, 5);
  host.fail(FakeHost::Service::MakeTime);
  // This call must use up the failure, since both conversions in the next check have to succeed.
  EXPECT_EQ(time_stamp_from_packed(host, cache, 0, d), kNoTimeStamp);
  EXPECT_EQ(time_stamp_from_packed(host, cache, 0, d), direct(host, 0, d));
}

}  // namespace
}  // namespace tavorin
