/*
 * Turns a nanosecond instant into text by shifting whole seconds by the zone offset and letting
 * gmtime_r split the result, so the local variant only has to find the offset and abbreviation.
 */
#include "rt/time_text.h"

#include <time.h>

#include <cstdio>

namespace qk::rt {

namespace {

// C++ division truncates toward zero, so an inexact negative quotient is lowered by one: -1 ns
// gives second -1 and fraction 999999999, never a negative fraction.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

std::string timeText(int64_t unixNanos, int64_t offsetSeconds, std::string_view zone) {
  int64_t secs = floorDiv(unixNanos, 1000000000);
  int64_t frac = unixNanos - secs * 1000000000;
  time_t local = static_cast<time_t>(secs + offsetSeconds);
  struct tm tm;
  gmtime_r(&local, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (frac) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(frac));
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  // The sign is printed apart, so hours and minutes come from the magnitude: -12600 gives "-0330".
  int64_t off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  std::snprintf(buf, sizeof buf, " %c%02lld%02lld ", offsetSeconds < 0 ? '-' : '+', static_cast<long long>(off / 3600),
                static_cast<long long>(off / 60 % 60));
  out += buf;
  out += zone;
  return out;
}

std::string localTimeText(int64_t unixNanos) {
  time_t secs = static_cast<time_t>(floorDiv(unixNanos, 1000000000));
  struct tm tm;
  localtime_r(&secs, &tm);
  return timeText(unixNanos, tm.tm_gmtoff, tm.tm_zone ? tm.tm_zone : "UTC");
}

}  // namespace qk::rt
