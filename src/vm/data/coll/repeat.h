// Repeat: one value a number of times, or endlessly (a negative count).
#pragma once

#include <cstdint>

#include "vm/data/value.h"

namespace qk::vm {

class Repeat final : public Object {
 public:
  static constexpr Kind kKind = Kind::Repeat;
  static constexpr uint32_t kCaps = CAP_SEQ | CAP_SEQUABLE | CAP_COUNTED;
  Repeat(Value val, int64_t i) : Object(kKind, kCaps), i(i), val(val) {}

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
  Object* Cons(Value v) override;
  Value First() override { return i == 0 ? NIL : val; }
  Object* More() override;
  Object* Next() override;
  Object* Seq() override { return this; }
  // -1 for an endless repeat.
  int64_t RawCount() override { return i; }

  const int64_t i;  // negative: endless
  const Value val;
};

// No test of the count: the repeat builtin gives EmptyList for a count below 1
// and passes -1 for an endless repeat.
inline Repeat* NewRepeat(Value val, int64_t count) { return new Repeat(val, count); }

}  // namespace qk::vm
