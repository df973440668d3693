/*
 * Turns a double into text in Go's layouts. goFormatFloat settles NaN and the infinities first,
 * then takes one of three ways: the bit fields for b, x and X, the C library for a given
 * precision, or the shortest digits. The g and shortest ways reduce the number to a digit string
 * and a point position dp, which fmtE and fmtF only lay out, so rounding is done before them.
 */
#include "base/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qk::vm {

// The scientific form is taken apart: 1234.5 gives 1.2345e+03, so digits is 12345 and dp is 3 + 1
// = 4; 0.00125 gives 125 and dp -2.
void shortestDigits(double d, std::string& digits, int& dp) {
  d = std::fabs(d);
  if (d == 0) {
    digits = "0";
    dp = 1;
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  *res.ptr = 0;
  // buf is d.ddddde[+-]xx
  digits.clear();
  const char* p = buf;
  for (; *p && *p != 'e'; p++)
    if (*p != '.') digits += *p;
  int exp = *p == 'e' ? std::atoi(p + 1) : 0;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  dp = exp + 1;
}

namespace {

// Writes one digit, the point, then frac digits, with zeros past the end of digits. A prec below
// the digits held would cut without rounding; the callers pass -1 or the exact count.
std::string fmtE(bool neg, const std::string& digits, int dp, int prec, char e) {
  // prec: digits after the point; -1 = all digits
  std::string out;
  if (neg) out += '-';
  out += digits[0];
  int frac = prec < 0 ? static_cast<int>(digits.size()) - 1 : prec;
  if (frac > 0) {
    out += '.';
    for (int i = 1; i <= frac; i++) out += i < static_cast<int>(digits.size()) ? digits[i] : '0';
  }
  int exp = digits == "0" ? 0 : dp - 1;
  out += e;
  out += exp < 0 ? '-' : '+';
  int ax = std::abs(exp);
  if (ax < 10) out += '0';
  out += std::to_string(ax);
  return out;
}

std::string fmtF(bool neg, const std::string& digits, int dp, int prec) {
  std::string out;
  if (neg) out += '-';
  if (dp > 0) {
    for (int i = 0; i < dp; i++) out += i < static_cast<int>(digits.size()) ? digits[i] : '0';
  } else {
    out += '0';
  }
  int frac = prec;
  if (prec < 0) frac = std::max(0, static_cast<int>(digits.size()) - dp);
  if (frac > 0) {
    out += '.';
    for (int i = 0; i < frac; i++) {
      // A negative dp gives leading zeros: for digits 125 and dp -2, j runs from -2 to 2 and the
      // result is 0.00125.
      int j = dp + i;
      out += (j >= 0 && j < static_cast<int>(digits.size())) ? digits[j] : '0';
    }
  }
  return out;
}

// %b: the mantissa as a decimal integer and a binary exponent (-ddddp±ddd).
std::string fmtB(bool neg, uint64_t mant, int exp) {
  std::string out;
  if (neg) out += '-';
  out += std::to_string(mant);
  out += 'p';
  // The mantissa is printed as a whole number, 52 binary places up, so 1.0 is
  // 4503599627370496p-52.
  exp -= 52;
  if (exp >= 0) out += '+';
  out += std::to_string(exp);
  return out;
}

// %x and %X: -0x1.hhhhp±dd, the mantissa rounded to prec hexadecimal digits
// (ties to even) or as short as exact when prec < 0.
std::string fmtX(bool neg, uint64_t mant, int exp, int prec, char fmt) {
  if (mant == 0) exp = 0;
  // Put the leading 1 (if any) at bit 60.
  mant <<= 60 - 52;
  // Of the non-zero values only a subnormal lacks the leading 1; each shift is made up for in the
  // exponent.
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    exp--;
  }
  if (prec >= 0 && prec < 15) {
    unsigned shift = static_cast<unsigned>(prec * 4);
    // extra holds the dropped bits, with exactly half at bit 59. Or-ing in the lowest kept bit
    // lets a tie round up only when mant is odd: 1.5 with prec 0 goes up to 2.
    uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) mant++;
    mant <<= 60 - shift;
    // Rounding carried past the leading 1, as with that 2: it is halved and becomes 0x1p+01.
    if (mant & (uint64_t{1} << 61)) {
      mant >>= 1;
      exp++;
    }
  }
  const char* hex = fmt == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  if (neg) out += '-';
  out += '0';
  out += fmt;
  out += static_cast<char>('0' + ((mant >> 60) & 1));
  // The leading 1 falls off the top, leaving the next hexadecimal digit in bits 60 to 63.
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    out += '.';
    while (mant != 0) {
      out += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  } else if (prec > 0) {
    out += '.';
    for (int i = 0; i < prec; i++) {
      out += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  }
  out += fmt == 'X' ? 'P' : 'p';
  out += exp < 0 ? '-' : '+';
  int ax = exp < 0 ? -exp : exp;
  if (ax < 10) out += '0';
  out += std::to_string(ax);
  return out;
}

}  // namespace

