/*
 * Does arithmetic on the language's numbers where the operand kinds may differ. Add, subtract and
 * multiply share binaryOp, driven by an OpFamily table: Int, BigInt and Float pairs are settled
 * there, and pairs with a Ratio or BigDecimal go on to numBinOpFallback, whose status finish turns
 * into a value or an error. Division takes its own route first because of zero divisors and exact
 * quotients. The functions ending in P differ on Int overflow: they give a BigInt where the others
 * report an error or, for negation, wrap.
 */
#include "vm/data/num/arith.h"

#include <cmath>

#include "base/fmt.h"
#include "vm/data/num/num_compare.h"
#include "vm/data/num/number.h"
#include "vm/data/types.h"

namespace qk::vm {

Error* integerOverflowError() { return errors::New("integer overflow"); }

namespace {

using MpzOp = void (*)(mpz_ptr, mpz_srcptr, mpz_srcptr);
using RatOp = void (*)(mpq_ptr, mpq_srcptr, mpq_srcptr);
using BdOp = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);
using FloatOp = double (*)(double, double);
using IntOp = CheckedInt (*)(int64_t, int64_t);

double floatAdd(double x, double y) { return x + y; }
double floatSub(double x, double y) { return x - y; }
double floatMul(double x, double y) { return x * y; }
double floatDiv(double x, double y) { return x / y; }

// One family of operators: what each result rule uses, and the message.
struct OpFamily {
  const char* message;  // "cannot add %s and %s"
  IntOp native;
  MpzOp big;
  RatOp rat;
  BdOp bd;
  FloatOp fl;
};

const OpFamily addOps{"cannot add %s and %s", checkedAddInt, mpz_add, mpq_add, mpfr_add, floatAdd};
const OpFamily subOps{"cannot subtract %s and %s", checkedSubInt, mpz_sub, mpq_sub, mpfr_sub, floatSub};
const OpFamily mulOps{"cannot multiply %s and %s", checkedMulInt, mpz_mul, mpq_mul, mpfr_mul, floatMul};
// The integer slots are null because numDivSlow handles pairs of integers itself through
// exactQuotient. binaryOp would call these pointers, so divOps must not be passed to it.
const OpFamily divOps{"cannot divide %s and %s", nullptr, nullptr, mpq_div, mpfr_div, floatDiv};

// The fallback's own outcomes that are not a value. The caller turns them
// into its message; neither reaches anyone else.
enum class Fallback { Value, Unsupported, NotANumber };

struct FallbackResult {
  Fallback status;
  Value val;
};

// A big float holding a double exactly, in limbs of its own.
class BigFloatOfDouble {
 public:
  explicit BigFloatOfDouble(double d) {
    // 53 bits is the precision of a double, so mpfr_set_d rounds nothing away. The NaN set first
    // only gives f_ a valid header over limbs_, which mpfr_set_d then fills.
    mpfr_custom_init(limbs_, 53);
    mpfr_custom_init_set(f_, MPFR_NAN_KIND, 0, 53, limbs_);
    mpfr_set_d(f_, d, MPFR_RNDN);
  }
  // f_ points into this object's own limbs_, so a copied object would keep pointing at the old
  // one.
  BigFloatOfDouble(const BigFloatOfDouble&) = delete;
  BigFloatOfDouble& operator=(const BigFloatOfDouble&) = delete;
  mpfr_srcptr get() const { return f_; }

