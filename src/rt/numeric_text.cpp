/*
 * Scans number texts by hand and leaves the arithmetic to from_chars, strtod and GMP. The two
 * parse functions decide whether the whole text is a number, and set their result only when they
 * return true. decimalTextToRat checks nothing and builds its power of ten in full, so its cost
 * grows with the exponent; numberTextInBounds estimates the size from the text alone, which lets a
 * caller refuse before a big number is made. Both read exponents through the same saturating
 * helper.
 */
#include "rt/numeric_text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace qk::rt {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only s is lowered, so the prefix must be given in lower case. "INFO" against "infinity" gives 3.
size_t commonPrefixLenIgnoreCase(std::string_view s, std::string_view prefix) {
  size_t n = std::min(s.size(), prefix.size());
  for (size_t i = 0; i < n; i++)
    if (lower(s[i]) != prefix[i]) return i;
  return n;
}

// inf, infinity (with an optional sign) and nan, as a whole text.
bool special(std::string_view s, double& out) {
  if (s.empty()) return false;
  double sign = 1;
  size_t nsign = 0;
  std::string_view rest = s;
  // A sign is taken only before inf or infinity: "-nan" leaves "nan" to compare with "infinity",
  // which matches nothing, so it is refused.
  if (s[0] == '+' || s[0] == '-') {
    if (s[0] == '-') sign = -1;
    nsign = 1;
    rest = s.substr(1);
  } else if (lower(s[0]) == 'n') {
    if (commonPrefixLenIgnoreCase(s, "nan") == 3 && s.size() == 3) {
      out = std::nan("");
      return true;
    }
    return false;
  }
  size_t n = commonPrefixLenIgnoreCase(rest, "infinity");
  // A partly written word counts as plain "inf", and the length test then refuses it: "-infi" has
  // nsign 1 and n 3, but 5 characters.
  if (n > 3 && n < 8) n = 3;
  if ((n == 3 || n == 8) && nsign + n == s.size()) {
    out = sign * HUGE_VAL;
    return true;
  }
  return false;
}

// Underscores only between digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  // saw holds the kind of the last character: ^ at the start, 0 for a digit or base prefix, _ for
  // an underscore, ! for anything else. So "1_.5" fails at the point and "1._5" at the underscore.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    if (isDigit(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Reads an exponent's digits (saturating far beyond any bound of interest).
int64_t exponentValue(std::string_view digits) {
  int64_t e = 0;
  for (char c : digits) {
    if (c == '_') continue;
    if (!isDigit(c)) break;
    // No digit is added once e reaches 10^12, so e stays below 10^13 and the callers' sums cannot
    // overflow, however many digits are given.
    if (e < 1000000000000LL) e = e * 10 + (c - '0');
  }
  return e;
}

}  // namespace

bool isIntegerText(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  if (i == s.size()) return false;
  for (; i < s.size(); i++)
    if (!isDigit(s[i])) return false;
  return true;
}

bool parseIntText(std::string_view s, int64_t& out) {
  if (!isIntegerText(s)) return false;
  // from_chars accepts a minus sign but not a plus.
  if (s[0] == '+') s.remove_prefix(1);
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  // 9223372036854775808 is all digits but one past the largest int64_t: from_chars reports it in
  // ec and leaves out as it was.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parseFloatText(std::string_view s, double& out) {
  if (special(s, out)) return true;
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) i++;
  bool hex = false;
  // A bare "0x" is not taken as hexadecimal: the scan reads the 0, stops at the x, and the text is
  // refused for its unread rest.
  if (i + 2 < n && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool sawDot = false, sawDigits = false, underscores = false;
  for (; i < n; i++) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      if (sawDot) break;
      sawDot = true;
      continue;
    }
    if (isDigit(c) || (hex && isHexDigit(c))) {
      sawDigits = true;
      continue;
    }
    break;
  }
  if (!sawDigits) return false;
  // In hexadecimal e is a digit, so only p can begin the exponent there.
  if (i < n && lower(s[i]) == (hex ? 'p' : 'e')) {
    i++;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    if (i >= n || !isDigit(s[i])) return false;
    for (; i < n && (isDigit(s[i]) || s[i] == '_'); i++)
      if (s[i] == '_') underscores = true;
  } else if (hex) {
    return false;  // a hexadecimal mantissa needs its binary exponent
  }
  if (i != n) return false;
  if (underscores && !underscoreOK(s)) return false;
  // strtod knows no underscores and needs a terminating zero, which a string_view does not
  // promise.
  std::string text;
  text.reserve(s.size());
  for (char c : s)
    if (c != '_') text += c;
  // strtod leaves errno alone on success, so an older ERANGE must be cleared. It may also report
  // ERANGE for a tiny value, hence the extra test for infinity below.
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return false;
  if (errno == ERANGE && std::isinf(d)) return false;  // beyond the double range
  out = d;
  return true;
}

