// Volatile: a box for one thread at a time (the local state of stateful
// transducers). Its contract promises no ordering between threads, but a
// Value is two words: a read racing a write on another thread must still see
// one whole value, never half of each, so the slot is guarded by a lock as an
// atom's is.
#pragma once

#include <mutex>

#include "vm/value.h"

namespace qk::vm {

class Volatile final : public Object {
 public:
  static constexpr Kind kKind = Kind::Volatile;
  explicit Volatile(Value v) : Object(Kind::Volatile, CAP_REFERENCE), value_(v) {}

  ValueType* Type() override;
  void Print(std::string& out) override;  // "#<Volatile@0x..: value>"
  Value Deref() override {
    std::lock_guard<std::mutex> g(mu_);
    return value_;
  }
  Value Reset(Value v) {
    std::lock_guard<std::mutex> g(mu_);
    value_ = v;
    return v;
  }

 private:
  std::mutex mu_;
  Value value_;
};

inline Volatile* NewVolatile(Value v) { return new Volatile(v); }

}  // namespace qk::vm
