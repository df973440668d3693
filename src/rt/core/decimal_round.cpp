// bigdec and round-bigdec. A BigDecimal is a 128-bit binary float whose
// printed form is its shortest identifying decimal; rounding to p significant
// digits works on that decimal text read as an exact rational, and the
// rounded rational is stored back as the nearest 128-bit value, so the result
// prints with at most p significant digits.
#include <gmp.h>
#include <mpfr.h>
#include <unicode/uchar.h>

#include <cmath>

#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/numeric_text.h"
#include "vm/data/num/bigdecimal.h"
#include "vm/data/num/bigint.h"
#include "vm/data/num/num_compare.h"
#include "vm/data/num/ratio.h"
#include "base/utf8.h"

namespace qk::rt {
namespace {

using vm::BigDecimal;
using vm::Kind;

// Precisions beyond this are refused: the powers of ten of the rounding grow
// with the precision, and no 128-bit value has anywhere near so many digits.
constexpr int64_t kMaxRoundPrecision = 100000;

BigDecimal* bigDecimalFromDouble(double d) { return vm::NewBigDecimalFromFloat64(d); }

// 10^e exactly (1/10^-e for negative e).
void pow10Rat(mpq_ptr out, int64_t e) {
  mpz_ui_pow_ui(mpq_numref(out), 10, static_cast<unsigned long>(e < 0 ? -e : e));
  mpz_set_ui(mpq_denref(out), 1);
  if (e < 0) mpq_inv(out, out);
}

// r >= 0 rounded to an integer by the mode; sign is that of the value r was
// taken from. The mode is looked at only when something must be rounded.
Error* roundRatToInt(mpz_ptr out, mpq_srcptr r, int sign, std::string_view mode) {
  mpz_t rem, twice;
  mpz_inits(rem, twice, nullptr);
  mpz_tdiv_qr(out, rem, mpq_numref(r), mpq_denref(r));
  Error* err = nullptr;
  if (mpz_sgn(rem) != 0) {
    mpz_mul_2exp(twice, rem, 1);
    int half = mpz_cmp(twice, mpq_denref(r));  // against one half
    bool up = false;
    if (mode == "up") up = true;
    else if (mode == "down") up = false;
    else if (mode == "floor") up = sign < 0;
    else if (mode == "ceiling") up = sign > 0;
    else if (mode == "half-up") up = half >= 0;
    else if (mode == "half-down") up = half > 0;
    else if (mode == "half-even") up = half > 0 || (half == 0 && mpz_odd_p(out));
    else if (mode == "unnecessary") err = vm::Errorf("rounding necessary");
    else err = vm::Errorf("unknown rounding mode %s", mode);
    if (!err && up) mpz_add_ui(out, out, 1);
  }
  mpz_clears(rem, twice, nullptr);
  return err;
}

Result roundBigDecimalValue(BigDecimal* v, int64_t p, std::string_view mode) {
  if (p < 1) return vm::Errorf("precision must be positive");
  if (p > kMaxRoundPrecision) return vm::Errorf("precision must be at most %d", kMaxRoundPrecision);
  double d = v->ToFloat64();
  if (d == 0) return Value(v);
  if (std::isinf(d)) {
    // Beyond the double range there is no exponent estimate; the value is
    // refused rather than expanded into its full decimal form.
    if (!bigFloatExponentInBounds(v->Val())) return vm::Errorf("cannot round BigDecimal: exponent out of range");
    return vm::Errorf("cannot round BigDecimal %s", Value(v));
  }
  int sign = d < 0 ? -1 : 1;
  auto e = static_cast<int64_t>(std::floor(std::log(std::fabs(d)) * 0.4342944819032518));
  std::string text;
  vm::appendBigFloatText(text, v->Val());
  mpq_t r, scale;
  mpq_inits(r, scale, nullptr);
  decimalTextToRat(text, r);
  mpq_abs(r, r);
  pow10Rat(scale, p - e - 1);
  mpq_mul(r, r, scale);
  mpz_t n;
  mpz_init(n);
  Error* err = roundRatToInt(n, r, sign, mode);
  Result out = vm::NIL;
  if (err) {
    out = err;
  } else {
    mpq_set_z(r, n);
    mpq_div(r, r, scale);
    if (sign < 0) mpq_neg(r, r);
    auto* result = new BigDecimal();
    mpfr_set_q(result->mut(), r, MPFR_RNDN);
    vm::releaseMpfrPool();
    out = Value(result);
  }
  mpz_clear(n);
  mpq_clears(r, scale, nullptr);
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The spellings bigdec reads beyond plain decimal text: "inf" or "Inf" with
// an optional sign, and a decimal mantissa with a binary exponent after "p"
// or "P" (1.5p3 is 12). Null when the text is neither.
BigDecimal* parseBigdecExtra(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == "inf" || body == "Inf") {
    auto* r = new BigDecimal();
    mpfr_set_inf(r->mut(), neg ? -1 : 1);
    return r;
  }
  size_t p = body.find_first_of("pP");
  if (p == std::string_view::npos) return nullptr;
  std::string_view mant = body.substr(0, p), exp = body.substr(p + 1);
  size_t digits = 0, points = 0;
  for (char c : mant) {
    if (c == '.') points++;
    else if (isDigit(c)) digits++;
    else return nullptr;
  }
  if (digits == 0 || points > 1) return nullptr;
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.remove_prefix(1);
  if (exp.empty() || exp.size() > 18) return nullptr;
  for (char c : exp)
    if (!isDigit(c)) return nullptr;
  long e = std::stol(std::string(body.substr(p + 1)));
  BigDecimal* r = vm::NewBigDecimalFromString(mant);
  if (!r) return nullptr;
  mpfr_mul_2si(r->mut(), r->mut(), e, MPFR_RNDN);
  if (neg) mpfr_neg(r->mut(), r->mut(), MPFR_RNDN);
  return r;
}

// A mode's text: lower-cased, without one leading colon.
std::string modeName(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    int32_t r;
    i += static_cast<size_t>(vm::decodeRune(text.substr(i), r));
    vm::appendRune(out, u_tolower(r));
  }
  if (!out.empty() && out[0] == ':') out.erase(0, 1);
  return out;
}

}  // namespace

