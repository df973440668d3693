// Integer division over the numeric tower: the quotient truncated toward zero
// (quot), the remainder with the sign of the dividend (rem) and the modulus
// with the sign of the divisor (mod). Two integers never give a Ratio, and a
// BigInt never pairs with a Float.
#pragma once

#include <gmp.h>

#include "vm/data/value.h"

namespace qk::vm {

Result NumQuot(Value a, Value b);
Result NumRem(Value a, Value b);
Result NumMod(Value a, Value b);

// The rule on doubles: "divide by zero" for a zero or NaN divisor and for an
// infinite or NaN dividend.
struct FloatResult {
  double val;
  Error* err = nullptr;
};
FloatResult numQuotFloat(double x, double y);
FloatResult numRemFloat(double x, double y);
FloatResult numModFloat(double x, double y);

// Over exact rationals: the quotient truncated toward zero, and a - q*b.
void numTruncatedRatQuot(mpz_ptr q, mpq_srcptr a, mpq_srcptr b);
void numRatRem(mpq_ptr r, mpq_srcptr a, mpq_srcptr b);
// A Ratio, or a BigInt (never an Int) when the denominator is 1. Takes r over.
Value numRatRemainderValue(mpq_srcptr r);

}  // namespace qk::vm
