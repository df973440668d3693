// The total order of values: the default comparator of sorted collections
// and of the language's compare and sort. nil sorts first, numbers by value
// across every numeric kind, the other scalar kinds within themselves,
// vectors and map entries element by element; any other pair cannot be
// ordered and gives "cannot compare %s and %s".
#pragma once

#include "vm/value.h"

namespace qk::vm {

// A three-way answer: only the sign of val counts. Beside an error it is 0.
struct [[nodiscard]] CmpResult {
  int val;
  Error* err = nullptr;
};

CmpResult DefaultCompare(Value a, Value b);

// A comparator: a function of two values with a context value of its own (a
// language function wrapped as a comparator keeps it there). The
// default-constructed comparator is DefaultCompare.
struct Comparator {
  using Fn = CmpResult (*)(Value ctx, Value a, Value b);
  Fn fn = nullptr;
  Value ctx;

  bool isDefault() const { return fn == nullptr; }
  CmpResult operator()(Value a, Value b) const { return fn ? fn(ctx, a, b) : DefaultCompare(a, b); }
};

// Keyword and symbol order: namespace parts first, then names, byte-wise;
// each part a String value or NIL (which sorts as the empty text).
int compareNamed(Value aNs, Value aName, Value bNs, Value bName);

// The sequence of a value for element-wise comparison: Seq() of a Sequable,
// the value itself when it is a Seq, else no seq (nullptr).
Object* seqFrom(Value v);

}  // namespace qk::vm
