// Numeric comparison, equality and conversion across the numeric tower.
// Int against Int and Float against Float are decided inline without
// allocating; every other pair goes out of line.
#pragma once

#include <cstdint>

#include "vm/data/value.h"

namespace qk::vm {

// A host boolean and an error; beside an error the boolean is false.
struct [[nodiscard]] BoolResult {
  bool val;
  Error* err = nullptr;
};

// A conversion's result: the number and whether there was one.
template <class T>
struct Converted {
  T val;
  bool ok;
};

bool numLtSlow(Value a, Value b, Error*& err);
bool numLeSlow(Value a, Value b, Error*& err);
bool numGtSlow(Value a, Value b, Error*& err);
bool numGeSlow(Value a, Value b, Error*& err);
bool numEqSlow(Value a, Value b);

#define QK_NUM_ORDER(Name, slow, op)                                       \
  inline BoolResult Name(Value a, Value b) {                               \
    if (a.isInt() && b.isInt()) [[likely]] return {a.asInt() op b.asInt()}; \
    if (a.isFloat() && b.isFloat()) return {a.asFloat() op b.asFloat()};   \
    BoolResult r{false};                                                   \
    r.val = slow(a, b, r.err);                                             \
    return r;                                                              \
  }
// a < b, a <= b, a > b, a >= b. The only error is "cannot compare %s and %s".
QK_NUM_ORDER(NumLt, numLtSlow, <)
QK_NUM_ORDER(NumLe, numLeSlow, <=)
QK_NUM_ORDER(NumGt, numGtSlow, >)
QK_NUM_ORDER(NumGe, numGeSlow, >=)
#undef QK_NUM_ORDER

// The strict numeric equality of = and of key equivalence: 1 and 1N equal,
// 1 and 1.0 not, and numbers of different categories never.
inline bool NumEq(Value a, Value b) {
  if (a.isInt() && b.isInt()) return a.asInt() == b.asInt();
  if (a.isAnyFloat() && b.isAnyFloat()) return a.asFloat() == b.asFloat();
  return numEqSlow(a, b);
}

// The cross-kind equivalence of == (1 == 1.0, 1/2 == 0.5); never fails.
bool NumEquivalent(Value a, Value b);

// Three-way order of the pairs the ordering tests do not decide directly
// (Ratio or BigDecimal on either side).
struct Cmp3 {
  enum Status : uint8_t { Ok, Unordered, Unsupported };
  int val;        // negative, zero or positive when Ok
  Status status;  // Unordered: a BigDecimal against NaN
};
Cmp3 numCmpFallback(Value a, Value b);

// Any number as a double (nearest, ties to even; an infinity beyond range).
Converted<double> ToFloat(Value v);
// An integer: itself, booleans 1 and 0, a BigInt in range, or a double-like
// value through intFromFloat64.
Converted<int64_t> ToInt(Value v);
// Saturating: NaN gives 0, and values beyond the Int range its bounds.
int64_t intFromFloat64(double d);

}  // namespace qk::vm
