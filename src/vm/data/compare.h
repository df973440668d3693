// The total order of values and the comparator type of sorted collections.
#pragma once

#include <cstdint>

#include "vm/data/value.h"

namespace qk::vm {

// The outcome of one comparison: only the sign of cmp counts (negative: a
// sorts first; zero: the same position; positive: after). With an error the
// two values cannot be ordered and cmp is 0.
struct CompareResult {
  int64_t cmp = 0;
  Error* err = nullptr;
};

// The default order: nil first, numbers by value across the numeric tower,
// same-kind scalars, vectors and map entries element by element; every other
// pair fails with "cannot compare %s and %s".
CompareResult DefaultCompare(Value a, Value b);

// A comparator: a host function of two values, with a context value for
// comparators that close over something (a language function). A comparator
// without a function is DefaultCompare. Trivially copyable, so it can live
// inside collector objects; the context is traced like any other field.
struct Comparator {
  using Fn = CompareResult (*)(Value ctx, Value a, Value b);
  Fn fn = nullptr;
  Value ctx;

  bool isDefault() const { return fn == nullptr; }
  CompareResult operator()(Value a, Value b) const { return fn ? fn(ctx, a, b) : DefaultCompare(a, b); }
};

// Keyword and symbol order: namespace parts first, then names, byte-wise;
// each part a String value or NIL (which sorts as the empty text). -1, 0, 1.
int compareNamed(Value aNs, Value aName, Value bNs, Value bName);

// The sequence of a value for element-wise comparison: Seq() of a Sequable,
// the value itself when it is a Seq, else no seq (nullptr).
Object* seqFrom(Value v);

}  // namespace qk::vm
