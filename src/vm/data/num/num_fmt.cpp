// The big numbers as arguments of the formatter: integers (GMP) in the
// layout of Go's big.Int, rationals as their text, and floats (MPFR) in the
// forms and layout of Go's big.Float.
#include "vm/data/num/num_fmt.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/fmt_printer.h"
#include "vm/data/num/bigdecimal.h"

namespace qk::vm {
namespace {

// The digits of |z| in base 2..16 (upper case for a negative base).
std::string mpzDigits(mpz_srcptr z, int base) {
  int b = base < 0 ? -base : base;
  std::string digits(mpz_sizeinbase(z, b) + 2, '\0');
  mpz_get_str(digits.data(), base, z);
  digits.resize(std::strlen(digits.c_str()));
  if (!digits.empty() && digits[0] == '-') digits.erase(0, 1);
  return digits;
}

// The big-integer formatter: the same layout rules as Go's big.Int.
void printBigInt(FmtPrinter& p, const FmtArg& a, int32_t verb) {
  auto z = static_cast<mpz_srcptr>(a.p);
  int base;
  switch (verb) {
    case 'b': base = 2; break;
    case 'o':
    case 'O': base = 8; break;
    case 'd':
    case 's':
    case 'v': base = 10; break;
    case 'x':
    case 'X': base = 16; break;
    default:
      p.buf += "%!";
      p.writeRune(verb);
      p.buf += "(big.Int=";
      if (mpz_sgn(z) < 0) p.buf += '-';
      p.buf += mpzDigits(z, 10);
      p.buf += ')';
      return;
  }
  std::string sign;
  if (mpz_sgn(z) < 0) sign = "-";
  else if (p.flagPlus()) sign = "+";
  else if (p.f.space) sign = " ";
  std::string prefix;
  if (p.flagSharp()) {
    switch (verb) {
      case 'b': prefix = "0b"; break;
      case 'o': prefix = "0"; break;
      case 'x': prefix = "0x"; break;
      case 'X': prefix = "0X"; break;
      default: break;
    }
  }
  if (verb == 'O') prefix = "0o";
  std::string digits = mpzDigits(z, verb == 'X' ? -base : base);
  int left = 0, zeros = 0, right = 0;
  if (p.f.precPresent) {
    if (static_cast<int>(digits.size()) < p.f.prec) zeros = p.f.prec - static_cast<int>(digits.size());
    else if (digits == "0" && p.f.prec == 0) return;
  }
  int length = static_cast<int>(sign.size() + prefix.size() + digits.size()) + zeros;
  if (p.f.widPresent && length < p.f.wid) {
    int d = p.f.wid - length;
    if (p.f.minus) right = d;
    else if (p.f.zero && !p.f.precPresent) zeros = d;
    else left = d;
  }
  p.buf.append(static_cast<size_t>(left), ' ');
  p.buf += sign;
  p.buf += prefix;
  p.buf.append(static_cast<size_t>(zeros), '0');
  p.buf += digits;
  p.buf.append(static_cast<size_t>(right), ' ');
}

// The most integer digits %f writes out for a big float.
constexpr mpfr_exp_t kMaxPositionalDigits = 1 << 22;

// The n most significant decimal digits of x (n >= 1), nearest with ties to
// even; x = 0.digits * 10^exp.
std::string mpfrDigits(mpfr_srcptr x, size_t n, mpfr_exp_t& exp) {
  char* s = mpfr_get_str(nullptr, &exp, 10, n, x, MPFR_RNDN);
  std::string out(s);
  mpfr_free_str(s);
  releaseMpfrPool();
  if (!out.empty() && out[0] == '-') out.erase(0, 1);
  return out;
}

// The fewest digits that read back (nearest) as x at x's own precision:
// the digits of the value's shortest decimal text, with x = 0.digits * 10^exp.
std::string mpfrShortest(mpfr_srcptr x, mpfr_exp_t& exp) {
  std::string text;
  appendBigFloatText(text, x);
  if (!text.empty() && text[0] == '-') text.erase(0, 1);
  // Far-out values come in scientific notation: d.ddde+N.
  mpfr_exp_t scale = 0;
  if (size_t e = text.find_first_of("eE"); e != std::string::npos) {
    scale = std::stol(text.substr(e + 1));
    text.resize(e);
  }
  size_t point = text.find('.');
  std::string all = point == std::string::npos ? text : text.substr(0, point) + text.substr(point + 1);
  auto intLen = static_cast<mpfr_exp_t>(point == std::string::npos ? text.size() : point);
  size_t lead = all.find_first_not_of('0');
  if (lead == std::string::npos) {
    exp = 0;
    return "";
  }
  std::string digits = all.substr(lead);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  exp = intLen - static_cast<mpfr_exp_t>(lead) + scale;
  return digits;
}

// Whether |x| rounds up to one unit in the p-th place after the point when
// its first digit lies below that place: |x| > 10^-p / 2, decided exactly.
bool roundsUpToFirstPlace(mpfr_srcptr x, int p) {
  mpz_t m, lhs, rhs;
  mpz_inits(m, lhs, rhs, nullptr);
  mpfr_exp_t e = mpfr_get_z_2exp(m, x);
  mpz_abs(m, m);
  // |x| = m * 2^e; compare m * 2 * 10^p with 2^-e (e < 0 here).
  mpz_ui_pow_ui(lhs, 10, static_cast<unsigned long>(p));
  mpz_mul(lhs, lhs, m);
  mpz_mul_2exp(lhs, lhs, 1);
  bool up;
  if (e >= 0) {
    up = true;
  } else {
    mpz_set_ui(rhs, 1);
    mpz_mul_2exp(rhs, rhs, static_cast<mp_bitcnt_t>(-e));
    up = mpz_cmp(lhs, rhs) > 0;
  }
  mpz_clears(m, lhs, rhs, nullptr);
  return up;
}

// Decimal text of a finite big float in Go's big.Float forms.
std::string bigFloatText(mpfr_srcptr x, char fmt, int prec) {
  std::string out;
  if (mpfr_signbit(x)) out += '-';
  if (mpfr_inf_p(x)) return out.empty() ? "+Inf" : "-Inf";
  if (fmt == 'b' || fmt == 'x' || fmt == 'X') {
    if (mpfr_zero_p(x)) {
      if (fmt == 'b') return out + "0";
      out += "0x0";
      if (prec > 0) out += "." + std::string(static_cast<size_t>(prec), '0');
      return out + "p+00";
    }
    mpz_t m;
    mpz_init(m);
    mpfr_exp_t e = mpfr_get_z_2exp(m, x);
    mpz_abs(m, m);
    if (fmt == 'b') {
      out += mpzDigits(m, 10);
      out += 'p';
      if (e >= 0) out += '+';
      out += std::to_string(e);
      mpz_clear(m);
      return out;
    }
    // Hexadecimal: round the mantissa to 1 + 4*prec bits (or the fewest
    // that hold it exactly), then print 0x1.hhhh and the binary exponent.
    size_t bits = mpz_sizeinbase(m, 2);
    mpfr_exp_t exp2 = e + static_cast<mpfr_exp_t>(bits) - 1;  // value = 1.xxx * 2^exp2
    size_t minPrec = bits - mpz_scan1(m, 0);
    size_t want = prec < 0 ? 1 + (minPrec - 1 + 3) / 4 * 4 : 1 + 4 * static_cast<size_t>(prec);
    mpfr_t r;
    mpfr_init2(r, static_cast<mpfr_prec_t>(want));
    mpfr_set(r, x, MPFR_RNDN);
    mpfr_abs(r, r, MPFR_RNDN);
    e = mpfr_get_z_2exp(m, r);
    mpz_abs(m, m);
    bits = mpz_sizeinbase(m, 2);
    exp2 = e + static_cast<mpfr_exp_t>(bits) - 1;
    if (bits < want) mpz_mul_2exp(m, m, want - bits);
    else if (bits > want) mpz_fdiv_q_2exp(m, m, bits - want);
    mpfr_clear(r);
    std::string h = mpzDigits(m, fmt == 'X' ? -16 : 16);
    mpz_clear(m);
    out += fmt == 'X' ? "0X1" : "0x1";
    if (h.size() > 1) out += "." + h.substr(1);
    out += fmt == 'X' ? 'P' : 'p';
    if (exp2 >= 0) out += '+';
    else {
      out += '-';
      exp2 = -exp2;
    }
    if (exp2 < 10) out += '0';
    out += std::to_string(exp2);
    return out;
  }
  // Decimal forms: digits d1 d2 ... with the point after `dp` of them.
  std::string digits;
  mpfr_exp_t dp = 0;
  bool zero = mpfr_zero_p(x);
  char f = fmt;
  if (zero) {
    digits = "";
    dp = 0;
  } else if (prec < 0) {
    digits = mpfrShortest(x, dp);
  } else if (fmt == 'e' || fmt == 'E') {
    digits = mpfrDigits(x, static_cast<size_t>(prec) + 1, dp);
  } else if (fmt == 'g' || fmt == 'G') {
    digits = mpfrDigits(x, static_cast<size_t>(prec == 0 ? 1 : prec), dp);
  } else {
    // %f: digits up to prec places after the point; find the magnitude first.
    mpfr_exp_t e0;
    mpfrDigits(x, 1, e0);
    // An integer part of millions of digits would take more memory than
    // anyone wants; such a value is shown in the e form instead.
    if (e0 > kMaxPositionalDigits) return bigFloatText(x, 'e', prec);
    long n = static_cast<long>(e0) + prec;
    if (n <= 0) {
      // The first digit lies below the last place shown: 0 or one unit there.
      if (n == 0 && roundsUpToFirstPlace(x, prec)) {
        digits = "1";
        dp = -prec + 1;
      } else {
        digits = "";
        dp = 0;
        zero = true;
      }
    } else {
      digits = mpfrDigits(x, static_cast<size_t>(n), dp);
      if (dp != e0 && n + (dp - e0) > 0) digits = mpfrDigits(x, static_cast<size_t>(n + (dp - e0)), dp);
    }
  }
  // Trim trailing zeros (they are re-added by the layout when wanted).
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.empty()) {
    dp = 0;
    zero = true;
  }
  auto digitAt = [&](long i) { return (i >= 0 && i < static_cast<long>(digits.size())) ? digits[static_cast<size_t>(i)] : '0'; };
  auto layoutE = [&](int p, char e) {
    out += zero ? '0' : digits[0];
    if (p > 0) {
      out += '.';
      for (int i = 1; i <= p; i++) out += digitAt(i);
    }
    long ex = zero ? 0 : static_cast<long>(dp) - 1;
    out += e;
    out += ex < 0 ? '-' : '+';
    if (ex < 0) ex = -ex;
    if (ex < 10) out += '0';
    out += std::to_string(ex);
  };
  auto layoutF = [&](int p) {
    if (dp > 0) {
      for (long i = 0; i < dp; i++) out += digitAt(i);
    } else {
      out += '0';
    }
    if (p > 0) {
      out += '.';
      for (int i = 0; i < p; i++) out += digitAt(static_cast<long>(dp) + i);
    }
  };
  int nd = static_cast<int>(digits.size());
  switch (f) {
    case 'e':
    case 'E': layoutE(prec < 0 ? std::max(nd - 1, 0) : prec, f); break;
    case 'f': layoutF(prec < 0 ? std::max(nd - static_cast<int>(dp), 0) : prec); break;
    default: {
      int p = prec;
      if (p < 0) p = nd;
      else if (p == 0) p = 1;
      int eprec = p;
      if (eprec > nd && nd >= dp) eprec = nd;
      if (prec < 0) eprec = 6;
      long ex = static_cast<long>(dp) - 1;
      if (zero) ex = 0;
      if (ex < -4 || ex >= eprec) {
        if (p > nd) p = nd;
        layoutE(std::max(p - 1, 0), f == 'G' ? 'E' : 'e');
      } else {
        if (p > dp) p = nd;
        layoutF(std::max(p - static_cast<int>(dp), 0));
      }
    }
  }
  return out;
}

// The big-float formatter: the layout rules of Go's big.Float.
void printBigFloat(FmtPrinter& p, const FmtArg& a, int32_t verb) {
  auto x = static_cast<mpfr_srcptr>(a.p);
  int prec = p.f.precPresent ? p.f.prec : 6;
  char fmt;
  switch (verb) {
    case 'e':
    case 'E':
    case 'f':
    case 'b':
    case 'x':
    case 'X': fmt = static_cast<char>(verb); break;
    case 'F': fmt = 'f'; break;
    case 'v':
    case 'g':
    case 'G':
      fmt = verb == 'G' ? 'G' : 'g';
      if (!p.f.precPresent) prec = -1;
      break;
    default:
      p.buf += "%!";
      p.writeRune(verb);
      p.buf += "(*big.Float=";
      p.buf += bigFloatText(x, 'g', 10);
      p.buf += ')';
      return;
  }
  if (mpfr_nan_p(x)) {
    p.pad("NaN");
    return;
  }
  std::string text = bigFloatText(x, fmt, prec);
  std::string sign;
  std::string_view body = text;
  if (body[0] == '-') {
    sign = "-";
    body.remove_prefix(1);
  } else if (body[0] == '+') {
    sign = p.f.space ? " " : "+";
    body.remove_prefix(1);
  } else if (p.flagPlus()) {
    sign = "+";
  } else if (p.f.space) {
    sign = " ";
  }
  int padding = 0;
  int len = static_cast<int>(sign.size() + body.size());
  if (p.f.widPresent && p.f.wid > len) padding = p.f.wid - len;
  if (p.f.zero && !p.f.minus && !mpfr_inf_p(x)) {
    p.buf += sign;
    p.buf.append(static_cast<size_t>(padding), '0');
    p.buf += body;
  } else if (p.f.minus) {
    p.buf += sign;
    p.buf += body;
    p.buf.append(static_cast<size_t>(padding), ' ');
  } else {
    p.buf.append(static_cast<size_t>(padding), ' ');
    p.buf += sign;
    p.buf += body;
  }
}

// p: the number itself.
bool numberAddress(const FmtArg& a, const void*& out) {
  out = a.p;
  return true;
}

const FmtKind kBigIntKind = {
    .typeName = [](const FmtArg&) { return std::string("*big.Int"); },
    .print = printBigInt,
    .address = numberAddress,
    .integer = nullptr,
};

const FmtKind kBigFloatKind = {
    .typeName = [](const FmtArg&) { return std::string("*big.Float"); },
    .print = printBigFloat,
    .address = numberAddress,
    .integer = nullptr,
};

// A rational formats as its text (s) under the verbs that take text.
void printRat(FmtPrinter& p, const FmtArg& a, int32_t verb) {
  if (!p.erroring() && (verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q')) {
    p.printString(a.s, verb);
    return;
  }
  if (p.erroring()) {
    p.buf += a.s;
    return;
  }
  p.badVerb(verb);
}

const FmtKind kRatKind = {
    .typeName = [](const FmtArg&) { return std::string("*big.Rat"); },
    .print = printRat,
    .address = nullptr,
    .integer = nullptr,
};

}  // namespace

FmtArg fmtBigInt(mpz_srcptr z) {
  FmtArg a = FmtArg::of(&kBigIntKind);
  a.p = z;
  return a;
}

FmtArg fmtRat(std::string_view text) {
  FmtArg a = FmtArg::of(&kRatKind);
  a.s = text;
  return a;
}

FmtArg fmtBigFloat(mpfr_srcptr x) {
  FmtArg a = FmtArg::of(&kBigFloatKind);
  a.p = x;
  return a;
}

}  // namespace qk::vm
