// Volatile: a box for one thread at a time (the local state of stateful
// transducers). Its contract promises no ordering between threads, but a
// Value is two words: a read racing a write on another thread must still see
// one whole value, never half of each, so the slot is guarded by a lock as an
// atom's is. The lock is held only to copy the two words, and a volatile is
// rarely shared, so a spin lock serves: it costs one atomic exchange, where
// a mutex costs calls into the thread library on a path run per element.
#pragma once

#include <atomic>
#include <thread>

#include "vm/data/value.h"

namespace qk::vm {

class Volatile final : public Object {
 public:
  static constexpr Kind kKind = Kind::Volatile;
  explicit Volatile(Value v) : Object(Kind::Volatile, CAP_REFERENCE), value_(v) {}

  ValueType* Type() override;
  void Print(std::string& out) override;  // "#<Volatile@0x..: value>"
  Value Deref() override {
    lock();
    Value v = value_;
    busy_.clear(std::memory_order_release);
    return v;
  }
  Value Reset(Value v) {
    lock();
    value_ = v;
    busy_.clear(std::memory_order_release);
    return v;
  }

 private:
  void lock() {
    while (busy_.test_and_set(std::memory_order_acquire)) [[unlikely]]
      while (busy_.test(std::memory_order_relaxed)) std::this_thread::yield();
  }

  std::atomic_flag busy_;
  Value value_;
};

inline Volatile* NewVolatile(Value v) { return new Volatile(v); }

}  // namespace qk::vm
