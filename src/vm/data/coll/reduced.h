// Reduced: the wrapper that tells a reduction to stop with the value inside.
#pragma once

#include "vm/data/value.h"

namespace qk::vm {

class Reduced final : public Object {
 public:
  static constexpr Kind kKind = Kind::Reduced;
  static constexpr uint32_t kCaps = CAP_REFERENCE;
  explicit Reduced(Value value) : Object(kKind, kCaps), value(value) {}

  ValueType* Type() override;
  void Print(std::string& out) override;
  // The wrapped value itself, not its unboxed form.
  HostValue Unbox() override;
  Value Deref() override { return value; }

  const Value value;
};

inline Reduced* NewReduced(Value v) { return new Reduced(v); }
inline bool IsReduced(Value v) { return v.is<Reduced>(); }

}  // namespace qk::vm
