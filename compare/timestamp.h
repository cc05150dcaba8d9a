// Time stamps of directory entries: the packed DOS date and time to calendar seconds, through
// the host's local-time conversion, and when two of them count as the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "host/host.h"

namespace tavorin {

// The time stamp of an entry whose date and time the host could not convert. The listing prints
// its placeholder for it; two such entries count as having the same time.
inline constexpr std::int64_t kNoTimeStamp = std::numeric_limits<std::int64_t>::min();

// True when two time stamps count as the same: less than 2 seconds apart, so that a copy on a
// FAT volume, which keeps times in 2-second steps, equals its original whichever way the volume
// rounded. Two stamps without a time are the same; one beside a time is not.
inline bool same_time(std::int64_t a, std::int64_t b) {
  if (a == b) return true;
  if (a == kNoTimeStamp || b == kNoTimeStamp) return false;
  const std::uint64_t apart = a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                                    : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  return apart < 2;
}

// Conversions already made, by date word and hour: the calendar seconds of that hour's start.
// Direct-mapped; a slot holds the last key that landed in it.
struct TimeStampCache {
  struct Slot {
    std::uint32_t key = 0;  // date << 5 | hour, plus 1 << 21 once filled
    std::int64_t base = 0;
  };
  static constexpr std::size_t kSlots = 256;
  Slot slots[kSlots];
};

// Calendar seconds of packed DOS time t and date d, read as local time (out-of-range fields
// normalised, as a month of 0 gives December of the year before), or kNoTimeStamp when the host
// cannot convert it. The hour's start comes from the cache when it holds it.
std::int64_t time_stamp_from_packed(WalkHost& host, TimeStampCache& cache, std::uint16_t t,
                                    std::uint16_t d);

}  // namespace tavorin
