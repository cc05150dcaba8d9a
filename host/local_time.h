// Conversions between the host layer's LocalTime and the C library's struct tm, shared by the
// native hosts.
#pragma once

#include <ctime>

#include "host/host.h"

namespace tavorin {

// The struct tm of local; a negative is_dst lets the conversion decide.
inline std::tm to_tm(const LocalTime& local) {
  std::tm tm{};
  tm.tm_sec = local.second;
  tm.tm_min = local.minute;
  tm.tm_hour = local.hour;
  tm.tm_mday = local.day;
  tm.tm_mon = local.month;
  tm.tm_year = local.year;
  tm.tm_isdst = local.is_dst < 0 ? -1 : local.is_dst;
  return tm;
}

// The LocalTime of tm.
inline LocalTime from_tm(const std::tm& tm) {
  LocalTime t;
  t.second = tm.tm_sec;
  t.minute = tm.tm_min;
  t.hour = tm.tm_hour;
  t.day = tm.tm_mday;
  t.month = tm.tm_mon;
  t.year = tm.tm_year;
  t.is_dst = tm.tm_isdst;
  return t;
}

}  // namespace tavorin
