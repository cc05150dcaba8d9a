// Time stamps of directory entries: the packed DOS date and time to calendar seconds, through
// the host's local-time conversion.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace tavorin {

// Calendar seconds of packed DOS time t and date d, read as local time (out-of-range fields
// normalised, as a month of 0 gives December of the year before).
std::int64_t time_stamp_from_packed(Host& host, std::uint16_t t, std::uint16_t d);

}  // namespace tavorin
