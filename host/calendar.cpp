/*
 * Converts between civil dates, day numbers and seconds in integer arithmetic alone. Both date
 * conversions count years from March, which puts a leap day at the very end of its year, and work
 * in 400-year eras of 146097 days. utc_seconds and utc_fields build on them, with floor_div
 * keeping the steps right for times before 1970.
 */
#include "host/calendar.h"

namespace tavorin {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Division truncates towards zero, so one is taken off when a remainder is left and the signs
  // differ: -1 / 86400 gives 0, corrected to -1.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: 1 April has month index 1, so (153 + 2) / 5 + 1 - 1 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

std::int64_t utc_seconds(const LocalTime& t) {
  const std::int64_t month_index = t.month;
  const std::int64_t year = 1900 + static_cast<std::int64_t>(t.year) + floor_div(month_index, 12);
  // Brings the month into 0-11: -1 becomes 11, with the year above one less.
  const std::int64_t month = month_index - floor_div(month_index, 12) * 12;
  const std::int64_t days =
      days_from_civil(year, static_cast<unsigned>(month + 1), 1) + (std::int64_t{t.day} - 1);
  return days * 86400 + static_cast<std::int64_t>(t.hour) * 3600 +
         static_cast<std::int64_t>(t.minute) * 60 + t.second;
}

LocalTime utc_fields(std::int64_t t) {
  const std::int64_t days = floor_div(t, 86400);
  // The remainder taken directly: days * 86400 leaves the range for the earliest seconds.
  const std::int64_t rest = t % 86400 + (t % 86400 < 0 ? 86400 : 0);
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  LocalTime out;
  out.year = static_cast<int>(y - 1900);
  out.month = static_cast<int>(m - 1);
  out.day = static_cast<int>(d);
  out.hour = static_cast<int>(rest / 3600);
  out.minute = static_cast<int>(rest / 60 % 60);
  out.second = static_cast<int>(rest % 60);
  out.is_dst = 0;
  return out;
}

}  // namespace tavorin
