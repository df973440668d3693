#include "base/fmt.h"

#include <gmp.h>
#include <mpfr.h>

#include <cstring>

#include "vm/data/num/bigdecimal.h"
#include "base/float_format.h"
#include "base/gc.h"
#include "base/utf8.h"

namespace qk::vm {
namespace {

constexpr const char* kLower = "0123456789abcdefx";
constexpr const char* kUpper = "0123456789ABCDEFX";
constexpr int kMaxNum = 1000000;  // widths, precisions and indexes beyond this are refused

bool tooLarge(int64_t x) { return x > kMaxNum || x < -kMaxNum; }

// The digits of |z| in base 2..16 (upper case for a negative base).
std::string mpzDigits(mpz_srcptr z, int base) {
  int b = base < 0 ? -base : base;
  std::string digits(mpz_sizeinbase(z, b) + 2, '\0');
  mpz_get_str(digits.data(), base, z);
  digits.resize(std::strlen(digits.c_str()));
  if (!digits.empty() && digits[0] == '-') digits.erase(0, 1);
  return digits;
}

struct Flags {
  bool widPresent = false, precPresent = false;
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  bool plusV = false, sharpV = false;
  int wid = 0, prec = 0;
};

// One formatting run: the output buffer, the current directive's flags and
// the state of the argument walk.
class Printer {
 public:
  std::string buf;
  Flags f;
  Error** wrapped = nullptr;

  void doPrintf(std::string_view format, std::span<const FmtArg> a);
  void printArg(const FmtArg& arg, int32_t verb);

 private:
  bool erroring_ = false;
  bool reordered_ = false;
  bool goodArgNum_ = true;
  const FmtArg* arg_ = nullptr;  // the argument being printed, for badVerb

  // ---- padding ----
  void writePadding(int n) {
    if (n <= 0) return;
    char pad = (f.zero && !f.minus) ? '0' : ' ';
    buf.append(static_cast<size_t>(n), pad);
  }
  void pad(std::string_view b) {
    if (!f.widPresent || f.wid == 0) {
      buf += b;
      return;
    }
    int width = f.wid - static_cast<int>(runeCount(b));
    if (!f.minus) {
      writePadding(width);
      buf += b;
    } else {
      buf += b;
      writePadding(width);
    }
  }
  void withoutZero(std::string_view b) {
    bool old = f.zero;
    f.zero = false;
    pad(b);
    f.zero = old;
  }

  // ---- scalars ----
  void fmtBoolean(bool v) { pad(v ? "true" : "false"); }
  void fmtUnicode(uint64_t u);
  void fmtInteger(uint64_t u, int base, bool isSigned, int32_t verb, const char* digits);
  std::string_view truncateString(std::string_view s) const;
  void fmtS(std::string_view s) { pad(truncateString(s)); }
  void fmtSbx(std::string_view s, const char* digits);
  void fmtQ(std::string_view s);
  void fmtC(uint64_t c);
  void fmtQc(uint64_t c);
  void fmtFloat(double v, int32_t verb, int prec);

  // ---- by argument kind ----
  void printInteger(uint64_t v, bool isSigned, int32_t verb);
  void printFloat(double v, int32_t verb);
  void printString(std::string_view v, int32_t verb);
  void printBytes(std::string_view v, int32_t verb);
  void printPointer(const void* p, int32_t verb);
  void printBigInt(const FmtArg& a, int32_t verb);
  void printBigFloat(const FmtArg& a, int32_t verb);
  void printSeq(const FmtArg& a, int32_t verb);
  void printValue(const FmtArg& a, int32_t verb);
  void badVerb(int32_t verb);