 private:
  mp_limb_t limbs_[(53 - 1) / GMP_NUMB_BITS + 1];
  mpfr_t f_;
};

// A fresh 128-bit BigDecimal of x op y. MPFR's NaN has no BigDecimal form.
FallbackResult bigFloatResult(BdOp op, mpfr_srcptr x, mpfr_srcptr y) {
  auto* r = new BigDecimal();
  op(r->mut(), x, y, MPFR_RNDN);
  releaseMpfrPool();
  // Infinity minus infinity ends here, and so does a BigDecimal zero divided by zero.
  if (mpfr_nan_p(r->Val())) return {Fallback::NotANumber, NIL};
  return {Fallback::Value, r};
}

// For division y must not be zero, as mpq_div raises a division-by-zero fault on it; numDivSlow
// refuses exact zeros beforehand.
FallbackResult ratResult(RatOp op, mpq_srcptr x, mpq_srcptr y) {
  mpq_t r;
  mpq_init(r);
  op(r, x, y);
  return {Fallback::Value, MaybeSimplifyRatio(r)};
}

// The mixed-kind step shared by the four operations: a Ratio or BigDecimal
// on either side.
FallbackResult numBinOpFallback(Value a, Value b, const OpFamily& ops) {
  // BigDecimal is tried before Ratio, so it decides the result kind. An operand of another kind
  // passes through a double first: the Int 9007199254740993 enters as 9007199254740992, despite
  // the 128-bit result.
  if (a.is<BigDecimal>()) {
    mpfr_srcptr x = a.as<BigDecimal>()->Val();
    if (b.is<BigDecimal>()) return bigFloatResult(ops.bd, x, b.as<BigDecimal>()->Val());
    if (auto d = ToFloat(b); d.ok) {
      BigFloatOfDouble y(d.val);
      return bigFloatResult(ops.bd, x, y.get());
    }
  }
  if (b.is<BigDecimal>()) {
    if (auto d = ToFloat(a); d.ok) {
      BigFloatOfDouble x(d.val);
      return bigFloatResult(ops.bd, x.get(), b.as<BigDecimal>()->Val());
    }
  }
  RatView x, y;
  if (a.is<Ratio>()) {
    if (b.isFloat()) return {Fallback::Value, Value::MakeFloat(ops.fl(a.as<Ratio>()->ToFloat64(), b.asFloat()))};
    if (ToRat(a, x) && ToRat(b, y)) return ratResult(ops.rat, x.get(), y.get());
  }
  if (b.is<Ratio>()) {
    if (a.isFloat()) return {Fallback::Value, Value::MakeFloat(ops.fl(a.asFloat(), b.as<Ratio>()->ToFloat64()))};
    if (ToRat(a, x) && ToRat(b, y)) return ratResult(ops.rat, x.get(), y.get());
  }
  return {Fallback::Unsupported, NIL};
}

Result finish(FallbackResult r, const OpFamily& ops, Value a, Value b) {
  switch (r.status) {
    case Fallback::Value: return r.val;
    case Fallback::Unsupported: return operandsError(ops.message, a, b);
    case Fallback::NotANumber: return notANumberError(ops.message, a, b);
  }
  return operandsError(ops.message, a, b);
}

bool isExact(Value v) { return isInteger(v) || v.is<Ratio>(); }

// A Float or BigDecimal zero answers false, so this test alone does not stop a division by one.
bool isExactZero(Value v) {
  if (v.isInt()) return v.asInt() == 0;
  if (v.is<BigInt>()) return mpz_sgn(v.as<BigInt>()->Val()) == 0;
  if (v.is<Ratio>()) return mpq_sgn(v.as<Ratio>()->Val()) == 0;
  return false;
}

// Add, subtract and multiply.
Result binaryOp(Value a, Value b, const OpFamily& ops) {
  a = normalizeFloat32(a);
  b = normalizeFloat32(b);
  if (isIntOrFloat(a) && isIntOrFloat(b)) {
    // One Float makes the result a Float, even beside a BigInt, so large integers can lose low
    // digits.
    if (a.isFloat() || b.isFloat()) return Value::MakeFloat(ops.fl(ToFloat(a).val, ToFloat(b).val));
    if (a.isInt() && b.isInt()) {
      CheckedInt r = ops.native(a.asInt(), b.asInt());
      if (!r.ok) return integerOverflowError();
      return MakeInt(r.val);
    }
    // A BigInt stays a BigInt even when the result would fit (5N - 5 is 0N).
    MpzArg x(a), y(b);
    mpz_t r;
    mpz_init(r);
    ops.big(r, x.get(), y.get());
    return NewBigInt(r);
  }
  return finish(numBinOpFallback(a, b, ops), ops, a, b);
}

// Two integers as an exact quotient; the divisor is not zero.
Value exactQuotient(Value a, Value b) {
  if (a.isInt() && b.isInt()) {
    int64_t x = a.asInt(), y = b.asInt();
    // Division by -1 is kept away from / and %, because the smallest int64 divided by -1
    // overflows. That one case goes through GMP and gives the BigInt 9223372036854775808.
    if (y == -1) {
      if (x == minIntValue) {
        mpz_t r;
        mpz_init(r);
        mpz_neg(r, MpzOfInt(x).get());
        return NewBigInt(r);
      }
      return MakeInt(-x);
    }
    if (x % y == 0) return MakeInt(x / y);
  }
  mpq_t q;
  mpq_init(q);
  mpz_set(mpq_numref(q), MpzArg(a).get());
  mpz_set(mpq_denref(q), MpzArg(b).get());
  // The parts were set directly, and GMP needs a fraction in lowest terms with a positive
  // denominator: 6 and -4 become -3/2.
  mpq_canonicalize(q);
  return MaybeSimplifyRatio(q);
}

bool isBadDouble(Converted<double> d) { return d.ok && (std::isinf(d.val) || std::isnan(d.val)); }

}  // namespace

Result numAddSlow(Value a, Value b) { return binaryOp(a, b, addOps); }
Result numSubSlow(Value a, Value b) { return binaryOp(a, b, subOps); }
Result numMulSlow(Value a, Value b) { return binaryOp(a, b, mulOps); }

