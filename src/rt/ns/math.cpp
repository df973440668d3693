// The "math" namespace: E and PI, the elementary functions of the C library
// on doubles (IEEE 754 special values pass through), exact integer
// arithmetic that reports overflow, floor division, rounding and
// floating-point inspection.
#include "rt/ns/installers.h"

#include <mpfr.h>

#include <cmath>
#include <numbers>

#include "rt/builtin_util.h"
#include "rt/random.h"
#include "vm/data/num/arith.h"
#include "vm/data/num/bigdecimal.h"
#include "vm/data/num/bigint.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"
#include "vm/data/num/num_compare.h"
#include "vm/data/num/number.h"

namespace qk::rt {
namespace {

using vm::Kind;

Error* expectedNumeric(Value v) { return vm::Errorf("expected numeric value, got %s", typeName(v)); }

// Writes out on success and err on failure, never both, which is why callers may leave the two
// unset. Values that are not numbers are turned away before ToFloat is called.
bool toDouble(Value v, double& out, Error*& err) {
  auto c = vm::isNumber(v) ? vm::ToFloat(v) : vm::Converted<double>{0, false};
  if (!c.ok) {
    err = expectedNumeric(v);
    return false;
  }
  out = c.val;
  return true;
}

bool toLong(Value v, int64_t& out, Error*& err) {
  switch (v.kind()) {
    case Kind::Int: out = v.asInt(); return true;
    case Kind::BigInt:
      // A big integer is accepted when it fits in 64 bits: 2^63 is one too large and gets an error
      // of its own, not a wrapped number.
      if (vm::mpzToInt64(v.as<vm::BigInt>()->Val(), out)) return true;
      err = vm::Errorf("bigint too large for long");
      return false;
    case Kind::Float:
    case Kind::Float32: out = vm::intFromFloat64(v.asFloat()); return true;
    default: err = expectedNumeric(v); return false;
  }
}

// Builtins of one or two doubles giving a double.
template <double (*F)(double)>
Result mathFn1(Args args) {
  // F sees a double whatever numeric kind came in, so the answer is a float even for an Int: sqrt
  // of 4 gives 2.0.
  if (args.size() != 1) return arityError(args.size());
  double x;
  Error* err;
  if (!toDouble(args[0], x, err)) return err;
  return Value::MakeFloat(F(x));
}

template <double (*F)(double, double)>
Result mathFn2(Args args) {
  if (args.size() != 2) return arityError(args.size());
  double x, y;
  Error* err;
  // The second argument is converted only if the first succeeded, so err describes the first bad
  // one.
  if (!toDouble(args[0], x, err) || !toDouble(args[1], y, err)) return err;
  return Value::MakeFloat(F(x, y));
}

// Builtins of 64-bit integers that report overflow.
template <bool (*F)(int64_t, int64_t, int64_t&)>
Result exact2(Args args) {
  if (args.size() != 2) return arityError(args.size());
  int64_t a, b, r;
  Error* err;
  if (!toLong(args[0], a, err) || !toLong(args[1], b, err)) return err;
  // F returns false on overflow; r then holds a wrapped number and is dropped.
  if (!F(a, b, r)) return vm::integerOverflowError();
  return vm::MakeInt(r);
}

template <bool (*F)(int64_t, int64_t&)>
Result exact1(Args args) {
  if (args.size() != 1) return arityError(args.size());
  int64_t a, r;
  Error* err;
  if (!toLong(args[0], a, err)) return err;
  if (!F(a, r)) return vm::integerOverflowError();
  return vm::MakeInt(r);
}

// The compiler builtins return true on overflow, hence the negation here and in the functions
// below.
bool addExact(int64_t a, int64_t b, int64_t& r) { return !__builtin_add_overflow(a, b, &r); }
bool subExact(int64_t a, int64_t b, int64_t& r) { return !__builtin_sub_overflow(a, b, &r); }
bool mulExact(int64_t a, int64_t b, int64_t& r) { return !__builtin_mul_overflow(a, b, &r); }
bool incExact(int64_t a, int64_t& r) { return !__builtin_add_overflow(a, int64_t{1}, &r); }
bool decExact(int64_t a, int64_t& r) { return !__builtin_sub_overflow(a, int64_t{1}, &r); }
// Written as 0 - a, which overflows for just one input, the least 64-bit integer.
bool negExact(int64_t a, int64_t& r) { return !__builtin_sub_overflow(int64_t{0}, a, &r); }

template <int64_t (*F)(int64_t, int64_t)>
Result floorOp(Args args) {
  if (args.size() != 2) return arityError(args.size());
  int64_t a, b;
  Error* err;
  if (!toLong(args[0], a, err) || !toLong(args[1], b, err)) return err;
  // This test belongs to floorDiv and floorMod too: they divide without looking, and integer
  // division by zero is undefined.
  if (b == 0) return vm::Errorf("divide by zero");
  return vm::MakeInt(F(a, b));
}

int64_t floorDiv(int64_t a, int64_t b) {
  // Dividing the least Int by -1 is undefined in C++, so -1 never reaches the division; the
  // unsigned subtraction wraps instead.
  if (b == -1) return static_cast<int64_t>(0 - static_cast<uint64_t>(a));  // the least Int gives itself
  int64_t q = a / b;
  // C++ division truncates toward zero, so an inexact quotient of mixed signs is one too high. For
  // -7 and 2, q is -3, and -3 * 2 is not -7, so q becomes -4; for -6 and 2 it is exact and stays
  // -3.
  if ((a < 0) != (b < 0) && q * b != a) q--;
  return q;
}

int64_t floorMod(int64_t a, int64_t b) {
  // Every integer is a multiple of -1, and the least Int % -1 would be undefined.
  if (b == -1) return 0;
  int64_t r = a % b;
  // Gives the remainder the divisor's sign: -7 and 2 leave -1, corrected to 1, while 7 and -2
  // leave 1, corrected to -1. This matches floorDiv, as -4 * 2 + 1 is -7.
  if (r != 0 && (r < 0) != (b < 0)) r += b;
  return r;
}

double copySign(double m, double s) { return std::copysign(m, s); }
double ieeeRemainder(double x, double y) { return std::remainder(x, y); }
double nextAfter(double start, double direction) {
  // std::nextafter returns its second argument when the two are equal, so 0.0 toward -0.0 would
  // change sign; this keeps the start.
  if (start == direction) return start;
  return std::nextafter(start, direction);
}
// HUGE_VAL is positive infinity here, so the step is always upward and infinity itself stays put.
double nextUp(double x) { return std::nextafter(x, HUGE_VAL); }
double nextDown(double x) { return std::nextafter(x, -HUGE_VAL); }
double signum(double x) {
  // Returning x itself keeps NaN and the sign of a negative zero.
  if (std::isnan(x) || x == 0) return x;
  return x > 0 ? 1.0 : -1.0;
}
double ulp(double x) {
  if (std::isnan(x)) return x;
  // Caught early because the subtraction below would be infinity minus infinity, a NaN.
  if (std::isinf(x)) return HUGE_VAL;
  // The gap is measured upward from the magnitude, so -1.0 and 1.0 both give 2^-52.
  double a = std::fabs(x);
  return std::nextafter(a, HUGE_VAL) - a;
}
double toRadians(double x) { return x * std::numbers::pi / 180.0; }
double toDegrees(double x) { return x * 180.0 / std::numbers::pi; }
// Under the default rounding mode ties go to the even neighbour: 2.5 gives 2.0 and 3.5 gives 4.0,
// where round gives 3 and 4.
double rint(double x) { return std::nearbyint(x); }

// The C library's functions, by value (some are overloaded).
double sinF(double x) { return std::sin(x); }
double cosF(double x) { return std::cos(x); }
double tanF(double x) { return std::tan(x); }
double asinF(double x) { return std::asin(x); }
double acosF(double x) { return std::acos(x); }
double atanF(double x) { return std::atan(x); }
double atan2F(double y, double x) { return std::atan2(y, x); }
double sinhF(double x) { return std::sinh(x); }
double coshF(double x) { return std::cosh(x); }
double tanhF(double x) { return std::tanh(x); }
double expF(double x) { return std::exp(x); }
double logF(double x) { return std::log(x); }
double log10F(double x) { return std::log10(x); }
double expm1F(double x) { return std::expm1(x); }
double log1pF(double x) { return std::log1p(x); }
double powF(double x, double y) { return std::pow(x, y); }
double ceilF(double x) { return std::ceil(x); }
double floorF(double x) { return std::floor(x); }
double sqrtF(double x) { return std::sqrt(x); }
// Correctly rounded: the C library's cube root can miss by an ulp even where
// the root is exact (27 gave 3.0000000000000004).
double cbrtF(double x) {
  mpfr_t r;
  // 53 bits is the precision of a double, so x goes in exactly, the root is rounded once, and the
  // way back to a double loses nothing.
  mpfr_init2(r, 53);
  mpfr_set_d(r, x, MPFR_RNDN);
  mpfr_cbrt(r, r, MPFR_RNDN);
  double out = mpfr_get_d(r, MPFR_RNDN);
  mpfr_clear(r);
  // Comes after mpfr_clear, when r no longer holds memory.
  vm::releaseMpfrPool();
  return out;
}
double hypotF(double x, double y) { return std::hypot(x, y); }

// Cannot use mathFn1, since the answer is an Int and not a float: 2.5 gives 3 and -2.5 gives -3.
Result round(Args args) {
  if (args.size() != 1) return arityError(args.size());
  double x;
  Error* err;
  if (!toDouble(args[0], x, err)) return err;
  // std::round is exact on the double's bits, ties away from zero.
  return vm::MakeInt(vm::intFromFloat64(std::round(x)));
}

Result getExponent(Args args) {
  if (args.size() != 1) return arityError(args.size());
  double x;
  Error* err;
  if (!toDouble(args[0], x, err)) return err;
  // Infinity, NaN and zero have no exponent for ilogb to find, so they get fixed answers just
  // outside the range of normal doubles, -1022 to 1023. Otherwise 8.0 gives 3 and 0.1 gives -4.
  if (!std::isfinite(x)) return vm::MakeInt(1024);
  if (x == 0) return vm::MakeInt(-1023);
  return vm::MakeInt(std::ilogb(x));
}

Result scalb(Args args) {
  // Gives x times 2 to the power n: 3.0 and 4 give 48.0. The count passes through toLong first, so
  // a big integer beyond 64 bits is an error and is not clamped.
  if (args.size() != 2) return arityError(args.size());
  double x;
  int64_t n;
  Error* err;
  if (!toDouble(args[0], x, err) || !toLong(args[1], n, err)) return err;
  // Beyond +-4000 every finite non-zero double overflows or underflows
  // alike; the bound keeps the count within a long on every platform.
  long e = n > 4000 ? 4000 : n < -4000 ? -4000 : static_cast<long>(n);
  // From the smallest double, 2^-1074, to overflow at 2^1024 is 2098 steps, so the bound of 4000
  // changes no answer.
  return Value::MakeFloat(std::scalbln(x, e));
}

Result random(Args args) {
  if (!args.empty()) return arityError(args.size());
  return Value::MakeFloat(randomDouble());
}

Result mathAbs(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value v = args[0];
  switch (v.kind()) {
    case Kind::Int: {
      int64_t n = v.asInt();
      // Negated as unsigned so that the least Int, which has no positive counterpart, gives itself
      // instead of undefined behaviour.
      return vm::MakeInt(n < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(n)) : n);
    }
    case Kind::BigInt: return vm::NumAbs(v);
    case Kind::Float:
    case Kind::Float32: return Value::MakeFloat(std::fabs(v.asFloat()));
    default: return expectedNumeric(v);
  }
}

struct MathDef {
  const char* name;
  vm::BuiltinFn fn;
};

// A new function needs just a row here to be both installed and found by mathBuiltin. Names carry
// no "math/" prefix.
const MathDef kMathFns[] = {
    {"sin", mathFn1<sinF>},
    {"cos", mathFn1<cosF>},
    {"tan", mathFn1<tanF>},
    {"asin", mathFn1<asinF>},
    {"acos", mathFn1<acosF>},
    {"atan", mathFn1<atanF>},
    {"atan2", mathFn2<atan2F>},
    {"sinh", mathFn1<sinhF>},
    {"cosh", mathFn1<coshF>},
    {"tanh", mathFn1<tanhF>},
    {"exp", mathFn1<expF>},
    {"log", mathFn1<logF>},
    {"log10", mathFn1<log10F>},
    {"expm1", mathFn1<expm1F>},
    {"log1p", mathFn1<log1pF>},
    {"pow", mathFn2<powF>},
    {"ceil", mathFn1<ceilF>},
    {"floor", mathFn1<floorF>},
    {"rint", mathFn1<rint>},
    {"round", round},
    {"sqrt", mathFn1<sqrtF>},
    {"cbrt", mathFn1<cbrtF>},
    {"add-exact", exact2<addExact>},
    {"subtract-exact", exact2<subExact>},
    {"multiply-exact", exact2<mulExact>},
    {"increment-exact", exact1<incExact>},
    {"decrement-exact", exact1<decExact>},
    {"negate-exact", exact1<negExact>},
    {"floor-div", floorOp<floorDiv>},
    {"floor-mod", floorOp<floorMod>},
    {"copy-sign", mathFn2<copySign>},
    {"hypot", mathFn2<hypotF>},
    {"signum", mathFn1<signum>},
    {"IEEE-remainder", mathFn2<ieeeRemainder>},
    {"ulp", mathFn1<ulp>},
    {"get-exponent", getExponent},
    {"scalb", scalb},
    {"next-up", mathFn1<nextUp>},
    {"next-down", mathFn1<nextDown>},
    {"next-after", mathFn2<nextAfter>},
    {"to-radians", mathFn1<toRadians>},
    {"to-degrees", mathFn1<toDegrees>},
    {"random", random},
    {"abs", mathAbs},
};

}  // namespace

// Scans for an exact name and gives null when there is none, so callers must test the answer. E
// and PI are values outside the table and are not found.
vm::BuiltinFn mathBuiltin(std::string_view name) {
  for (const auto& d : kMathFns)
    if (name == d.name) return d.fn;
  return nullptr;
}

void installMathNS() {
  vm::Namespace* math = vm::NewNamespace("math");
  math->Refer(vm::CoreNS, "", true);
  // math defines its own abs; excluding it silences the shadowing warning.
  math->Exclude(vm::NewSymbol("abs"));
  math->Def("E", Value::MakeFloat(std::numbers::e));
  math->Def("PI", Value::MakeFloat(std::numbers::pi));
  // Has to follow the exclusion of abs above, since this loop is what defines it.
  for (const auto& d : kMathFns) math->Def(d.name, vm::Wrap(d.fn));
  vm::RegisterNS(math);
}

}  // namespace qk::rt
