// The numeric coercions, parsers, comparisons and predicates of core.
#include <gmp.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/numeric_text.h"
#include "vm/data/num/bigdecimal.h"
#include "vm/data/num/bigint.h"
#include "base/float_format.h"
#include "vm/data/hash.h"
#include "vm/data/num/num_compare.h"
#include "vm/data/num/num_divide.h"
#include "vm/data/num/number.h"
#include "vm/data/num/ratio.h"
#include "base/utf8.h"
#include "vm/data/uuid.h"

namespace qk::rt {
namespace {

using vm::Kind;

// The type test comes first because asFloat is meant for floats; other kinds of number are never
// NaN here.
bool isNaNValue(Value v) { return v.isAnyFloat() && std::isnan(v.asFloat()); }

// The integer a coercion takes from a value, checked against [lo, hi]:
// Ints, Booleans, Chars and BigInts exactly, doubles (and Ratios and
// BigDecimals through their nearest double) truncated after a range check
// of the untruncated value against [loF, hiF) or [loF, hiF].
struct IntRange {
  int64_t lo, hi;
  double loF, hiF;
  // Whether hiF itself is allowed. It is needed because INT64_MAX has no exact double, while
  // INT32_MAX does.
  bool hiInclusive;
};

// Returns false when the value does not fit or is of another kind. out may already have been
// written by then, so callers use it only after true.
bool coerceInteger(Value v, const IntRange& r, int64_t& out) {
  switch (v.kind()) {
    case Kind::Int: out = v.asInt(); return out >= r.lo && out <= r.hi;
    case Kind::Boolean: out = v.isTrue() ? 1 : 0; return true;
    case Kind::Char: out = v.asChar(); return true;
    case Kind::BigInt: {
      int64_t n;
      // A BigInt beyond 64 bits fails here, before the narrower range is tried.
      if (!vm::mpzToInt64(v.as<vm::BigInt>()->Val(), n)) return false;
      out = n;
      return n >= r.lo && n <= r.hi;
    }
    case Kind::Float:
    case Kind::Float32:
    case Kind::Ratio:
    case Kind::BigDecimal: {
      double d = vm::ToFloat(v).val;
      // NaN needs its own test, since its comparisons with the bounds are all false and it would
      // slip through to the cast. Infinities fail the range test.
      if (std::isnan(d) || d < r.loF || (r.hiInclusive ? d > r.hiF : d >= r.hiF)) return false;
      // Truncation goes toward zero, so 1.9 gives 1 and -1.9 gives -1.
      out = static_cast<int64_t>(std::trunc(d));
      return true;
    }
    default: return false;
  }
}

// The check sees the untruncated value, so 2147483647.5 is refused although truncating it would
// give a valid int.
constexpr IntRange kInt32Range{INT32_MIN, INT32_MAX, -2147483648.0, 2147483647.0, true};
// The double nearest to INT64_MAX is 2^63, one too large for int64_t, so the upper bound is
// exclusive. The lower bound, -2^63, is exact and allowed.
constexpr IntRange kInt64Range{INT64_MIN, INT64_MAX, -9223372036854775808.0, 9223372036854775808.0, false};

// A wrong number of arguments answers false instead of raising an error; strictPredicate is the
// variant that reports it.
Result predicate(Args args, bool (*test)(Value)) {
  if (args.size() != 1) return vm::FALSE_VALUE;
  return Value::Bool(test(args[0]));
}

Result strictPredicate(Args args, bool (*test)(Value)) {
  if (args.size() != 1) return arityError(args.size());
  return Value::Bool(test(args[0]));
}

// The integer part (truncated toward zero) of a decimal text read exactly.
Value truncatedInteger(std::string_view text) {
  mpq_t q;
  mpq_init(q);
  decimalTextToRat(text, q);
  mpz_t z;
  mpz_init(z);
  mpz_tdiv_q(z, mpq_numref(q), mpq_denref(q));
  mpq_clear(q);
  return vm::NewBigInt(z);
}

// Shared by max and min, which differ only in better. The best value is replaced only by a
// strictly better one, so the earlier of two equal arguments wins.
Result extremum(Args args, vm::BoolResult (*better)(Value, Value)) {
  if (args.empty()) return arityError(0);
  Value best = args[0];
  if (isNaNValue(best)) return best;
  for (size_t i = 1; i < args.size(); i++) {
    Value x = args[i];
    // NaN is returned as soon as it is met, and later arguments are not examined. The test comes
    // before better because ordinary comparisons with NaN are false and would pass it over.
    if (isNaNValue(x)) return x;
    auto r = better(x, best);
    if (r.err) return r.err;
    if (r.val) best = x;
  }
  return best;
}

}  // namespace

Result toInt(Args args) {
  if (args.size() != 1) return arityError(args.size());
  int64_t n;
  if (!coerceInteger(args[0], kInt32Range, n)) return vm::Errorf("%s can't be coerced to int", args[0]);
  return vm::MakeInt(n);
}

Result toLong(Args args) {
  if (args.size() != 1) return arityError(args.size());
  int64_t n;
  if (!coerceInteger(args[0], kInt64Range, n)) return vm::Errorf("%s can't be coerced to long", args[0]);
  return vm::MakeInt(n);
}

Result toFloat(Args args) {
  if (args.size() != 1) return arityError(args.size());
  auto c = vm::ToFloat(args[0]);
  if (!c.ok || std::isinf(c.val)) return vm::Errorf("%s can't be coerced to float", args[0]);
  double f = roundToFloat32(c.val);
  // A finite double can still overflow the narrower type: 1e300 passes the first check and becomes
  // infinite only when rounded.
  if (std::isinf(f)) return vm::Errorf("%s can't be coerced to float", args[0]);
  return Value::MakeFloat32(f);
}

Result toDouble(Args args) {
  if (args.size() != 1) return arityError(args.size());
  auto c = vm::ToFloat(args[0]);
  if (!c.ok) return vm::Errorf("%s can't be coerced to double", args[0]);
  return Value::MakeFloat(c.val);
}

Result isNumberP(Args args) { return strictPredicate(args, vm::isNumber); }
Result isFloatP(Args args) {
  return strictPredicate(args, [](Value v) { return v.isAnyFloat(); });
}
Result isIntP(Args args) {
  return strictPredicate(args, [](Value v) { return v.isInt(); });
}

Result toChar(Args args) {
  if (args.size() != 1) return vm::Errorf("wrong number of arguments");
  Value v = args[0];
  switch (v.kind()) {
    case Kind::Int: {
      int64_t n = v.asInt();
      if (n < 0 || n > vm::kMaxRune) return vm::Errorf("value out of range for char: %d", n);
      return Value::MakeChar(static_cast<int32_t>(n));
    }
    case Kind::String: {
      std::string_view s = stringView(v);
      int32_t r;
      int w = vm::decodeRune(s, r);
      // The string must be exactly one character: a two-byte "é" decodes with width 2 and matches
      // its size, while "ab" has width 1 against size 2. The empty string is ruled out separately,
      // having no character to decode.
      if (s.empty() || static_cast<size_t>(w) != s.size()) return vm::Errorf("%s can't be coerced to char", v);
      return Value::MakeChar(r);
    }
    case Kind::BigInt: {
      mpz_srcptr z = v.as<vm::BigInt>()->Val();
      // Compared as a big integer first, because mpz_get_ui would silently keep only the low bits
      // of a larger value.
      if (mpz_sgn(z) < 0 || mpz_cmp_ui(z, static_cast<unsigned long>(vm::kMaxRune)) > 0) {
        std::string digits;
        vm::appendMpz(digits, z);
        return vm::Errorf("value out of range for char: %s", std::string_view(digits));
      }
      return Value::MakeChar(static_cast<int32_t>(mpz_get_ui(z)));
    }
    case Kind::Char: return v;
    default: return vm::Errorf("%s can't be coerced to char", v);
  }
}

Result bigint(Args args) {
  if (args.size() != 1) return vm::Errorf("bigint expects 1 arg");
  Value v = args[0];
  switch (v.kind()) {
    case Kind::Int: return vm::NewBigIntFromInt64(v.asInt());
    case Kind::BigInt: return v;
    case Kind::String: {
      std::string_view s = stringView(v);
      // truncatedInteger does not report bad text, so the string is checked before it gets there.
      if (!isIntegerText(s)) return vm::Errorf("cannot parse bigint: %s", v);
      return truncatedInteger(s);
    }
    case Kind::Float:
    case Kind::Float32: {
      double d = v.asFloat();
      if (!std::isfinite(d)) return vm::Errorf("cannot coerce %s to bigint", v);
      // The double is converted through its shortest decimal text, not its exact binary value, so
      // 1e23 gives 10 to the power 23 and not 99999999999999991611392.
      return truncatedInteger(vm::goFormatFloat(d, 'g', -1));
    }
    default: return vm::Errorf("cannot coerce %s to bigint", typeName(v));
  }
}

Result isBigIntP(Args args) {
  return predicate(args, [](Value v) { return v.is<vm::BigInt>(); });
}
Result isRatioP(Args args) {
  return predicate(args, [](Value v) { return v.is<vm::Ratio>(); });
}
Result isDecimalP(Args args) {
  return predicate(args, [](Value v) { return v.is<vm::BigDecimal>(); });
}

Result numerator(Args args) {
  if (args.size() != 1) return vm::Errorf("wrong number of arguments");
  if (!args[0].is<vm::Ratio>()) return vm::Errorf("numerator expects a Ratio");
  mpz_t z;
  // Works on a copy, so the Ratio's own numerator stays as it is; denominator does the same.
  mpz_init_set(z, mpq_numref(args[0].as<vm::Ratio>()->Val()));
  return vm::MaybeDowngrade(z);
}

Result denominator(Args args) {
  if (args.size() != 1) return vm::Errorf("wrong number of arguments");
  if (!args[0].is<vm::Ratio>()) return vm::Errorf("denominator expects a Ratio");
  mpz_t z;
  mpz_init_set(z, mpq_denref(args[0].as<vm::Ratio>()->Val()));
  return vm::MaybeDowngrade(z);
}

// Floats and BigDecimals are turned into decimal text and read back as an exact fraction at the
// end. The other accepted kinds return early.
Result rationalize(Args args) {
  if (args.size() != 1) return vm::Errorf("wrong number of arguments");
  Value v = args[0];
  std::string text;
  switch (v.kind()) {
    case Kind::Int:
    case Kind::Ratio: return v;
    case Kind::BigInt: {
      int64_t n;
      // A BigInt that fits in 64 bits becomes an Int; a larger one is returned as it is.
      if (vm::mpzToInt64(v.as<vm::BigInt>()->Val(), n)) return vm::MakeInt(n);
      return v;
    }
    case Kind::Float:
    case Kind::Float32: {
      double d = v.asFloat();
      if (!std::isfinite(d)) return vm::Errorf("cannot rationalize %s", typeName(v));
      // The shortest plain decimal text makes 0.1 come out as 1/10 instead of the long binary
      // fraction the double really holds.
      text = vm::goFormatFloat(d, 'f', -1);
      break;
    }
    case Kind::BigDecimal: {
      mpfr_srcptr f = v.as<vm::BigDecimal>()->Val();
      if (mpfr_inf_p(f)) return vm::Errorf("cannot rationalize %s", typeName(v));
      // Its plain decimal text would be as long as its exponent is large.
      if (!bigFloatExponentInBounds(f))
        return vm::Errorf("cannot rationalize %s: exponent out of range", typeName(v));
      vm::appendBigFloatText(text, f);
      break;
    }
    default: return vm::Errorf("cannot rationalize %s", typeName(v));
  }
  mpq_t q;
  mpq_init(q);
  decimalTextToRat(text, q);
  return vm::MaybeSimplifyRatio(q);
}

Result quot(Args args) {
  if (args.size() != 2) return arityError(args.size());
  // Only the argument count is checked here; the operands, including a zero divisor, are left to
  // NumQuot, and in rem to NumRem.
  return vm::NumQuot(args[0], args[1]);
}

Result rem(Args args) {
  if (args.size() != 2) return arityError(args.size());
  return vm::NumRem(args[0], args[1]);
}

Result maximum(Args args) { return extremum(args, vm::NumGt); }
Result minimum(Args args) { return extremum(args, vm::NumLt); }

// Each argument is compared with the first, stopping at the first mismatch. With no argument or
// one there is nothing to compare, and the result is true.
Result numEquiv(Args args) {
  for (size_t i = 1; i < args.size(); i++)
    if (!vm::NumEquivalent(args[0], args[i])) return vm::FALSE_VALUE;
  return vm::TRUE_VALUE;
}

Result hashOf(Args args) {
  if (args.size() != 1) return arityError(args.size());
  return vm::MakeInt(static_cast<int64_t>(vm::hashValue(args[0])));
}

Result parseInt(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!isString(args[0])) return vm::Errorf("parse-int expected String");
  int64_t n;
  // Text that does not parse gives nil, while an argument that is not a string is an error. The
  // other parse functions below keep the same split.
  if (!parseIntText(stringView(args[0]), n)) return vm::NIL;
  return vm::MakeInt(n);
}

