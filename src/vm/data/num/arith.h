// Generic arithmetic of the numeric tower with overflow detection for Ints,
// and the promoting variants that turn an Int overflow into a BigInt.
//
// Two Ints and two Floats are handled inline and allocate nothing; every
// other pair (and every failure) goes out of line. Errors are plain errors:
// "integer overflow", "divide by zero", "cannot add %s and %s" and siblings.
#pragma once

#include <cstdint>

#include "vm/data/value.h"

namespace qk::vm {

// The result of a 64-bit step: ok is false (and val 0) on overflow.
struct CheckedInt {
  int64_t val;
  bool ok;
};

inline CheckedInt checkedAddInt(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return {0, false};
  return {r, true};
}
inline CheckedInt checkedSubInt(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return {0, false};
  return {r, true};
}
// Either operand zero gives 0; the least Int times -1 overflows.
inline CheckedInt checkedMulInt(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return {0, false};
  return {r, true};
}
// Overflows only for the least Int.
inline CheckedInt negIntChecked(int64_t a) { return checkedSubInt(0, a); }

// "integer overflow", a fresh plain error.
Error* integerOverflowError();

Result numAddSlow(Value a, Value b);
Result numSubSlow(Value a, Value b);
Result numMulSlow(Value a, Value b);
Result numDivSlow(Value a, Value b);

#define QK_NUM_ARITH(Name, overflow, op, slow)                                          \
  inline Result Name(Value a, Value b) {                                                \
    if (a.isInt() && b.isInt()) [[likely]] {                                            \
      int64_t r;                                                                        \
      if (overflow(a.asInt(), b.asInt(), &r)) [[unlikely]] return integerOverflowError(); \
      return MakeInt(r);                                                                \
    }                                                                                   \
    if (a.isFloat() && b.isFloat()) return Value::MakeFloat(a.asFloat() op b.asFloat()); \
    return slow(a, b);                                                                  \
  }
// Two Ints fail with "integer overflow" when the exact result leaves 64 bits.
QK_NUM_ARITH(NumAdd, __builtin_add_overflow, +, numAddSlow)
QK_NUM_ARITH(NumSub, __builtin_sub_overflow, -, numSubSlow)
QK_NUM_ARITH(NumMul, __builtin_mul_overflow, *, numMulSlow)
#undef QK_NUM_ARITH

// Two Ints give an exact ratio (6 / 3 is 2, 1 / 2 is 1/2); doubles follow IEEE.
inline Result NumDiv(Value a, Value b) {
  if (a.isFloat() && b.isFloat()) return Value::MakeFloat(a.asFloat() / b.asFloat());
  return numDivSlow(a, b);
}

Result NumNeg(Value a);  // the least Int gives itself
Result NumAbs(Value a);  // the least Int gives itself

// Never "integer overflow": two Ints whose result leaves 64 bits give a BigInt.
Result NumAddP(Value a, Value b);
Result NumSubP(Value a, Value b);
Result NumMulP(Value a, Value b);
Result NumNegP(Value a);  // the least Int gives the BigInt 2^63

}  // namespace qk::vm
