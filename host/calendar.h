// Calendar arithmetic shared by the hosts: civil dates to day numbers and back (proleptic
// Gregorian, no limit of range), broken-down times read as UTC, and modification times as the
// packed DOS form keeps them.
#pragma once

#include <cstdint>
#include <optional>

#include "host/host.h"

namespace tavorin {

// a / b rounded towards minus infinity (b > 0).
std::int64_t floor_div(std::int64_t a, std::int64_t b);

// Days from 1970-01-01 to the civil date y-m-d (month 1-12, day 1-31).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);

// The civil date of a day number counted from 1970-01-01.
void civil_from_days(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d);

// Calendar seconds of the fields of t read as UTC, out-of-range fields normalised as mktime
// normalises them (a month of 12 is January of the next year, a day of 0 the last of the month
// before); is_dst is not looked at.
std::int64_t utc_seconds(const LocalTime& t);

// The UTC fields of calendar seconds t; is_dst is 0.
LocalTime utc_fields(std::int64_t t);

// Modification times as the packed DOS form keeps them: in 2-second steps where the local year
// lies within 1980-2107, so that a copy on a FAT volume compares equal to its original, and
// whole outside it. Local offsets are whole minutes, so rounding the calendar seconds down to
// an even number rounds the local seconds alike; the two bounds are converted once, by the host.
class TimeStamper {
 public:
  // The local times that bound the packing: its first instant, and the first past its end.
  static constexpr LocalTime kFirst{0, 0, 0, 1, 0, 80, -1};
  static constexpr LocalTime kEnd{0, 0, 0, 1, 0, 208, -1};

  // first and end: kFirst and kEnd as calendar seconds in the host's zone; where either is
  // unknown (nullopt), every time stays whole.
  TimeStamper(std::optional<std::int64_t> first, std::optional<std::int64_t> end)
      : first_(first), end_(end) {}

  // Fills out's time with the calendar seconds that the entry's modification time t stands
  // for, the packed words cleared.
  void stamp(std::int64_t t, FindRecord& out) const;

 private:
  std::optional<std::int64_t> first_, end_;
};

}  // namespace tavorin