Result parseDouble(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!isString(args[0])) return vm::Errorf("parse-double expected String");
  double d;
  if (!parseFloatText(stringView(args[0]), d)) return vm::NIL;
  return Value::MakeFloat(d);
}

Result parseBoolean(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!isString(args[0])) return vm::Errorf("parse-boolean expected String");
  std::string_view s = stringView(args[0]);
  // The match is exact, so "True" or " true" gives nil.
  if (s == "true") return vm::TRUE_VALUE;
  if (s == "false") return vm::FALSE_VALUE;
  return vm::NIL;
}

Result parseUuid(Args args) {
  if (args.size() != 1) return vm::Errorf("parse-uuid expects 1 arg");
  if (!isString(args[0])) return vm::Errorf("parse-uuid expects a string, got %s", typeName(args[0]));
  vm::UUID* u = vm::ParseUUID(stringView(args[0]));
  if (!u) return vm::NIL;
  return u;
}

Result isNaNP(Args args) {
  if (args.size() != 1) return vm::FALSE_VALUE;
  Value v = args[0];
  // Floats are tested, other numbers are simply not NaN, and anything else is an error, whereas
  // infinite? below answers false for a non-number.
  if (v.isAnyFloat()) return Value::Bool(std::isnan(v.asFloat()));
  if (vm::isNumber(v)) return vm::FALSE_VALUE;
  return vm::Errorf("NaN? requires a number, got %s", typeName(v));
}

Result isInfiniteP(Args args) {
  return predicate(args, [](Value v) { return v.isAnyFloat() && std::isinf(v.asFloat()); });
}
Result isBooleanP(Args args) {
  return predicate(args, [](Value v) { return v.isBool(); });
}
Result isCharP(Args args) {
  return predicate(args, [](Value v) { return v.isChar(); });
}
Result isVarP(Args args) {
  return predicate(args, [](Value v) { return v.isObj() && v.kind() == Kind::Var; });
}
Result isUuidP(Args args) {
  return predicate(args, [](Value v) { return v.is<vm::UUID>(); });
}
Result isInstP(Args args) {
  return predicate(args, [](Value v) { return v.isObj() && v.kind() == Kind::Instant; });
}

}  // namespace qk::rt
