// Volatile: an unsynchronised box for one thread at a time (the local state
// of stateful transducers).
#pragma once

#include "vm/value.h"

namespace qk::vm {

class Volatile final : public Object {
 public:
  static constexpr Kind kKind = Kind::Volatile;
  explicit Volatile(Value v) : Object(Kind::Volatile, CAP_REFERENCE), value_(v) {}

  ValueType* Type() override;
  void Print(std::string& out) override;  // "#<Volatile@0x..: value>"
  Value Deref() override { return value_; }
  Value Reset(Value v) {
    value_ = v;
    return v;
  }

 private:
  Value value_;
};

inline Volatile* NewVolatile(Value v) { return new Volatile(v); }

}  // namespace qk::vm
