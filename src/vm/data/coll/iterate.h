// Iterate: a value, then a function applied to it again and again. Each step
// calls the function anew (nothing is cached); a failing call raises its
// error, since stepping has no error result.
#pragma once

#include "vm/data/value.h"

namespace qk::vm {

class Iterate final : public Object {
 public:
  static constexpr Kind kKind = Kind::Iterate;
  static constexpr uint32_t kCaps = CAP_SEQ | CAP_SEQUABLE;
  Iterate(Value f, Value state) : Object(kKind, kCaps), f(f), state(state) {}

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
  Object* Cons(Value v) override;
  Value First() override { return state; }
  Object* More() override { return Next(); }
  Object* Next() override;
  Object* Seq() override { return this; }

  const Value f;
  const Value state;
};

inline Iterate* NewIterate(Value f, Value init) { return new Iterate(f, init); }

}  // namespace qk::vm