std::string goFormatFloat(double d, char fmt, int prec) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  bool neg = std::signbit(d);
  if (fmt == 'b' || fmt == 'x' || fmt == 'X') {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    int exp = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
    // A subnormal has no implied leading 1 and shares the exponent of field value 1.
    if (exp == 0) exp++;  // subnormal
    else mant |= uint64_t{1} << 52;
    exp -= 1023;
    return fmt == 'b' ? fmtB(neg, mant, exp) : fmtX(neg, mant, exp, prec, fmt);
  }
  if (prec >= 0 && (fmt == 'f' || fmt == 'F' || fmt == 'e' || fmt == 'E')) {
    // Exact decimal rounding of the binary value, as the C library does it.
    char buf[512];
    char spec[8] = {'%', '.', '*', fmt == 'F' ? 'f' : fmt, 0};
    int n = std::snprintf(buf, sizeof buf, spec, prec, d);
    if (n >= 0 && n < static_cast<int>(sizeof buf)) return std::string(buf, n);
    // n is the full length even when buf was too small, so it gives the size for a second try.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec, prec, d);
    big.resize(static_cast<size_t>(n));
    return big;
  }
  std::string digits;
  int dp;
  if (prec >= 0 && (fmt == 'g' || fmt == 'G')) {
    // Exact digits with prec significant digits.
    int p = prec == 0 ? 1 : prec;
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, std::fabs(d));
    digits.clear();
    const char* q = buf;
    for (; *q && *q != 'e'; q++)
      if (*q != '.') digits += *q;
    dp = std::atoi(q + 1) + 1;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    if (digits == "0") dp = 1;
    int eprec = p;
    if (eprec > static_cast<int>(digits.size()) && static_cast<int>(digits.size()) >= dp)
      eprec = static_cast<int>(digits.size());
    int exp = dp - 1;
    if (exp < -4 || exp >= eprec)
      return fmtE(neg, digits, dp, static_cast<int>(digits.size()) - 1, fmt == 'G' ? 'E' : 'e');
    return fmtF(neg, digits, dp, std::max(0, static_cast<int>(digits.size()) - dp));
  }
  shortestDigits(d, digits, dp);
  if (d == 0) dp = 1;
  switch (fmt) {
    case 'e':
    case 'E':
      return fmtE(neg, digits, dp, -1, fmt);
    case 'f':
    case 'F':
      return fmtF(neg, digits, dp, -1);
    default: {
      // Plain notation covers exponents -4 to 5: 123456 stays as it is, 1000000 becomes 1e+06.
      int exp = dp - 1;
      if (d == 0) exp = 0;
      int eprec = 6;
      if (exp < -4 || exp >= eprec) return fmtE(neg, digits, dp, -1, fmt == 'G' ? 'E' : 'e');
      return fmtF(neg, digits, dp, -1);
    }
  }
}

}  // namespace qk::vm
