// Times as text in the host's default layout,
// "2006-01-02 15:04:05.999999999 -0700 MST": the fraction of a second trimmed
// of trailing zeros (left out when whole), the zone as an offset and its
// abbreviation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qk::rt {

// The instant (nanoseconds since the Unix epoch) in the zone given by its
// offset east of UTC and its abbreviation.
std::string timeText(int64_t unixNanos, int64_t offsetSeconds, std::string_view zone);

// The instant in the local time zone in force at that instant.
std::string localTimeText(int64_t unixNanos);

}  // namespace qk::rt
