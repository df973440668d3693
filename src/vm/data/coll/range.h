// Range: a finite arithmetic progression of Ints; InfiniteRange: an endless
// one. Bounds arithmetic never wraps: a step past the Int limits ends a
// finite range and fails an endless one with "integer overflow".
#pragma once

#include <cstdint>

#include "vm/data/value.h"

namespace qk::vm {

// Never empty, step never 0 (NewRange gives EmptyList instead).
class Range final : public Object {
 public:
  static constexpr Kind kKind = Kind::Range;
  static constexpr uint32_t kCaps = CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_LOOKUP;
  Range(int64_t start, int64_t end, int64_t step) : Object(kKind, kCaps), start(start), end(end), step(step) {}

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
  Object* Cons(Value v) override;
  Value First() override { return MakeInt(start); }
  Object* More() override;
  Object* Next() override;
  Object* Seq() override { return this; }
  Value Conj(Value v) override { return Cons(v); }
  // Saturates at the largest Int for a range with more elements than that.
  int64_t RawCount() override;
  Value Empty() override;
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override;

  const int64_t start, end, step;
};

// The range from start while below end (step > 0) or above it (step < 0);
// EmptyList for a zero step or no elements.
Object* NewRange(int64_t start, int64_t end, int64_t step);

class InfiniteRange final : public Object {
 public:
  static constexpr Kind kKind = Kind::InfiniteRange;
  static constexpr uint32_t kCaps = CAP_SEQ | CAP_SEQUABLE;
  InfiniteRange(int64_t start, int64_t step) : Object(kKind, kCaps), start(start), step(step) {}

  ValueType* Type() override;
  void Print(std::string& out) override { out += "(range ...)"; }
  HostValue Unbox() override;
  Object* Cons(Value v) override;
  Value First() override { return MakeInt(start); }
  Object* More() override { return Next(); }
  // Raises "integer overflow" past the Int limits.
  Object* Next() override;
  Object* Seq() override { return this; }

  const int64_t start, step;
};

inline InfiniteRange* NewInfiniteRange(int64_t start, int64_t step) { return new InfiniteRange(start, step); }

}  // namespace qk::vm
