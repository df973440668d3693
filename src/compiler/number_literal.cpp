/*
 * Turns the text of a number token into a value by trying one syntax after another. A rule that
 * does not fit usually lets the token fall through to the next, so the order decides what an
 * ambiguous token means; an excessive BigDecimal exponent and a double beyond the range end the
 * search at once. 64-bit parsing is tried before big integers where both could serve, and plain
 * floating-point syntax comes last.
 */
#include "compiler/number_literal.h"

#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdlib>

#include "compiler/number_tower.h"
#include "base/fmt.h"

namespace qk::compiler {

using vm::Value;

namespace {

enum class IntParse { Ok, Syntax, Range };

int digitValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 10;
  return 99;
}

// A signed integer in the given base (2 to 36): an optional sign, then at
// least one digit; Range when it does not fit 64 bits.
IntParse parseInt64(std::string_view s, int base, int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return IntParse::Syntax;
  // The negative side reaches one further: 2^63 is allowed after a minus sign, 2^63 - 1 otherwise.
  const uint64_t limit = neg ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  bool range = false;
  for (char ch : s) {
    int d = digitValue(ch);
    if (d >= base) return IntParse::Syntax;
    // Digits are still checked after an overflow, so a bad character later in the text gives
    // Syntax rather than Range.
    if (range) continue;
    // Tests v * base + d against the limit without computing it, as the product could wrap. In
    // base 10 with v = 922337203685477580, the digit 7 gives a bound equal to v and passes, while
    // 8 gives a bound one lower and is out of range.
    if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      range = true;
      continue;
    }
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (range) return IntParse::Range;
  // Negating in unsigned arithmetic keeps 2^63 defined; it becomes the smallest Int.
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return IntParse::Ok;
}

// Two's-complement negation: the smallest Int gives itself.
int64_t wrapNeg(int64_t v) { return static_cast<int64_t>(0 - static_cast<uint64_t>(v)); }

// Plain decimal floating-point syntax: digits, an optional fraction and an
// optional exponent, after an optional sign.
bool isDecimalFloatSyntax(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) i++;
  size_t d = i;
  while (i < n && s[i] >= '0' && s[i] <= '9') i++;
  // A digit must come before the point: 5. passes and .5 does not.
  if (i == d) return false;
  if (i < n && s[i] == '.') {
    i++;
    while (i < n && s[i] >= '0' && s[i] <= '9') i++;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    size_t e = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') i++;
    if (i == e) return false;
  }
  return i == n;
}

// Whether the exponent of a BigDecimal text (after e/E or p/P) stays within
// the bound; texts without one pass. Malformed texts pass too: the parser
// refuses them.
bool bigDecimalExponentSane(std::string_view s) {
  size_t i = s.find_first_of("eEpP");
  if (i == std::string_view::npos) return true;
  std::string_view e = s.substr(i + 1);
  if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
  if (e.empty() || e.find_first_not_of("0123456789") != std::string_view::npos) return true;
  while (e.size() > 1 && e[0] == '0') e.remove_prefix(1);
  // Leading zeros are gone by now, so more than six digits means at least 1000000, beyond the
  // bound; this also keeps the sum below from overflowing.
  if (e.size() > 6) return false;
  int64_t v = 0;
  for (char ch : e) v = v * 10 + (ch - '0');
  return v <= kMaxBigDecimalExponent;
}

}  // namespace

bool parseDecimalInt64(std::string_view text, int64_t& out) { return parseInt64(text, 10, out) == IntParse::Ok; }

bool parseHexInt64(std::string_view text, int64_t& out) {
  // parseInt64 would accept a sign, which is not allowed here.
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  return parseInt64(text, 16, out) == IntParse::Ok;
}

bool parseNumberLiteral(std::string_view t, Value& out, std::string& why) {
  if (t.empty()) return false;
  const char last = t.back();
  if (t.size() >= 2 && (last == 'N' || last == 'n')) {
    // A failure here is not final: 36rN ends in N, but 36r is no decimal integer, so the radix
    // rule below reads it as 23.
    if (bigIntFromText(t.substr(0, t.size() - 1), 10, false, false, out)) return true;
  }
  if (t.size() >= 2 && (last == 'M' || last == 'm')) {
    std::string_view body = t.substr(0, t.size() - 1);
    if (!bigDecimalExponentSane(body)) {
      why = vm::Sprintf("BigDecimal exponent out of range: %s", t);
      return false;
    }
    if (bigDecimalFromText(body, out)) return true;
  }
  const bool neg = t[0] == '-';
  const std::string_view u = neg ? t.substr(1) : t;
  int64_t v;
  if (u.size() > 2 && u[0] == '0' && (u[1] == 'x' || u[1] == 'X')) {
    // Most hexadecimal literals fit 64 bits and need no big integer.
    IntParse p = parseInt64(u.substr(2), 16, v);
    if (p == IntParse::Ok) {
      out = Value::MakeInt(neg ? wrapNeg(v) : v);
      // The smallest Int has no positive counterpart, so its negation goes on to the big integer
      // rule.
      if (!(neg && v == INT64_MIN)) return true;
    }
    // The sign was taken off before parsing, so -0x8000000000000000 is out of range as a positive
    // number; negated and downgraded here, it becomes the smallest Int.
    if (p != IntParse::Syntax && bigIntFromText(u.substr(2), 16, neg, true, out)) return true;
  }
  if (u.size() > 1 && u[0] == '0' && u[1] >= '0' && u[1] <= '7') {
    // 017 gives 15, while 078 fails on the 8 and falls through to the decimal rule as 78.
    if (parseInt64(u.substr(1), 8, v) == IntParse::Ok) {
      out = Value::MakeInt(neg ? wrapNeg(v) : v);
      return true;
    }
  }
  if (size_t r = u.find('r'); r != std::string_view::npos && r > 0) {
    int64_t base;
    // The sign stands before the base, so -16rFF is FF in base 16, negated to -255.
    if (parseInt64(u.substr(0, r), 10, base) == IntParse::Ok && base >= 2 && base <= 36 &&
        parseInt64(u.substr(r + 1), static_cast<int>(base), v) == IntParse::Ok) {
      out = Value::MakeInt(neg ? wrapNeg(v) : v);
      return true;
    }
  }
  if (size_t s = t.find('/'); s != std::string_view::npos && s > 0) {
    int64_t num, den;
    if (parseInt64(t.substr(0, s), 10, num) == IntParse::Ok && parseInt64(t.substr(s + 1), 10, den) == IntParse::Ok &&
        den != 0) {
      out = ratioOf(num, den);
      return true;
    }
  }
  // The whole token is parsed with its sign, so -9223372036854775808 stays an Int, while
  // 9223372036854775808 is out of range and becomes a BigInt.
  switch (parseInt64(t, 10, v)) {
    case IntParse::Ok: out = Value::MakeInt(v); return true;
    case IntParse::Range:
      if (bigIntFromText(t, 10, false, false, out)) return true;
      break;
    case IntParse::Syntax: break;
  }
  // strtod alone would also take words such as inf and nan, hexadecimal floats, or just the valid
  // start of a longer text.
  if (!isDecimalFloatSyntax(t)) return false;
  // strtod needs a terminating zero, which a view does not promise.
  std::string z(t);
  errno = 0;
  double d = std::strtod(z.c_str(), nullptr);
  if (std::isinf(d)) return false;  // beyond the double range
  out = Value::MakeFloat(d);
  return true;
}

}  // namespace qk::compiler