Result numDivSlow(Value a, Value b) {
  a = normalizeFloat32(a);
  b = normalizeFloat32(b);
  if (isIntOrFloat(a) && isIntOrFloat(b)) {
    // If a is a BigInt, then b must be the Float, so asFloat is valid. An Int 1 over 0.0 gives
    // infinity, while a BigInt 1 over 0.0 gives the division-by-zero error.
    if (a.isFloat() || b.isFloat()) {
      // The one double division that checks its divisor.
      if (a.is<BigInt>() && b.asFloat() == 0) return divideByZeroError();
      return Value::MakeFloat(ToFloat(a).val / ToFloat(b).val);
    }
    if (isExactZero(b)) return divideByZeroError();
    return exactQuotient(a, b);
  }
  bool bdA = a.is<BigDecimal>(), bdB = b.is<BigDecimal>();
  if (bdA || bdB) {
    // A BigDecimal beside an infinity, a NaN or a Float divides as doubles.
    Converted<double> da = ToFloat(a), db = ToFloat(b);
    // Add, subtract and multiply keep a BigDecimal beside a Float, but division does not:
    // BigDecimal 1.5 over Float 0.5 is the Float 3.0.
    if ((bdA && isBadDouble(db)) || (bdB && isBadDouble(da)) || a.isFloat() || b.isFloat())
      return Value::MakeFloat(da.val / db.val);
  } else if (isExact(a) && isExact(b) && isExactZero(b)) {
    return divideByZeroError();
  }
  return finish(numBinOpFallback(a, b, divOps), divOps, a, b);
}

Result NumNeg(Value a) {
  a = normalizeFloat32(a);
  switch (a.kind()) {
    // Subtracting as unsigned avoids signed overflow; the smallest Int wraps back to itself.
    // NumNegP gives a BigInt there.
    case Kind::Int: return MakeInt(static_cast<int64_t>(0 - static_cast<uint64_t>(a.asInt())));
    case Kind::Float: return Value::MakeFloat(-a.asFloat());
    case Kind::BigInt: {
      mpz_t r;
      mpz_init(r);
      mpz_neg(r, a.as<BigInt>()->Val());
      return MaybeDowngrade(r);
    }
    case Kind::Ratio: {
      mpq_t r;
      mpq_init(r);
      mpq_neg(r, a.as<Ratio>()->Val());
      // A sign change leaves lowest terms intact, so no simplification is tried.
      return NewRatio(r);
    }
    case Kind::BigDecimal: {
      auto* r = new BigDecimal();
      mpfr_neg(r->mut(), a.as<BigDecimal>()->Val(), MPFR_RNDN);
      return r;
    }
    default: return Errorf("cannot negate %s", a.Type()->Name());
  }
}

Result NumAbs(Value a) {
  a = normalizeFloat32(a);
  switch (a.kind()) {
    case Kind::Int: return a.asInt() >= 0 ? a : NumNeg(a);
    // -0.0 and NaN are not below zero, so both come back unchanged.
    case Kind::Float: return a.asFloat() < 0 ? Value::MakeFloat(-a.asFloat()) : a;
    case Kind::BigInt: {
      mpz_t r;
      mpz_init(r);
      mpz_abs(r, a.as<BigInt>()->Val());
      return MaybeDowngrade(r);
    }
    case Kind::Ratio: {
      mpq_t r;
      mpq_init(r);
      mpq_abs(r, a.as<Ratio>()->Val());
      return NewRatio(r);
    }
    case Kind::BigDecimal: {
      auto* r = new BigDecimal();
      mpfr_abs(r->mut(), a.as<BigDecimal>()->Val(), MPFR_RNDN);
      return r;
    }
    default: return Errorf("cannot abs %s", a.Type()->Name());
  }
}

namespace {

// Two Ints: the native result, or the exact one as a BigInt on overflow.
Result promoting(Value a, Value b, const OpFamily& ops, Result (*fallback)(Value, Value)) {
  if (!(a.isInt() && b.isInt())) return fallback(a, b);
  CheckedInt r = ops.native(a.asInt(), b.asInt());
  if (r.ok) return MakeInt(r.val);
  // Recomputes from the operands, as the native result does not hold after overflow:
  // 9223372036854775807 plus 1 gives the BigInt 9223372036854775808.
  MpzArg x(a), y(b);
  mpz_t z;
  mpz_init(z);
  ops.big(z, x.get(), y.get());
  return NewBigInt(z);
}

}  // namespace

Result NumAddP(Value a, Value b) { return promoting(a, b, addOps, NumAdd); }
Result NumSubP(Value a, Value b) { return promoting(a, b, subOps, NumSub); }
Result NumMulP(Value a, Value b) { return promoting(a, b, mulOps, NumMul); }

Result NumNegP(Value a) {
  if (a.isInt()) {
    if (CheckedInt r = negIntChecked(a.asInt()); r.ok) return MakeInt(r.val);
    // Recurses once at most, since the BigInt takes the branch below.
    return NumNegP(NewBigIntFromInt64(a.asInt()));
  }
  if (a.is<BigInt>()) {
    mpz_t r;
    mpz_init(r);
    mpz_neg(r, a.as<BigInt>()->Val());
    return NewBigInt(r);
  }
  return NumNeg(a);
}

}  // namespace qk::vm
