#include "vm/data/num/bigdecimal.h"

#include <bit>
#include <cmath>

#include "vm/data/num/bigint.h"
#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/host_value.h"
#include "vm/data/types.h"

namespace qk::vm {

BigDecimal::BigDecimal() : Object(Kind::BigDecimal, kCaps) {
  mpfr_init2(val, bigDecimalPrec);
  mpfr_set_zero(val, 1);
}

BigDecimal* NewBigDecimal(mpfr_srcptr f) { return new BigDecimal(f); }

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// sign? (digits ("." digits?)? | "." digits) ([eE] sign? digits)?
bool isDecimalText(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) i++;
  size_t intDigits = 0, fracDigits = 0;
  while (i < n && isDigit(s[i])) i++, intDigits++;
  if (i < n && s[i] == '.') {
    i++;
    while (i < n && isDigit(s[i])) i++, fracDigits++;
  }
  if (intDigits + fracDigits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    size_t expDigits = 0;
    while (i < n && isDigit(s[i])) i++, expDigits++;
    if (expDigits == 0) return false;
  }
  return i == n;
}

// Beyond 2^(2^22) or below 2^-(2^22) the positional text runs to millions of
// digits and, further out, to more memory than there is: such values print
// in scientific notation instead.
constexpr long kMaxPositionalExp = 1L << 22;

// "d.ddde+N": the fewest significant digits (at least two, so that the text
// has a point) that read back as |f|.
void appendScientific(std::string& out, mpfr_srcptr f) {
  mpfr_t back;
  mpfr_init2(back, mpfr_get_prec(f));
  for (size_t n = 2;; n++) {
    mpfr_exp_t e10;
    char* digits = mpfr_get_str(nullptr, &e10, 10, n, f, MPFR_RNDN);
    std::string_view d(digits[0] == '-' ? digits + 1 : digits);
    std::string text = Sprintf("%c.%se%+d", d[0], d.substr(1), static_cast<long>(e10) - 1);
    mpfr_set_str(back, text.c_str(), 10, MPFR_RNDN);
    if (mpfr_cmpabs(back, f) == 0 || n > 60) {
      out += text;
      break;
    }
  }
  releaseMpfrPool();
}

}  // namespace

BigDecimal* NewBigDecimalFromString(std::string_view text) {
  if (!isDecimalText(text)) return nullptr;
  auto* r = new BigDecimal();
  int bad = mpfr_set_str(r->mut(), gcStrdup(text), 10, MPFR_RNDN);
  releaseMpfrPool();
  return bad ? nullptr : r;
}

BigDecimal* NewBigDecimalFromFloat64(double d) {
  if (std::isnan(d)) return nullptr;
  auto* r = new BigDecimal();
  mpfr_set_d(r->mut(), d, MPFR_RNDN);
  return r;
}

BigDecimal* NewBigDecimalFromInt64(int64_t n) {
  auto* r = new BigDecimal();
  MpzOfInt z(n);
  mpfr_set_z(r->mut(), z.get(), MPFR_RNDN);
  releaseMpfrPool();
  return r;
}

