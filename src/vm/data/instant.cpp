/*
 * Converts between millisecond UTC instants, RFC 3339 text and host time values. Text enters
 * through ParseInstant and host times through NewInstant; boxInstant picks between them for a
 * HostValue, once initInstantType has installed it. Printing, unboxing, hashing and equality then
 * work from one signed count of milliseconds. Calendar work goes through day numbers, with floor
 * division so that moments before 1970 land on the right day.
 */
#include "vm/data/instant.h"

#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/host_value.h"
#include "vm/data/types.h"

namespace qk::vm {

// Lists no fields or methods, so host code sees a plain structure. boxInstant recognises a host
// time by this object's address, not by its name.
const HostType hostTimeType{
    .fullName = "time.Time", .bareName = "Time", .kind = HostKind::Struct, .size = sizeof(HostTime)};

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Floor division and its non-negative remainder, for b > 0; no overflow for
// any a.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0); }
// With b = 86400, a = -1 gives quotient -1 and remainder 86399, the last second of the previous
// day; plain / and % would give 0 and -1.
int64_t floorMod(int64_t a, int64_t b) { return a % b + (a % b < 0 ? b : 0); }

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years start in March here, so the leap day comes last and one formula covers the month
  // lengths. January and February belong to the year before: 1970-01-01 becomes year 1969, era 4,
  // day 306 of the year and day 135080 of the era, which is 719468 in total and 0 after the shift.
  y -= m <= 2;
  int64_t era = floorDiv(y, 400);
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day;
};

Civil civilFromDays(int64_t z) {
  z += 719468;
  int64_t era = floorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// The UTC year of a moment given in seconds; no overflow for any int64.
int64_t utcYearOfSeconds(int64_t secs) { return civilFromDays(floorDiv(secs, 86400)).year; }

// Parses exactly n decimal digits at s[i..].
bool digits(std::string_view s, size_t i, size_t n, int& out) {
  if (i + n > s.size()) return false;
  out = 0;
  for (size_t k = 0; k < n; k++) {
    char c = s[i + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

Result boxInstant(ValueType* self, const HostValue& h) {
  std::string_view text;
  if (hostStringOf(h, text)) {
    if (Instant* t = ParseInstant(text)) return Value(t);
    return Errorf("invalid instant: %s", text);
  }
  if (h.k == HostValue::K::Ptr && h.type == &hostTimeType && h.ptr) {
    const auto* t = static_cast<const HostTime*>(h.ptr);
    // The year is checked in UTC, the zone the instant prints in.
    int64_t year = utcYearOfSeconds(t->unixSeconds);
    if (year < 0 || year > 9999)
      return Errorf("instant year %d is outside the RFC 3339 range 0 to 9999", year);
    return Value(NewInstant(*t));
  }
  return refuseBox(self, h);
}

}  // namespace

Instant* NewInstantFromMillis(int64_t unixMillis) { return new Instant(unixMillis); }

Instant* NewInstant(const HostTime& t) {
  // Saturate far outside any printable year instead of overflowing.
  constexpr int64_t kLimit = INT64_MAX / 1000 - 1;
  // Keeps secs * 1000 + 999 within int64. Since nanos counts forward from the second, dropping the
  // part below a millisecond moves to the earlier millisecond even before 1970: -1 s with
  // 999999999 ns becomes -1 ms.
  int64_t secs = t.unixSeconds < -kLimit ? -kLimit : t.unixSeconds > kLimit ? kLimit : t.unixSeconds;
  int32_t nanos = t.nanos < 0 ? 0 : t.nanos > 999999999 ? 999999999 : t.nanos;
  return new Instant(secs * 1000 + nanos / 1000000);
}

Instant* ParseInstant(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The size test must come before s[4]: the shortest form has 20 bytes, 19 for date and time plus
  // a Z, so the fixed indexes stay in range.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return nullptr;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59)
    return nullptr;
  size_t i = 19;
  int64_t millis = 0;
  // Missing digits count as zeros: ".5" gives 500 ms and ".0519" gives 51. A mark with no digit
  // after it is refused.
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
    if (i == start) return nullptr;
    // Only the first three digits reach the millisecond; the rest truncate.
    for (size_t k = 0; k < 3; k++) millis = millis * 10 + (start + k < i ? s[start + k] - '0' : 0);
  }
  int64_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    i++;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return nullptr;
    offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return nullptr;
  }
  if (i != s.size()) return nullptr;
  // Local time minus the offset is UTC: 00:30 at +01:00 is 23:30 on the day before.
  int64_t secs = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  // An offset can carry the moment out of the printable years.
  int64_t utcYear = utcYearOfSeconds(secs);
  if (utcYear < 0 || utcYear > 9999) return nullptr;
  return new Instant(secs * 1000 + millis);
}

std::string Instant::Val() const {
  int64_t days = floorDiv(ms, kMsPerDay);
  int64_t rem = floorMod(ms, kMsPerDay);
  Civil c = civilFromDays(days);
  int64_t secOfDay = rem / 1000;
  int frac = static_cast<int>(rem % 1000);
  std::string out = c.year < 0 ? Sprintf("-%04d", -c.year) : Sprintf("%04d", c.year);
  out += Sprintf("-%02d-%02dT%02d:%02d:%02d", c.month, c.day, static_cast<int>(secOfDay / 3600),
                 static_cast<int>(secOfDay / 60 % 60), static_cast<int>(secOfDay % 60));
  // Trailing zeros go, so 500 ms prints .5 and 50 ms prints .05. A nonzero value has a digit that
  // stops the loop.
  if (frac != 0) {
    std::string f = Sprintf("%03d", frac);
    while (f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  out += 'Z';
  return out;
}

HostTime Instant::Time() const {
  return HostTime{floorDiv(ms, 1000), static_cast<int32_t>(floorMod(ms, 1000) * 1000000), 0};
}

ValueType* Instant::Type() { return InstantType; }

void Instant::Print(std::string& out) {
  out += "#inst \"";
  out += Val();
  out += '"';
}

HostValue Instant::Unbox() {
  auto* t = static_cast<HostTime*>(gcAllocAtomic(sizeof(HostTime)));
  *t = Time();
  return HostValue::ofPtr(t, &hostTimeType);
}

// Hash and Equals both use ms alone, so equal instants hash alike.
uint32_t Instant::Hash() { return hashUint64(static_cast<uint64_t>(ms)); }
bool Instant::Equals(Value other) { return other.is<Instant>() && other.as<Instant>()->ms == ms; }

void initInstantType() { theInstantType.box = boxInstant; }

}  // namespace qk::vm
