// now: the current local wall-clock time as a boxed host value. The host
// time type is a handle to an instant (nanoseconds since the Unix epoch) and
// the local zone it was read in; it prints as
// "2006-01-02 15:04:05.999999999 -0700 MST" (fraction trimmed, none when
// whole) and answers Unix, UnixMilli, UnixNano, String and Sub. Sub gives the
// time elapsed since another time as a boxed duration (what the `time` macro
// prints), written in the host's duration notation: "350ns", "1.5µs",
// "1.234567ms", "2.5s", "1h2m3s", "-4ms", "0s".
#include <time.h>

#include <cstdio>
#include <string>

#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/time_text.h"
#include "vm/host/boxed.h"
#include "vm/host/host_func.h"

namespace qk::rt {

// Largest unit first; the fraction of the smallest unit shown is trimmed of
// trailing zeros. The magnitude is taken unsigned, so INT64_MIN works.
std::string durationText(int64_t nanos) {
  // v's fraction of prec digits as ".ddd" without trailing zeros; "" for 0.
  auto fraction = [](uint64_t f, int prec) -> std::string {
    if (f == 0) return "";
    std::string d(static_cast<size_t>(prec), '0');
    for (int i = prec - 1; i >= 0; i--, f /= 10) d[static_cast<size_t>(i)] = static_cast<char>('0' + f % 10);
    while (d.back() == '0') d.pop_back();
    return "." + d;
  };
  uint64_t u = nanos < 0 ? 0 - static_cast<uint64_t>(nanos) : static_cast<uint64_t>(nanos);
  if (u == 0) return "0s";
  std::string out;
  if (u < 1000000000) {
    uint64_t scale = u < 1000 ? 1 : u < 1000000 ? 1000 : 1000000;
    int prec = u < 1000 ? 0 : u < 1000000 ? 3 : 6;
    const char* unit = u < 1000 ? "ns" : u < 1000000 ? "\u00b5s" : "ms";
    out = std::to_string(u / scale) + fraction(u % scale, prec) + unit;
  } else {
    uint64_t secs = u / 1000000000, mins = secs / 60;
    out = std::to_string(secs % 60) + fraction(u % 1000000000, 9) + "s";
    if (mins > 0) {
      out = std::to_string(mins % 60) + "m" + out;
      if (mins / 60 > 0) out = std::to_string(mins / 60) + "h" + out;
    }
  }
  return nanos < 0 ? "-" + out : out;
}

namespace {

// A span of time in nanoseconds.
struct HostDuration {
  int64_t nanos;

  int64_t Nanoseconds() const { return nanos; }
  std::string_view String() const {
    std::string s = text();
    return {vm::gcStrdup(s), s.size()};
  }

  std::string text() const { return durationText(nanos); }

  static const vm::HostType* hostType() {
    static const vm::HostType t{.fullName = "time.span", .bareName = "span", .kind = vm::HostKind::Struct,
                                .size = sizeof(HostDuration)};
    return &t;
  }
  static std::span<const vm::HostMethod> methods() {
    static const vm::HostMethod ms[] = {
        vm::hostMethod<&HostDuration::Nanoseconds>("Nanoseconds"),
        vm::hostMethod<&HostDuration::String>("String"),
    };
    return ms;
  }
  static void format(std::string& out, const void* storage) {
    out += (*static_cast<const HostDuration* const*>(storage))->text();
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
  // The time elapsed from `since` to this time; saturates instead of
  // overflowing, as the host's own subtraction of times does.
  vm::HostReturn<HostDuration*> Sub(HostTime* since) const {
    if (!since) return {nullptr, errors::New("Sub expects a time, got nil")};
    auto* d = vm::gcNew<HostDuration>();
    if (__builtin_sub_overflow(unixNanos, since->unixNanos, &d->nanos))
      d->nanos = unixNanos < since->unixNanos ? INT64_MIN : INT64_MAX;
    return {d, nullptr};
  }

  static int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

  std::string text() const { return timeText(unixNanos, offsetSeconds, zone); }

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
