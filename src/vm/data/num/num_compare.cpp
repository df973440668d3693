/*
 * Orders numbers of mixed kinds and tests them for equality, and converts values to double or
 * int64. An ordering test settles pairs of Int, BigInt and Float itself and sends the rest to a
 * three-way fallback, whose status separates a real order from a NaN and from operands that have
 * none. The fallback tries BigDecimal before Ratio, so a pair of those two is compared as big
 * float against double. Equality comes in a strict form within one category and a looser one
 * across categories.
 */
#include "vm/data/num/num_compare.h"

#include <cmath>

#include "vm/data/num/number.h"
#include "vm/data/types.h"

namespace qk::vm {
namespace {

enum class Order { Lt, Le, Gt, Ge };

bool test3(Order o, int c) {
  switch (o) {
    case Order::Lt: return c < 0;
    case Order::Le: return c <= 0;
    case Order::Gt: return c > 0;
    case Order::Ge: return c >= 0;
  }
  return false;
}

// IEEE: every comparison with a NaN is false.
bool testDouble(Order o, double x, double y) {
  switch (o) {
    case Order::Lt: return x < y;
    case Order::Le: return x <= y;
    case Order::Gt: return x > y;
    case Order::Ge: return x >= y;
  }
  return false;
}

// GMP and MPFR promise just the sign of a comparison, not its size; this brings it to -1, 0 or 1.
int sign(int c) { return (c > 0) - (c < 0); }

// Int, BigInt or Float (after normalizeFloat32).

int compareIntegers(Value a, Value b) {
  // Two comparisons instead of a subtraction, which could overflow for distant Ints.
  if (a.isInt() && b.isInt()) return (a.asInt() > b.asInt()) - (a.asInt() < b.asInt());
  MpzArg x(a), y(b);
  return sign(mpz_cmp(x.get(), y.get()));
}

// A double against a Ratio's nearest double, NaN counting as equal.
int compareNearest(double x, double y) { return x < y ? -1 : x > y ? 1 : 0; }

Cmp3 rationalOrder(mpq_srcptr x, mpq_srcptr y) { return {sign(mpq_cmp(x, y)), Cmp3::Ok}; }

// A big float against a double taken exactly.
Cmp3 bigFloatVsDouble(mpfr_srcptr x, double d) {
  // mpfr_cmp_d returns 0 for a NaN, which would read as equal, so NaN is caught first.
  if (std::isnan(d)) return {0, Cmp3::Unordered};
  return {sign(mpfr_cmp_d(x, d)), Cmp3::Ok};
}

bool order(Order o, Value a, Value b, Error*& err) {
  a = normalizeFloat32(a);
  b = normalizeFloat32(b);
  if (isIntOrFloat(a) && isIntOrFloat(b)) {
    // One Float makes both sides doubles, so an integer is rounded first: 2^53 + 1 against the
    // Float 2^53 gives false for Lt and true for Le.
    if (a.isFloat() || b.isFloat()) return testDouble(o, ToFloat(a).val, ToFloat(b).val);
    return test3(o, compareIntegers(a, b));
  }
  Cmp3 c = numCmpFallback(a, b);
  if (c.status == Cmp3::Ok) return test3(o, c.val);
  // Unordered is no error: the answer is false and err stays as the caller left it.
  if (c.status == Cmp3::Unsupported) err = operandsError("cannot compare %s and %s", a, b);
  return false;
}

}  // namespace

bool numLtSlow(Value a, Value b, Error*& err) { return order(Order::Lt, a, b, err); }
bool numLeSlow(Value a, Value b, Error*& err) { return order(Order::Le, a, b, err); }
bool numGtSlow(Value a, Value b, Error*& err) { return order(Order::Gt, a, b, err); }
bool numGeSlow(Value a, Value b, Error*& err) { return order(Order::Ge, a, b, err); }

Cmp3 numCmpFallback(Value a, Value b) {
  if (a.is<BigDecimal>()) {
    mpfr_srcptr x = a.as<BigDecimal>()->Val();
    if (b.is<BigDecimal>()) return {sign(mpfr_cmp(x, b.as<BigDecimal>()->Val())), Cmp3::Ok};
    // A Ratio converts here too, so it does not reach the rational code below when the other side
    // is a BigDecimal. A non-number fails the conversion and falls through to Unsupported.
    if (auto d = ToFloat(b); d.ok) return bigFloatVsDouble(x, d.val);
  }
  if (b.is<BigDecimal>()) {
    if (auto d = ToFloat(a); d.ok) {
      Cmp3 c = bigFloatVsDouble(b.as<BigDecimal>()->Val(), d.val);
      // The operands were passed in swapped order, so the sign is turned back; for Unordered it is
      // 0 and stays 0.
      c.val = -c.val;
      return c;
    }
  }
  RatView x, y;
  if (a.is<Ratio>()) {
    // Against a Float the Ratio is rounded to a double, so 1/2 and 0.5 give 0; pairs that both
    // convert through ToRat are compared exactly.
    if (b.isFloat()) return {compareNearest(a.as<Ratio>()->ToFloat64(), b.asFloat()), Cmp3::Ok};
    if (ToRat(a, x) && ToRat(b, y)) return rationalOrder(x.get(), y.get());
  }
  if (b.is<Ratio>()) {
    if (a.isFloat()) return {compareNearest(a.asFloat(), b.as<Ratio>()->ToFloat64()), Cmp3::Ok};
    if (ToRat(a, x) && ToRat(b, y)) return rationalOrder(x.get(), y.get());
  }
  // Pairs of Int, BigInt and Float also end here, so callers must settle the ones they support
  // beforehand.
  return {0, Cmp3::Unsupported};
}

// Equality within one category: Int 1 equals BigInt 1, but a Ratio against a BigDecimal is false
// whatever their values.
bool numEqSlow(Value a, Value b) {
  if (isInteger(a) && isInteger(b)) return compareIntegers(a, b) == 0;
  if (a.is<Ratio>() && b.is<Ratio>()) return mpq_equal(a.as<Ratio>()->Val(), b.as<Ratio>()->Val()) != 0;
  if (a.is<BigDecimal>() && b.is<BigDecimal>())
    return mpfr_equal_p(a.as<BigDecimal>()->Val(), b.as<BigDecimal>()->Val()) != 0;
  return false;
}

// Equality across categories: Int 1 and Float 1.0 are equivalent. Operands that cannot be compared
// give false, not an error.
bool NumEquivalent(Value a, Value b) {
  a = normalizeFloat32(a);
  b = normalizeFloat32(b);
  // A BigInt and a Float are left to the fallback, which refuses them.
  if (isIntOrFloat(a) && isIntOrFloat(b) && !(a.is<BigInt>() && b.isFloat()) && !(a.isFloat() && b.is<BigInt>())) {
    if (a.isFloat() || b.isFloat()) return ToFloat(a).val == ToFloat(b).val;
    return compareIntegers(a, b) == 0;
  }
  Cmp3 c = numCmpFallback(a, b);
  return c.status == Cmp3::Ok && c.val == 0;
}

// ok is false just for kinds that are not numbers; a BigInt beyond the double range still
// succeeds, as an infinity.
Converted<double> ToFloat(Value v) {
  switch (v.kind()) {
    case Kind::Int: return {static_cast<double>(v.asInt()), true};
    case Kind::Float:
    case Kind::Float32: return {v.asFloat(), true};
    case Kind::BigInt: return {mpzToDouble(v.as<BigInt>()->Val()), true};
    case Kind::Ratio: return {v.as<Ratio>()->ToFloat64(), true};
    case Kind::BigDecimal: return {v.as<BigDecimal>()->ToFloat64(), true};
    default: return {0, false};
  }
}

// A BigInt outside 64 bits fails, while the fractional kinds go through a double and are clamped:
// 7/2 becomes 3.5 and then 3, and a huge Float becomes the greatest Int.
Converted<int64_t> ToInt(Value v) {
  switch (v.kind()) {
    case Kind::Int: return {v.asInt(), true};
    case Kind::Boolean: return {v.isTrue() ? 1 : 0, true};
    case Kind::BigInt: {
      int64_t n;
      if (v.as<BigInt>()->ToInt64(n)) return {n, true};
      return {0, false};
    }
    case Kind::Float:
    case Kind::Float32:
    case Kind::Ratio:
    case Kind::BigDecimal: return {intFromFloat64(ToFloat(v).val), true};
    default: return {0, false};
  }
}

int64_t intFromFloat64(double d) {
  constexpr double two63 = 9223372036854775808.0;
  if (std::isnan(d)) return 0;
  // The greatest Int, 2^63 - 1, has no exact double, so the bound is 2^63 itself with >=. -2^63 is
  // exact and in range, hence the strict < below. Casting a double outside these bounds would be
  // undefined.
  if (d >= two63) return maxIntValue;
  if (d < -two63) return minIntValue;
  return static_cast<int64_t>(d);
}

}  // namespace qk::vm