  void writeRune(int32_t r) { appendRune(buf, r); }
  // How a number's own formatter sees the flags (%v moves + and # aside).
  bool flagPlus() const { return f.plus || f.plusV; }
  bool flagSharp() const { return f.sharp || f.sharpV; }
  int argNumber(int argNum, std::string_view format, size_t& i, int numArgs, bool& found);
  static bool intFromArg(std::span<const FmtArg> a, int& argNum, int& num);
};

std::string typeString(const FmtArg& a) {
  switch (a.k) {
    case FmtArg::K::Int: return "int";
    case FmtArg::K::Uint: return "uint";
    case FmtArg::K::Float: return "float64";
    case FmtArg::K::Str: return "string";
    case FmtArg::K::Bool: return "bool";
    case FmtArg::K::Ptr: return "unsafe.Pointer";
    case FmtArg::K::Err: return "*errors.errorString";
    case FmtArg::K::Val: return goTypeName(a.v);
    case FmtArg::K::Rune: return "int32";
    case FmtArg::K::BigInt: return "*big.Int";
    case FmtArg::K::Rat: return "*big.Rat";
    case FmtArg::K::BigFloat: return "*big.Float";
    case FmtArg::K::Seq: return "[]interface {}";
    case FmtArg::K::Bytes: return "[]uint8";
    case FmtArg::K::Nil: return "<nil>";
  }
  return "?";
}

void Printer::fmtUnicode(uint64_t u) {
  int prec = 4;
  if (f.precPresent && f.prec > 4) prec = f.prec;
  std::string hex;
  uint64_t x = u;
  do {
    hex.insert(hex.begin(), kUpper[x & 0xF]);
    x >>= 4;
  } while (x);
  std::string s = "U+";
  for (int n = static_cast<int>(hex.size()); n < prec; n++) s += '0';
  s += hex;
  if (f.sharp && u <= static_cast<uint64_t>(kMaxRune) && isPrintRune(static_cast<int32_t>(u))) {
    s += " '";
    appendRune(s, static_cast<int32_t>(u));
    s += '\'';
  }
  withoutZero(s);
}

void Printer::fmtInteger(uint64_t u, int base, bool isSigned, int32_t verb, const char* digits) {
  bool negative = isSigned && static_cast<int64_t>(u) < 0;
  if (negative) u = 0 - u;
  // Two ways to ask for leading zeros: %.3d and %03d; with both the zero flag
  // is ignored and blanks pad instead.
  int prec = 0;
  if (f.precPresent) {
    prec = f.prec;
    if (prec == 0 && u == 0) {
      bool old = f.zero;
      f.zero = false;
      writePadding(f.wid);
      f.zero = old;
      return;
    }
  } else if (f.zero && !f.minus && f.widPresent) {
    prec = f.wid;
    if (negative || f.plus || f.space) prec--;
  }
  std::string num;
  do {
    num += digits[u % static_cast<unsigned>(base)];
    u /= static_cast<unsigned>(base);
  } while (u);
  while (static_cast<int>(num.size()) < prec) num += '0';
  if (f.sharp) {
    switch (base) {
      case 2: num += "b0"; break;
      case 8:
        if (num.back() != '0') num += '0';
        break;
      case 16:
        num += digits[16];
        num += '0';
        break;
      default: break;
    }
  }
  if (verb == 'O') num += "o0";
  if (negative) num += '-';
  else if (f.plus) num += '+';
  else if (f.space) num += ' ';
  std::string out(num.rbegin(), num.rend());
  withoutZero(out);
}

std::string_view Printer::truncateString(std::string_view s) const {
  if (!f.precPresent) return s;
  int n = f.prec;
  size_t i = 0;
  while (i < s.size()) {
    n--;
    if (n < 0) return s.substr(0, i);
    int32_t r;
    i += static_cast<size_t>(decodeRune(s.substr(i), r));
  }
  return s;
}

void Printer::fmtSbx(std::string_view s, const char* digits) {
  int length = static_cast<int>(s.size());
  if (f.precPresent && f.prec < length) length = f.prec;
  int width = 2 * length;
  if (width > 0) {
    if (f.space) {
      if (f.sharp) width *= 2;
      width += length - 1;
    } else if (f.sharp) {
      width += 2;
    }
  } else {
    if (f.widPresent) writePadding(f.wid);
    return;
  }
  if (f.widPresent && f.wid > width && !f.minus) writePadding(f.wid - width);
  if (f.sharp) {
    buf += '0';
    buf += digits[16];
  }
  for (int i = 0; i < length; i++) {
    if (f.space && i > 0) {
      buf += ' ';
      if (f.sharp) {
        buf += '0';
        buf += digits[16];
      }
    }
    auto c = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    buf += digits[c >> 4];
    buf += digits[c & 0xF];
  }
  if (f.widPresent && f.wid > width && f.minus) writePadding(f.wid - width);
}

bool canBackquote(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    int32_t r;
    int w = decodeRune(s.substr(i), r);
    i += static_cast<size_t>(w);
    if (w > 1) {
      if (r == 0xFEFF) return false;
      continue;
    }
    if (r == kRuneError) return false;
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

void Printer::fmtQ(std::string_view s) {
  s = truncateString(s);
  if (f.sharp && canBackquote(s)) {
    std::string q = "`";
    q += s;
    q += '`';
    pad(q);
    return;
  }
  std::string q;
  appendQuotedWith(q, s, '"', f.plus);
  pad(q);
}

int32_t runeOf(uint64_t c) { return c > static_cast<uint64_t>(kMaxRune) ? kRuneError : static_cast<int32_t>(c); }

void Printer::fmtC(uint64_t c) {
  std::string s;
  appendRune(s, runeOf(c));
  pad(s);
}

void Printer::fmtQc(uint64_t c) {
  std::string s;
  appendQuotedRune(s, runeOf(c), f.plus);
  pad(s);
}

void Printer::fmtFloat(double v, int32_t verb, int prec) {
  if (f.precPresent) prec = f.prec;
  std::string num = "+";
  std::string body = goFormatFloat(v, static_cast<char>(verb), prec);
  if (body[0] == '-' || body[0] == '+') num = body;
  else num += body;
  if (f.space && num[0] == '+' && !f.plus) num[0] = ' ';
  // Infinities and NaN are never zero padded; NaN shows a sign only when asked.
  if (num[1] == 'I' || num[1] == 'N') {
    if (num[1] == 'N' && !f.space && !f.plus) num.erase(0, 1);
    withoutZero(num);
    return;
  }
  // The sharp flag forces a decimal point and, for %g, keeps trailing zeros.
  if (f.sharp && verb != 'b') {
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
      digits = prec;
      if (digits == -1) digits = 6;
    }
    std::string tail;
    bool hasDecimalPoint = false, sawNonzeroDigit = false;
    for (size_t i = 1; i < num.size(); i++) {
      char c = num[i];
      if (c == '.') {
        hasDecimalPoint = true;
      } else if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      } else {
        if (c != '0') sawNonzeroDigit = true;
        if (sawNonzeroDigit) digits--;
      }
    }
    if (!hasDecimalPoint) {
      if (num.size() == 2 && num[1] == '0') digits--;
      num += '.';
    }
    while (digits > 0) {
      num += '0';
      digits--;
    }
    num += tail;
  }
  if (f.plus || num[0] != '+') {
    // Zero padding goes after the sign.
    if (f.zero && !f.minus && f.widPresent && f.wid > static_cast<int>(num.size())) {
      buf += num[0];
      writePadding(f.wid - static_cast<int>(num.size()));
      buf.append(num, 1, std::string::npos);
      return;
    }
    pad(num);
    return;
  }
  pad(std::string_view(num).substr(1));
}

void Printer::printInteger(uint64_t v, bool isSigned, int32_t verb) {
  switch (verb) {
    case 'v':
    case 'd': fmtInteger(v, 10, isSigned, verb, kLower); return;
    case 'b': fmtInteger(v, 2, isSigned, verb, kLower); return;
    case 'o':
    case 'O': fmtInteger(v, 8, isSigned, verb, kLower); return;
    case 'x': fmtInteger(v, 16, isSigned, verb, kLower); return;
    case 'X': fmtInteger(v, 16, isSigned, verb, kUpper); return;
    case 'c': fmtC(v); return;
    case 'q': fmtQc(v); return;
    case 'U': fmtUnicode(v); return;
    default: badVerb(verb);
  }
}

void Printer::printFloat(double v, int32_t verb) {
  switch (verb) {
    case 'v': fmtFloat(v, 'g', -1); return;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X': fmtFloat(v, verb, -1); return;
    case 'f':
    case 'e':
    case 'E':
    case 'F': fmtFloat(v, verb, 6); return;
    default: badVerb(verb);
  }
}

void Printer::printString(std::string_view v, int32_t verb) {
  switch (verb) {
    case 'v':
      if (f.sharpV) fmtQ(v);
      else fmtS(v);
      return;
    case 's': fmtS(v); return;
    case 'x': fmtSbx(v, kLower); return;
    case 'X': fmtSbx(v, kUpper); return;
    case 'q': fmtQ(v); return;
    default: badVerb(verb);
  }
}

void Printer::printBytes(std::string_view v, int32_t verb) {
  switch (verb) {
    case 'v':
    case 'd':
      if (f.sharpV) {
        buf += "[]byte{";
        for (size_t i = 0; i < v.size(); i++) {
          if (i > 0) buf += ", ";
          Flags saved = f;
          f.sharp = true;
          fmtInteger(static_cast<unsigned char>(v[i]), 16, false, 'v', kLower);
          f = saved;
        }
        buf += '}';
        return;
      }
      buf += '[';
      for (size_t i = 0; i < v.size(); i++) {
        if (i > 0) buf += ' ';
        fmtInteger(static_cast<unsigned char>(v[i]), 10, false, verb, kLower);
      }
      buf += ']';
      return;
    case 's': fmtS(v); return;
    case 'x': fmtSbx(v, kLower); return;
    case 'X': fmtSbx(v, kUpper); return;
    case 'q': fmtQ(v); return;
    default:
      buf += '[';
      for (size_t i = 0; i < v.size(); i++) {
        if (i > 0) buf += ' ';
        FmtArg elem(static_cast<unsigned>(static_cast<unsigned char>(v[i])));
        printArg(elem, verb);
      }
      buf += ']';
  }
}

void Printer::printPointer(const void* p, int32_t verb) {
  auto u = reinterpret_cast<uintptr_t>(p);
  switch (verb) {
    case 'v':
      if (u == 0) {
        pad("<nil>");
        return;
      }
      [[fallthrough]];
    case 'p': {
      bool old = f.sharp;
      f.sharp = !f.sharp;
      fmtInteger(u, 16, false, 'v', kLower);
      f.sharp = old;
      return;
    }
    case 'b':
    case 'o':
    case 'd':
    case 'x':
    case 'X': printInteger(u, false, verb); return;
    default: badVerb(verb);
  }
}

// The big-integer formatter: the same layout rules as Go's big.Int.
void Printer::printBigInt(const FmtArg& a, int32_t verb) {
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
      buf += "%!";
      writeRune(verb);
      buf += "(big.Int=";
      if (mpz_sgn(z) < 0) buf += '-';
      buf += mpzDigits(z, 10);
      buf += ')';
      return;
  }
  std::string sign;
  if (mpz_sgn(z) < 0) sign = "-";
  else if (flagPlus()) sign = "+";
  else if (f.space) sign = " ";
  std::string prefix;
  if (flagSharp()) {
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
  if (f.precPresent) {
    if (static_cast<int>(digits.size()) < f.prec) zeros = f.prec - static_cast<int>(digits.size());
    else if (digits == "0" && f.prec == 0) return;
  }
  int length = static_cast<int>(sign.size() + prefix.size() + digits.size()) + zeros;
  if (f.widPresent && length < f.wid) {
    int d = f.wid - length;
    if (f.minus) right = d;
    else if (f.zero && !f.precPresent) zeros = d;
    else left = d;
  }
  buf.append(static_cast<size_t>(left), ' ');
  buf += sign;
  buf += prefix;
  buf.append(static_cast<size_t>(zeros), '0');
  buf += digits;
  buf.append(static_cast<size_t>(right), ' ');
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
void Printer::printBigFloat(const FmtArg& a, int32_t verb) {
  auto x = static_cast<mpfr_srcptr>(a.p);
  int prec = f.precPresent ? f.prec : 6;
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
      if (!f.precPresent) prec = -1;
      break;
    default:
      buf += "%!";
      writeRune(verb);
      buf += "(*big.Float=";
      buf += bigFloatText(x, 'g', 10);
      buf += ')';
      return;
  }
  if (mpfr_nan_p(x)) {
    pad("NaN");
    return;
  }
  std::string text = bigFloatText(x, fmt, prec);
  std::string sign;
  std::string_view body = text;
  if (body[0] == '-') {
    sign = "-";
    body.remove_prefix(1);
  } else if (body[0] == '+') {
    sign = f.space ? " " : "+";
    body.remove_prefix(1);
  } else if (flagPlus()) {
    sign = "+";
  } else if (f.space) {
    sign = " ";
  }
  int padding = 0;
  int len = static_cast<int>(sign.size() + body.size());
  if (f.widPresent && f.wid > len) padding = f.wid - len;
  if (f.zero && !f.minus && !mpfr_inf_p(x)) {
    buf += sign;
    buf.append(static_cast<size_t>(padding), '0');
    buf += body;
  } else if (f.minus) {
    buf += sign;
    buf += body;
    buf.append(static_cast<size_t>(padding), ' ');
  } else {
    buf.append(static_cast<size_t>(padding), ' ');
    buf += sign;
    buf += body;
  }
}

void Printer::printSeq(const FmtArg& a, int32_t verb) {
  if (f.sharpV) {
    buf += "[]interface {}{";
    for (size_t i = 0; i < a.n; i++) {
      if (i > 0) buf += ", ";
      printArg(a.elem(a.vals[i], 'v'), verb);
    }
    buf += '}';
    return;
  }
  buf += '[';
  for (size_t i = 0; i < a.n; i++) {
    if (i > 0) buf += ' ';
    printArg(a.elem(a.vals[i], static_cast<char>(verb)), verb);
  }
  buf += ']';
}

// A language value handed over as itself: numbers as numbers, anything else
// by its printed form under the text verbs.
void Printer::printValue(const FmtArg& a, int32_t verb) {
  Value v = a.v;
  if (v.isAbsent()) {
    pad("<nil>");
    return;
  }
  if (v.isInt() && verb != 's' && verb != 'q') {
    printInteger(static_cast<uint64_t>(v.asInt()), true, verb);
    return;
  }
  if (v.isChar() && (verb == 'c' || verb == 'd' || verb == 'U')) {
    printInteger(static_cast<uint64_t>(static_cast<int64_t>(v.asChar())), true, verb);
    return;
  }
  if (v.isAnyFloat() && verb != 's' && verb != 'q') {
    printFloat(v.asFloat(), verb);
    return;
  }
  if (verb == 'v' || verb == 's' || verb == 'q' || verb == 'w' || verb == 'x' || verb == 'X') {
    if (erroring_) {
      buf += v.String();
      return;
    }
    printString(v.String(), verb == 'w' ? 'v' : verb);
    return;
  }
  badVerb(verb);
}

void Printer::badVerb(int32_t verb) {
  erroring_ = true;
  buf += "%!";
  writeRune(verb);
  buf += '(';
  if (arg_ && arg_->k != FmtArg::K::Nil) {
    const FmtArg* a = arg_;
    buf += typeString(*a);
    buf += '=';
    printArg(*a, 'v');
  } else {
    buf += "<nil>";
  }
  buf += ')';
  erroring_ = false;
}

void Printer::printArg(const FmtArg& arg, int32_t verb) {
  const FmtArg* saved = arg_;
  arg_ = &arg;
  struct Restore {
    Printer* p;
    const FmtArg* a;
    ~Restore() { p->arg_ = a; }
  } restore{this, saved};

  if (arg.k == FmtArg::K::Nil) {
    if (verb == 'T' || verb == 'v') pad("<nil>");
    else badVerb(verb);
    return;
  }
  if (verb == 'T') {
    fmtS(typeString(arg));
    return;
  }
  if (verb == 'p') {
    switch (arg.k) {
      case FmtArg::K::Ptr: printPointer(arg.p, 'p'); return;
      case FmtArg::K::Err: printPointer(arg.e, 'p'); return;
      case FmtArg::K::Val:
        if (arg.v.isObj() || arg.v.isAbsent()) {
          printPointer(arg.v.asObject(), 'p');
          return;
        }
        break;
      case FmtArg::K::BigInt:
      case FmtArg::K::BigFloat:
      case FmtArg::K::Seq: printPointer(arg.p, 'p'); return;
      default: break;
    }
    badVerb(verb);
    return;
  }
  switch (arg.k) {
    case FmtArg::K::Bool:
      if (verb == 't' || verb == 'v') fmtBoolean(arg.b);
      else badVerb(verb);
      return;
    case FmtArg::K::Float: printFloat(arg.d, verb); return;
    case FmtArg::K::Int:
    case FmtArg::K::Rune: printInteger(static_cast<uint64_t>(arg.i), true, verb); return;
    case FmtArg::K::Uint: printInteger(arg.u, false, verb); return;
    case FmtArg::K::Str: printString(arg.s, verb); return;
    case FmtArg::K::Bytes: printBytes(arg.s, verb); return;
    case FmtArg::K::BigInt: printBigInt(arg, verb); return;
    case FmtArg::K::BigFloat: printBigFloat(arg, verb); return;
    case FmtArg::K::Seq: printSeq(arg, verb); return;
    case FmtArg::K::Rat:
      // A rational formats as its text under the verbs that take text.
      if (!erroring_ && (verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q')) {
        printString(arg.s, verb);
        return;
      }
      if (erroring_) {
        buf += arg.s;
        return;
      }
      badVerb(verb);
      return;
    case FmtArg::K::Err: {
      std::string text = arg.e ? arg.e->Text() : "<nil>";
      if (erroring_) {
        buf += text;
        return;
      }
      if (verb == 'v' || verb == 's' || verb == 'w' || verb == 'q' || verb == 'x' || verb == 'X') {
        printString(text, verb == 'w' ? 'v' : verb);
        return;
      }
      badVerb(verb);
      return;
    }
    case FmtArg::K::Val: printValue(arg, verb); return;
    case FmtArg::K::Ptr: printPointer(arg.p, verb); return;
    case FmtArg::K::Nil: return;
  }
}

// Parses a decimal number at s[i..end); stops (refusing) past kMaxNum.
bool parsenum(std::string_view s, size_t& i, size_t end, int& num) {
  num = 0;
  bool isnum = false;
  size_t j = i;
  for (; j < end && s[j] >= '0' && s[j] <= '9'; j++) {
    if (tooLarge(num)) {
      i = end;
      num = 0;
      return false;
    }
    num = num * 10 + (s[j] - '0');
    isnum = true;
  }
  i = j;
  return isnum;
}

// An explicit argument index [n] at format[i], one-based in the text.
int Printer::argNumber(int argNum, std::string_view format, size_t& i, int numArgs, bool& found) {
  found = false;
  if (i >= format.size() || format[i] != '[') return argNum;
  reordered_ = true;
  std::string_view rest = format.substr(i);
  int index = 0;
  size_t wid = 1;
  bool ok = false;
  if (rest.size() >= 3) {
    for (size_t j = 1; j < rest.size(); j++) {
      if (rest[j] == ']') {
        size_t k = 1;
        int n;
        bool isnum = parsenum(rest, k, j, n);
        wid = j + 1;
        if (isnum && k == j) {
          index = n - 1;
          ok = true;
        }
        break;
      }
    }
  }
  i += wid;
  if (ok && index >= 0 && index < numArgs) {
    found = true;
    return index;
  }
  goodArgNum_ = false;
  found = ok;
  return argNum;
}

bool Printer::intFromArg(std::span<const FmtArg> a, int& argNum, int& num) {
  num = 0;
  if (argNum >= static_cast<int>(a.size())) return false;
  const FmtArg& x = a[static_cast<size_t>(argNum)];
  argNum++;
  bool isInt = false;
  switch (x.k) {
    case FmtArg::K::Int:
    case FmtArg::K::Rune:
      if (!tooLarge(x.i)) {
        num = static_cast<int>(x.i);
        isInt = true;
      }
      break;
    case FmtArg::K::Uint:
      if (x.u <= static_cast<uint64_t>(kMaxNum)) {
        num = static_cast<int>(x.u);
        isInt = true;
      }
      break;
    case FmtArg::K::Val:
      if (x.v.isInt() && !tooLarge(x.v.asInt())) {
        num = static_cast<int>(x.v.asInt());
        isInt = true;
      }
      break;
    default: break;
  }
  return isInt;
}

void Printer::doPrintf(std::string_view format, std::span<const FmtArg> a) {
  size_t end = format.size();
  int argNum = 0;
  int numArgs = static_cast<int>(a.size());
  bool afterIndex = false;
  reordered_ = false;
  size_t i = 0;
  while (i < end) {
    goodArgNum_ = true;
    size_t lasti = i;
    while (i < end && format[i] != '%') i++;
    if (i > lasti) buf.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    i++;  // the %
    f = Flags{};
    for (; i < end; i++) {
      char c = format[i];
      if (c == '#') f.sharp = true;
      else if (c == '0') f.zero = !f.minus;
      else if (c == '+') f.plus = true;
      else if (c == '-') {
        f.minus = true;
        f.zero = false;
      } else if (c == ' ') f.space = true;
      else break;
    }
    argNum = argNumber(argNum, format, i, numArgs, afterIndex);
    // Width.
    if (i < end && format[i] == '*') {
      i++;
      f.widPresent = intFromArg(a, argNum, f.wid);
      if (!f.widPresent) buf += "%!(BADWIDTH)";
      if (f.wid < 0) {
        f.wid = -f.wid;
        f.minus = true;
        f.zero = false;
      }
      afterIndex = false;
    } else {
      f.widPresent = parsenum(format, i, end, f.wid);
      if (afterIndex && f.widPresent) goodArgNum_ = false;
    }
    // Precision.
    if (i + 1 < end && format[i] == '.') {
      i++;
      if (afterIndex) goodArgNum_ = false;
      argNum = argNumber(argNum, format, i, numArgs, afterIndex);
      if (i < end && format[i] == '*') {
        i++;
        f.precPresent = intFromArg(a, argNum, f.prec);
        if (f.prec < 0) {
          f.prec = 0;
          f.precPresent = false;
        }
        if (!f.precPresent) buf += "%!(BADPREC)";
        afterIndex = false;
      } else {
        f.precPresent = parsenum(format, i, end, f.prec);
        if (!f.precPresent) {
          f.prec = 0;
          f.precPresent = true;
        }
      }
    }
    if (!afterIndex) argNum = argNumber(argNum, format, i, numArgs, afterIndex);
    if (i >= end) {
      buf += "%!(NOVERB)";
      break;
    }
    int32_t verb = static_cast<unsigned char>(format[i]);
    int size = 1;
    if (verb >= 0x80) size = decodeRune(format.substr(i), verb);
    i += static_cast<size_t>(size);

    if (verb == '%') {
      buf += '%';
    } else if (!goodArgNum_) {
      buf += "%!";
      writeRune(verb);
      buf += "(BADINDEX)";
    } else if (argNum >= numArgs) {
      buf += "%!";
      writeRune(verb);
      buf += "(MISSING)";
    } else {
      const FmtArg& arg = a[static_cast<size_t>(argNum)];
      if (verb == 'w' && wrapped && arg.k == FmtArg::K::Err && !*wrapped) *wrapped = arg.e;
      if (verb == 'v' || verb == 'w') {
        f.sharpV = f.sharp;
        f.sharp = false;
        f.plusV = f.plus;
        f.plus = false;
      }
      printArg(arg, verb);
      argNum++;
    }
  }
  if (!reordered_ && argNum < numArgs) {
    f = Flags{};
    buf += "%!(EXTRA ";
    for (int j = argNum; j < numArgs; j++) {
      if (j > argNum) buf += ", ";
      const FmtArg& arg = a[static_cast<size_t>(j)];
      if (arg.k == FmtArg::K::Nil) {
        buf += "<nil>";
      } else {
        buf += typeString(arg);
        buf += '=';
        printArg(arg, 'v');
      }
    }
    buf += ')';
  }
}

}  // namespace

std::string Sprintfv(std::string_view f, std::initializer_list<FmtArg> args) {
  return SprintfArgs(f, std::span<const FmtArg>(args.begin(), args.size()));
}

std::string SprintfArgs(std::string_view f, std::span<const FmtArg> args) {
  Printer p;
  p.doPrintf(f, args);
  return std::move(p.buf);
}

Error* Errorfv(std::string_view f, std::initializer_list<FmtArg> args) {
  Error* wrapped = nullptr;
  Printer p;
  p.wrapped = &wrapped;
  p.doPrintf(f, std::span<const FmtArg>(args.begin(), args.size()));
  return new errors::PlainError(p.buf, wrapped);
}

}  // namespace qk::vm