Result bigdec(Args args) {
  if (args.size() != 1) return vm::Errorf("wrong number of arguments");
  Value v = args[0];
  switch (v.kind()) {
    case Kind::Int: return vm::NewBigDecimalFromInt64(v.asInt());
    case Kind::String: {
      std::string_view s = stringView(v);
      if (!numberTextInBounds(s)) return vm::Errorf("bigdec exponent out of range: %s", v);
      BigDecimal* b = vm::NewBigDecimalFromString(s);
      if (!b) b = parseBigdecExtra(s);
      if (!b) return vm::Errorf("cannot parse bigdec: %s", v);
      return b;
    }
    case Kind::BigInt: {
      // Through 128 bits and then the nearest double, as stated.
      mpfr_t f;
      mpfr_init2(f, vm::bigDecimalPrec);
      mpfr_set_z(f, v.as<vm::BigInt>()->Val(), MPFR_RNDN);
      double d = mpfr_get_d(f, MPFR_RNDN);
      mpfr_clear(f);
      vm::releaseMpfrPool();
      return bigDecimalFromDouble(d);
    }
    case Kind::Ratio: return bigDecimalFromDouble(v.as<vm::Ratio>()->ToFloat64());
    case Kind::Float:
    case Kind::Float32:
      if (std::isnan(v.asFloat())) return vm::Errorf("cannot coerce %s to bigdec", typeName(v));
      return bigDecimalFromDouble(v.asFloat());
    case Kind::BigDecimal: return v;
    default: return vm::Errorf("cannot coerce %s to bigdec", typeName(v));
  }
}

Result roundBigdec(Args args) {
  if (args.size() != 3) return vm::Errorf("round-bigdec expects precision, rounding mode, and value");
  auto p = vm::ToInt(args[0]);
  if (!p.ok) return vm::Errorf("round-bigdec expected integer precision");
  Value m = args[1];
  std::string_view text;
  if (m.is<vm::Keyword>()) text = m.as<vm::Keyword>()->view();
  else if (m.is<vm::String>()) text = stringView(m);
  else if (m.is<vm::Symbol>()) text = m.as<vm::Symbol>()->view();
  else return vm::Errorf("round-bigdec expected rounding mode");
  if (!args[2].is<BigDecimal>()) return args[2];
  return roundBigDecimalValue(args[2].as<BigDecimal>(), p.val, modeName(text));
}

}  // namespace qk::rt
