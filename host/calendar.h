// Calendar arithmetic shared by the hosts: civil dates to day numbers and back (proleptic
// Gregorian, no limit of range) and broken-down times read as UTC.
#pragma once

#include <cstdint>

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

}  // namespace tavorin
