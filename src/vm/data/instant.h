// Instant: a point in time in UTC at millisecond precision, printed as
// #inst "..." with RFC 3339 text. Every accepted instant has a UTC year from
// 0 through 9999, so its printed form always reads back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vm/data/host_type.h"
#include "vm/data/value.h"

namespace qk::vm {

// A host time value: a moment and the offset of the zone it is expressed in.
// Instants unbox to one in UTC (HostValue::Ptr to its storage, with
// hostTimeType).
struct HostTime {
  int64_t unixSeconds;    // seconds since 1970-01-01T00:00:00Z
  int32_t nanos;          // 0 .. 999999999
  int32_t offsetSeconds;  // east of UTC
};
extern const HostType hostTimeType;

class Instant final : public Object {
 public:
  static constexpr Kind kKind = Kind::Instant;
  static constexpr uint32_t kCaps = CAP_HASHABLE | CAP_EQUALS;
  explicit Instant(int64_t unixMillis) : Object(Kind::Instant, kCaps), ms(unixMillis) {}

  // The RFC 3339 text alone.
  std::string Val() const;
  // The host time value, in UTC.
  HostTime Time() const;
  int64_t UnixMilli() const { return ms; }

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
  uint32_t Hash() override;
  bool Equals(Value other) override;

  const int64_t ms;  // milliseconds since the epoch, negative before it
};

// The instant of a host time, truncated to the whole millisecond at or
// before it.
Instant* NewInstant(const HostTime& t);
Instant* NewInstantFromMillis(int64_t unixMillis);
// An RFC 3339 date-time (upper-case T and Z, optional fraction after "." or
// ",", zone Z or +hh:mm/-hh:mm) whose UTC year lies in 0..9999; null when
// the text is not one.
Instant* ParseInstant(std::string_view text);

// Sets InstantType's Box (called by the value start-up).
void initInstantType();

}  // namespace qk::vm