// The shortest decimal that reads back as f at f's precision. With |f| =
// m x 2^e (m holding exactly prec bits), every number strictly between the
// midpoints to the neighbours rounds to f, and so do the midpoints themselves
// when m is even (ties go to even). Below a power of two the neighbour is half
// as far. All three points are scaled to integers at 2^(e-2) and then to
// decimal integers at 10^-F; the answer is the multiple k x 10^p inside the
// interval with the largest p, and among those the k closest to f.
void appendBigFloatText(std::string& out, mpfr_srcptr f) {
  if (mpfr_nan_p(f)) {
    out += "NaN";
    return;
  }
  if (mpfr_inf_p(f)) {
    out += mpfr_signbit(f) ? "-Inf" : "+Inf";
    return;
  }
  if (mpfr_signbit(f)) out += '-';
  if (mpfr_zero_p(f)) {
    out += '0';
    return;
  }
  if (std::labs(mpfr_get_exp(f)) > kMaxPositionalExp) {
    appendScientific(out, f);
    return;
  }
  mpz_t m, x, lo, hi, step, k, kmax, r;
  for (mpz_ptr z : {m, x, lo, hi, step, k, kmax, r}) mpz_init(z);
  long e = static_cast<long>(mpfr_get_z_2exp(m, f));
  releaseMpfrPool();
  mpz_abs(m, m);
  mpfr_prec_t prec = mpfr_get_prec(f);
  bool pow2 = mpz_scan1(m, 0) == static_cast<mp_bitcnt_t>(prec - 1);
  bool inclusive = mpz_even_p(m);
  mpz_mul_2exp(x, m, 2);
  mpz_add_ui(hi, x, 2);
  mpz_sub_ui(lo, x, pow2 ? 1 : 2);
  long scale = e - 2;  // the three are integers times 2^scale
  long F = 0;          // ... and, from here, integers times 10^-F
  if (scale >= 0) {
    for (mpz_ptr z : {x, lo, hi}) mpz_mul_2exp(z, z, static_cast<mp_bitcnt_t>(scale));
  } else {
    F = -scale;
    mpz_ui_pow_ui(step, 5, static_cast<unsigned long>(F));
    for (mpz_ptr z : {x, lo, hi}) mpz_mul(z, z, step);
  }
  // From the largest power of ten not above hi down to 10^0 (where x itself
  // qualifies), find the first with a multiple inside the interval.
  long p = static_cast<long>(mpz_sizeinbase(hi, 10));
  mpz_ui_pow_ui(step, 10, static_cast<unsigned long>(p));
  while (mpz_cmp(step, hi) > 0) {
    mpz_divexact_ui(step, step, 10);
    p--;
  }
  for (;; p--) {
    mpz_cdiv_qr(k, r, lo, step);  // the least multiple >= lo
    if (!inclusive && mpz_sgn(r) == 0) mpz_add_ui(k, k, 1);
    mpz_fdiv_qr(kmax, r, hi, step);  // the greatest multiple <= hi
    if (!inclusive && mpz_sgn(r) == 0) mpz_sub_ui(kmax, kmax, 1);
    if (mpz_cmp(k, kmax) <= 0) break;
    mpz_divexact_ui(step, step, 10);
  }
  // The multiple nearest x (ties to even), kept inside [k, kmax].
  mpz_t q;
  mpz_init(q);
  mpz_fdiv_qr(q, r, x, step);
  mpz_mul_2exp(r, r, 1);
  int c = mpz_cmp(r, step);
  if (c > 0 || (c == 0 && mpz_odd_p(q))) mpz_add_ui(q, q, 1);
  if (mpz_cmp(q, k) < 0) mpz_set(q, k);
  if (mpz_cmp(q, kmax) > 0) mpz_set(q, kmax);
  std::string digits;
  appendMpz(digits, q);
  long exp10 = p - F;  // the value is q x 10^exp10
  if (exp10 >= 0) {
    out += digits;
    out.append(static_cast<size_t>(exp10), '0');
    return;
  }
  long intDigits = static_cast<long>(digits.size()) + exp10;
  if (intDigits > 0) {
    out.append(digits, 0, static_cast<size_t>(intDigits));
    out += '.';
    out.append(digits, static_cast<size_t>(intDigits));
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-intDigits), '0');
    out += digits;
  }
}

ValueType* BigDecimal::Type() { return BigDecimalType; }

void BigDecimal::Print(std::string& out) {
  size_t start = out.size();
  appendBigFloatText(out, val);
  size_t dot = out.find('.', start);
  if (dot == std::string::npos) {
    out += ".0";
  } else if (out.find('e', dot) == std::string::npos) {
    while (out.size() > dot + 2 && out.back() == '0') out.pop_back();
  }
  out += 'M';
}

std::string BigDecimal::DebugString() const {
  std::string s = "BigDecimal(";
  appendBigFloatText(s, val);
  return s + ")";
}

HostValue BigDecimal::Unbox() { return HostValue::ofPtr(const_cast<mpfr_ptr>(Val()), &mpfrHostType); }

uint32_t BigDecimal::Hash() {
  double d = ToFloat64();
  if (std::isnan(d)) return 0;
  return hashUint64(std::bit_cast<uint64_t>(d));
}

bool BigDecimal::Equals(Value other) {
  return other.is<BigDecimal>() && mpfr_equal_p(val, other.as<BigDecimal>()->val) != 0;
}

}  // namespace qk::vm
