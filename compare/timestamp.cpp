#include "compare/timestamp.h"

namespace tavorin {

// The broken-down local time of the start of the given hour of packed date d. Whether daylight
// saving applies is left to the conversion: a fixed "no" would put summer times an hour off.
static LocalTime hour_start(std::uint16_t d, int hour) {
  LocalTime local;
  local.second = 0;
  local.minute = 0;
  local.hour = hour;
  local.day = d & 0x1F;
  local.month = ((d >> 5) & 0x0F) - 1;
  local.year = (d >> 9) + 80;
  local.is_dst = -1;
  return local;
}

// Slot of a key: a multiplicative hash, so that neighbouring dates and hours spread out.
static std::size_t slot_of(std::uint32_t key) {
  return ((key * 2654435761u) >> 24) & (TimeStampCache::kSlots - 1);
}

std::int64_t time_stamp_from_packed(WalkHost& host, TimeStampCache& cache, std::uint16_t t,
                                    std::uint16_t d) {
  const int seconds = (t & 0x1F) * 2;
  const int minutes = (t >> 5) & 0x3F;
  const int hours = t >> 11;
  // Minutes (up to 63) and seconds (up to 62) are added to the hour's start, as the
  // conversion would normalise them; only the hour's start needs the slow conversion.
  const std::uint32_t key =
      (1u << 21) | static_cast<std::uint32_t>(d) << 5 | static_cast<std::uint32_t>(hours);
  TimeStampCache::Slot& slot = cache.slots[slot_of(key)];
  if (slot.key != key) {
    std::optional<std::int64_t> base = host.make_time(hour_start(d, hours));
    if (!base) return kNoTimeStamp;  // not cached: the host may succeed another time
    slot.key = key;
    slot.base = *base;
  }
  return slot.base + minutes * 60 + seconds;
}

}  // namespace tavorin