// All digits are read as one integer, and the point and exponent become a power of ten. "-1.25e1"
// gives 125 with scale 1 - 2 = -1, so 125/10, negated and reduced to -25/2.
void decimalTextToRat(std::string_view s, mpq_ptr q) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  std::string digits;
  int64_t fracDigits = 0;
  bool inFrac = false;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c == '.') {
      inFrac = true;
      continue;
    }
    if (!isDigit(c)) break;
    digits += c;
    if (inFrac) fracDigits++;
  }
  int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    exp = exponentValue(s.substr(i));
    if (eneg) exp = -exp;
  }
  if (digits.empty()) digits = "0";
  mpz_set_str(mpq_numref(q), digits.c_str(), 10);
  mpz_set_ui(mpq_denref(q), 1);
  int64_t scale = exp - fracDigits;
  mpz_t p;
  mpz_init(p);
  mpz_ui_pow_ui(p, 10, static_cast<unsigned long>(scale < 0 ? -scale : scale));
  if (scale >= 0) mpz_mul(mpq_numref(q), mpq_numref(q), p);
  else mpz_set(mpq_denref(q), p);
  mpz_clear(p);
  if (neg) mpz_neg(mpq_numref(q), mpq_numref(q));
  // GMP's rational functions expect lowest terms, which writing the numerator and denominator
  // directly does not ensure.
  mpq_canonicalize(q);
}

bool numberTextInBounds(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  // mag: the decimal position of the first non-zero digit (1 for 1.5, 0 for
  // 0.5, -2 for 0.005).
  int64_t mag = 0, intDigits = 0, leadingFracZeros = 0;
  bool nonzero = false, inFrac = false;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c == '.') {
      inFrac = true;
      continue;
    }
    if (!isDigit(c)) break;
    if (!inFrac) {
      if (nonzero || c != '0') intDigits++;
      if (c != '0') nonzero = true;
    } else if (!nonzero) {
      if (c != '0') nonzero = true;
      else leadingFracZeros++;
    }
  }
  // Zero is in bounds whatever exponent follows, as in 0e999999999.
  if (!nonzero) return true;
  mag = intDigits > 0 ? intDigits : -leadingFracZeros;
  if (i < s.size() && (lower(s[i]) == 'e' || lower(s[i]) == 'p')) {
    bool binary = lower(s[i]) == 'p';
    i++;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    int64_t e = exponentValue(s.substr(i));
    // 0.30103 is about log10(2), so p1000 counts as 301 decimal places.
    if (binary) e = static_cast<int64_t>(static_cast<double>(e) * 0.30103);
    mag += eneg ? -e : e;
  }
  // The extra 1 allows for mag being 1 for a single digit: 1e100000 has mag 100001 and passes,
  // 1e100001 does not.
  return mag <= kMaxDecimalExponent + 1 && mag >= -kMaxDecimalExponent - 1;
}

bool bigFloatExponentInBounds(mpfr_srcptr f) {
  // MPFR defines the exponent only for finite non-zero numbers. NaN and the infinities also give
  // true, so true does not mean finite.
  if (!mpfr_number_p(f) || mpfr_zero_p(f)) return true;
  double mag = static_cast<double>(mpfr_get_exp(f)) * 0.30103;
  return std::fabs(mag) <= static_cast<double>(kMaxDecimalExponent) + 1;
}

}  // namespace qk::rt
