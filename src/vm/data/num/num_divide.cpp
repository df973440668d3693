/*
 * Divides numbers of mixed kinds, giving a quotient, remainder or modulus. The public calls settle
 * two Ints at once and send other pairs to divide, which widens Float32 and picks the rule for
 * doubles, big integers, rationals or decimals. An Op value travels along to select both the
 * result and the error text. The modulus is the remainder, plus the divisor when the remainder is
 * nonzero and their signs differ.
 */
#include "vm/data/num/num_divide.h"

#include <cmath>

#include "vm/data/num/num_compare.h"
#include "vm/data/num/number.h"
#include "vm/data/types.h"

namespace qk::vm {

namespace {

// An infinite y passes, so both callers settle that case themselves.
bool badDividend(double x, double y) { return y == 0 || std::isnan(y) || std::isinf(x) || std::isnan(x); }

}  // namespace

FloatResult numQuotFloat(double x, double y) {
  if (badDividend(x, y)) return {0, divideByZeroError()};
  // +0 for either sign of x, where std::trunc(-5 / infinity) would give -0.
  if (std::isinf(y)) return {0.0};
  return {std::trunc(x / y)};
}

FloatResult numRemFloat(double x, double y) {
  if (badDividend(x, y)) return {0, divideByZeroError()};
  // std::fmod would return x here; this rule answers NaN, which numModFloat passes on.
  if (std::isinf(y)) return {std::nan("")};
  return {std::fmod(x, y)};
}

FloatResult numModFloat(double x, double y) {
  FloatResult r = numRemFloat(x, y);
  if (r.err || std::isnan(r.val)) return r;
  // -7 mod 3 has remainder -1 and becomes 2; 7 mod -3 has remainder 1 and becomes -2.
  if (r.val != 0 && (y > 0) != (r.val > 0)) r.val += y;
  return r;
}

// mpq_div leaves t in lowest terms with a positive denominator, so dividing its two parts
// truncates: 7/2 by 3/2 is 7/3, giving 2. b must not be zero.
void numTruncatedRatQuot(mpz_ptr q, mpq_srcptr a, mpq_srcptr b) {
  mpq_t t;
  mpq_init(t);
  mpq_div(t, a, b);
  mpz_tdiv_q(q, mpq_numref(t), mpq_denref(t));
}

void numRatRem(mpq_ptr r, mpq_srcptr a, mpq_srcptr b) {
  mpq_t qb;
  mpq_init(qb);
  // mpq_init set the denominator to 1, so writing the numerator alone makes qb the whole quotient:
  // 7/2 rem 3/2 has quotient 2 and leaves 7/2 - 3 = 1/2.
  numTruncatedRatQuot(mpq_numref(qb), a, b);
  mpq_mul(qb, qb, b);
  mpq_sub(r, a, qb);
}

Value numRatRemainderValue(mpq_srcptr r) {
  if (mpz_cmp_ui(mpq_denref(r), 1) == 0) return NewBigInt(mpq_numref(r));
  return NewRatio(r);
}

namespace {

enum class Op { Quot, Rem, Mod };

const char* message(Op op) {
  switch (op) {
    case Op::Quot: return "cannot quot %s and %s";
    case Op::Rem: return "cannot rem %s and %s";
    case Op::Mod: return "cannot mod %s and %s";
  }
  return "";
}

Result nativeRule(Op op, int64_t a, int64_t b) {
  if (b == 0) return divideByZeroError();
  // -1 divides everything: q = -a wrapping (the least Int gives itself), r = 0.
  int64_t q = b == -1 ? static_cast<int64_t>(0 - static_cast<uint64_t>(a)) : a / b;
  int64_t r = b == -1 ? 0 : a % b;
  switch (op) {
    case Op::Quot: return MakeInt(q);
    case Op::Rem: return MakeInt(r);
    // r + b cannot overflow, as the two have opposite signs.
    case Op::Mod: return MakeInt(r != 0 && (r < 0) != (b < 0) ? r + b : r);
  }
  return NIL;
}

// Results stay BigInts even when they would fit (quot of 10N and 2 is 5N).
Result bigRule(Op op, Value a, Value b) {
  MpzArg x(a), y(b);
  if (mpz_sgn(y.get()) == 0) return divideByZeroError();
  mpz_t r;
  mpz_init(r);
  switch (op) {
    case Op::Quot: mpz_tdiv_q(r, x.get(), y.get()); break;
    case Op::Rem: mpz_tdiv_r(r, x.get(), y.get()); break;
    case Op::Mod:
      mpz_tdiv_r(r, x.get(), y.get());
      if (mpz_sgn(r) != 0 && mpz_sgn(r) != mpz_sgn(y.get())) mpz_add(r, r, y.get());
      break;
  }
  return NewBigInt(r);
}

FloatResult floatOp(Op op, double x, double y) {
  switch (op) {
    case Op::Quot: return numQuotFloat(x, y);
    case Op::Rem: return numRemFloat(x, y);
    case Op::Mod: return numModFloat(x, y);
  }
  return {0};
}

Result floatRule(Op op, Value a, Value b) {
  double x = ToFloat(a).val, y = ToFloat(b).val;
  // Tested after conversion, so a nonzero Ratio too small for a double also counts as zero.
  if (y == 0) return divideByZeroError();
  FloatResult r = floatOp(op, x, y);
  if (r.err) return r.err;
  return Value::MakeFloat(r.val);
}

Result ratioRule(Op op, mpq_srcptr a, mpq_srcptr b) {
  if (mpq_sgn(b) == 0) return divideByZeroError();
  if (op == Op::Quot) {
    mpz_t q;
    mpz_init(q);
    numTruncatedRatQuot(q, a, b);
    return NewBigInt(q);
  }
  mpq_t r;
  mpq_init(r);
  numRatRem(r, a, b);
  // For -1/2 mod 1/3 the quotient is -1 and the remainder -1/6; adding 1/3 gives 1/6.
  if (op == Op::Mod && mpq_sgn(r) != 0 && mpq_sgn(r) != mpq_sgn(b)) mpq_add(r, r, b);
  return numRatRemainderValue(r);
}

// Computed in double precision and given back as a BigDecimal; a NaN result
// (from operands beyond the double range) has no BigDecimal form.
Result decimalRule(Op op, Value a, Value b) {
  double d = ToFloat(a).val, e = ToFloat(b).val;
  if (e == 0) return divideByZeroError();
  // Plain fmod skips the checks of numRemFloat: an infinite dividend gives NaN and so the
  // not-a-number error, where quot and mod report a division by zero.
  FloatResult r = op == Op::Rem ? FloatResult{std::fmod(d, e)} : floatOp(op, d, e);
  if (r.err) return r.err;
  if (BigDecimal* v = NewBigDecimalFromFloat64(r.val)) return v;
  return notANumberError(message(op), a, b);
}

Result divide(Op op, Value a, Value b) {
  a = normalizeFloat32(a);
  b = normalizeFloat32(b);
  bool fa = a.isFloat(), fb = b.isFloat();
  // A BigInt beside a Float is kept out here and matches no later branch, so it ends in
  // operandsError.
  if ((isInteger(a) || fa) && (isInteger(b) || fb) && !(a.is<BigInt>() && fb) && !(fa && b.is<BigInt>())) {
    if (fa || fb) return floatRule(op, a, b);
    if (a.isInt() && b.isInt()) return nativeRule(op, a.asInt(), b.asInt());
    return bigRule(op, a, b);
  }
  if (a.is<Ratio>() || b.is<Ratio>()) {
    if (fa || fb) return floatRule(op, a, b);
    RatView x, y;
    // ToRat refuses a BigDecimal, so a Ratio beside one falls through to decimalRule.
    if (ToRat(a, x) && ToRat(b, y)) return ratioRule(op, x.get(), y.get());
  }
  bool da = a.is<BigDecimal>(), db = b.is<BigDecimal>();
  if (da || db) {
    if (fa || fb) return floatRule(op, a, b);
    if (isNumber(a) && isNumber(b)) return decimalRule(op, a, b);
  }
  return operandsError(message(op), a, b);
}

}  // namespace

// Two Ints, the common case, go straight to the native rule.
Result NumQuot(Value a, Value b) {
  if (a.isInt() && b.isInt()) [[likely]]
    return nativeRule(Op::Quot, a.asInt(), b.asInt());
  return divide(Op::Quot, a, b);
}
Result NumRem(Value a, Value b) {
  if (a.isInt() && b.isInt()) [[likely]]
    return nativeRule(Op::Rem, a.asInt(), b.asInt());
  return divide(Op::Rem, a, b);
}
Result NumMod(Value a, Value b) {
  if (a.isInt() && b.isInt()) [[likely]]
    return nativeRule(Op::Mod, a.asInt(), b.asInt());
  return divide(Op::Mod, a, b);
}

}  // namespace qk::vm
