// now: the current local wall-clock time as a boxed host value. The host
// time type is a handle to an instant (nanoseconds since the Unix epoch) and
// the local zone it was read in; it prints as
// "2006-01-02 15:04:05.999999999 -0700 MST" (fraction trimmed, none when
// whole) and answers Unix, UnixMilli, UnixNano, String and Sub (the
// duration from another time to this one). A duration prints in the
// compact notation "1h2m3.5s", "1.5ms", "250µs", "80ns" (the unit chosen by
// size, trailing zeros of the fraction dropped) and answers Nanoseconds,
// Milliseconds, Seconds and String.
#include <time.h>

#include <cstdio>
#include <string>

#include "rt/builtin_util.h"
#include "rt/builtins2.h"
#include "vm/boxed.h"
#include "vm/host_func.h"

namespace qk::rt {

namespace {

// The digits of v, a fraction of prec decimal places, after a point:
// nothing when v is 0, trailing zeros dropped.
std::string fractionText(uint64_t v, int prec) {
  if (v == 0) return "";
  std::string digits(static_cast<size_t>(prec), '0');
  for (int i = prec - 1; i >= 0; --i, v /= 10) digits[static_cast<size_t>(i)] = static_cast<char>('0' + v % 10);
  while (digits.back() == '0') digits.pop_back();
  return "." + digits;
}

std::string durationText(int64_t d) {
  if (d == 0) return "0s";
  const bool neg = d < 0;
  const uint64_t u = neg ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  std::string out;
  if (u < 1000) {
    out = std::to_string(u) + "ns";
  } else if (u < 1000000) {
    out = std::to_string(u / 1000) + fractionText(u % 1000, 3) + "\u00b5s";
  } else if (u < 1000000000) {
    out = std::to_string(u / 1000000) + fractionText(u % 1000000, 6) + "ms";
  } else {
    const uint64_t secs = u / 1000000000;
    out = std::to_string(secs % 60) + fractionText(u % 1000000000, 9) + "s";
    if (const uint64_t mins = secs / 60) {
      out = std::to_string(mins % 60) + "m" + out;
      if (const uint64_t hours = mins / 60) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

struct HostDuration {
  int64_t nanos;

  int64_t Nanoseconds() const { return nanos; }
  int64_t Milliseconds() const { return nanos / 1000000; }
  double Seconds() const { return static_cast<double>(nanos) / 1e9; }
  std::string_view String() const {
    std::string s = durationText(nanos);
    return {vm::gcStrdup(s), s.size()};
  }

  static const vm::HostType* hostType() {
    static const vm::HostType t{.fullName = "time.duration", .bareName = "duration", .kind = vm::HostKind::Struct,
                                .size = sizeof(HostDuration)};
    return &t;
  }
  static std::span<const vm::HostMethod> methods() {
    static const vm::HostMethod ms[] = {
        vm::hostMethod<&HostDuration::Nanoseconds>("Nanoseconds"),
        vm::hostMethod<&HostDuration::Milliseconds>("Milliseconds"),
        vm::hostMethod<&HostDuration::Seconds>("Seconds"),
        vm::hostMethod<&HostDuration::String>("String"),
    };
    return ms;
  }
  static void format(std::string& out, const void* storage) {
    out += durationText((*static_cast<const HostDuration* const*>(storage))->nanos);
  }
  static const vm::HostType* hostPtrType() {
    static const vm::HostType t{.fullName = "time.Duration", .bareName = "Duration", .kind = vm::HostKind::Pointer,
                                .size = sizeof(void*), .elem = hostType(), .methods = methods, .format = format};
    return &t;
  }
};

struct HostTime {
  int64_t unixNanos;
  int64_t offsetSeconds;  // east of UTC
  const char* zone;       // collector text

  int64_t Unix() const { return floorDiv(unixNanos, 1000000000); }
  int64_t UnixMilli() const { return floorDiv(unixNanos, 1000000); }
  int64_t UnixNano() const { return unixNanos; }
  std::string_view String() const {
    std::string s = text();
    return {vm::gcStrdup(s), s.size()};
  }

  // The time from other to this one; the difference saturates instead of
  // overflowing.
  HostDuration* Sub(HostTime* other) const {
    auto* d = vm::gcNew<HostDuration>();
    int64_t r;
    if (!other) r = 0;
    else if (__builtin_sub_overflow(unixNanos, other->unixNanos, &r))
      r = unixNanos < other->unixNanos ? INT64_MIN : INT64_MAX;
    d->nanos = r;
    return d;
  }

  static int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

  std::string text() const {
    int64_t secs = Unix();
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
    int64_t off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    std::snprintf(buf, sizeof buf, " %c%02lld%02lld %s", offsetSeconds < 0 ? '-' : '+',
                  static_cast<long long>(off / 3600), static_cast<long long>(off / 60 % 60), zone);
    out += buf;
    return out;
  }

  static const vm::HostType* hostType() {
    static const vm::HostType t{.fullName = "time.instant", .bareName = "instant", .kind = vm::HostKind::Struct,
                                .size = sizeof(HostTime)};
    return &t;
  }
  static std::span<const vm::HostMethod> methods() {
    static const vm::HostMethod ms[] = {
        vm::hostMethod<&HostTime::Unix>("Unix"),
        vm::hostMethod<&HostTime::UnixMilli>("UnixMilli"),
        vm::hostMethod<&HostTime::UnixNano>("UnixNano"),
        vm::hostMethod<&HostTime::String>("String"),
        vm::hostMethod<&HostTime::Sub>("Sub"),
    };
    return ms;
  }
  static void format(std::string& out, const void* storage) {
    out += (*static_cast<const HostTime* const*>(storage))->text();
  }
  static const vm::HostType* hostPtrType() {
    static const vm::HostType t{.fullName = "time.Time", .bareName = "Time", .kind = vm::HostKind::Pointer,
                                .size = sizeof(void*), .elem = hostType(), .methods = methods, .format = format};
    return &t;
  }
};

}  // namespace

Result now(Args) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t secs = ts.tv_sec;
  struct tm tm;
  localtime_r(&secs, &tm);
  auto* t = vm::gcNew<HostTime>();
  t->unixNanos = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  t->offsetSeconds = tm.tm_gmtoff;
  t->zone = vm::gcStrdup(tm.tm_zone ? tm.tm_zone : "UTC");
  return Value(vm::NewBoxed(vm::HostValue::ofPtr(t, HostTime::hostPtrType())));
}

}  // namespace qk::rt
