/*
 * Converts between UTF-8 bytes and code points, and builds quoted, escaped text on top of that.
 * decodeRune is the one decoder: runeCount and appendQuotedWith step through a string by the width
 * it returns, and that width is at least 1 on non-empty input, so their loops always advance. In
 * the other direction, appendRune is the one encoder. The quoting functions pass each decoded rune
 * to appendEscapedRune, which uses isPrintRune to choose between the rune itself and an escape.
 * The functions share no mutable state; output is appended to the caller's string.
 */
#include "base/utf8.h"

#include <unicode/uchar.h>

namespace qk::vm {

// The gap from 0xD800 to 0xDFFF is the surrogate range, which has no UTF-8 form. Negative values
// fail both halves of the test.
bool validRune(int32_t r) { return (r >= 0 && r < 0xD800) || (r > 0xDFFF && r <= kMaxRune); }

int decodeRune(std::string_view s, int32_t& r) {
  size_t n = s.size();
  if (n == 0) {
    r = kRuneError;
    return 0;
  }
  // The unsigned cast matters: where char is signed, a byte such as 0xE2 would be negative and
  // match none of the lead-byte ranges.
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned c0 = b(0);
  if (c0 < 0x80) {
    r = static_cast<int32_t>(c0);
    return 1;
  }
  // Tests the bound i < n before reading, so a sequence cut off by the end of s fails here instead
  // of reading past it.
  auto cont = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i < n && b(i) >= lo && b(i) <= hi;
  };
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; 0x80 to 0xBF
  // are continuation bytes and cannot lead. Both groups fall through to the error return.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (cont(1)) {
      r = static_cast<int32_t>(((c0 & 0x1F) << 6) | (b(1) & 0x3F));
      return 2;
    }
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    // The second byte's range depends on the lead: after 0xE0 a byte below 0xA0 would be an
    // overlong form, and after 0xED a byte above 0x9F would give a surrogate.
    unsigned lo = c0 == 0xE0 ? 0xA0 : 0x80, hi = c0 == 0xED ? 0x9F : 0xBF;
    if (cont(1, lo, hi) && cont(2)) {
      // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
      r = static_cast<int32_t>(((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F));
      return 3;
    }
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    // After 0xF0 a byte below 0x90 would be overlong; after 0xF4 a byte above 0x8F would pass
    // kMaxRune.
    unsigned lo = c0 == 0xF0 ? 0x90 : 0x80, hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (cont(1, lo, hi) && cont(2) && cont(3)) {
      r = static_cast<int32_t>(((c0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
                               (b(3) & 0x3F));
      return 4;
    }
  }
  // Width 1 even when several bytes looked plausible, so decoding resumes at the very next byte.
  r = kRuneError;
  return 1;
}

void appendRune(std::string& out, int32_t r) {
  if (!validRune(r)) r = kRuneError;
  // With r now a valid scalar value, the size classes need only upper bounds. 0x20AC takes the
  // three-byte branch and gives E2 82 AC.
  auto u = static_cast<uint32_t>(r);
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

int64_t runeCount(std::string_view s) {
  int64_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      i++;
    } else {
      int32_t r;
      // An invalid byte counts as one rune, so the truncated pair E2 82 counts as 2.
      i += static_cast<size_t>(decodeRune(s.substr(i), r));
    }
    count++;
  }
  return count;
}

bool isPrintRune(int32_t r) {
  // ASCII is settled without the ICU lookup; DEL (0x7F) is excluded along with the controls.
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (!validRune(r)) return false;
  switch (u_charType(r)) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER: case U_OTHER_LETTER:
    case U_NON_SPACING_MARK: case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER: case U_LETTER_NUMBER: case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION: case U_DASH_PUNCTUATION: case U_START_PUNCTUATION:
    case U_END_PUNCTUATION: case U_INITIAL_PUNCTUATION: case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL: case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
      return true;
    // Separators land here too, so a no-break space (U+00A0) is not printable and gets escaped.
    default:
      return false;
  }
}

namespace {

const char* const kLowerHex = "0123456789abcdef";

void appendEscapedRune(std::string& out, int32_t r, char quote, bool asciiOnly) {
  // Must come before the printable test, because the quote and the backslash are printable and
  // would otherwise go out bare.
  if (r == quote || r == '\\') {
    out += '\\';
    appendRune(out, r);
    return;
  }
  if (asciiOnly ? (r < 0x80 && isPrintRune(r)) : isPrintRune(r)) {
    appendRune(out, r);
    return;
  }
  switch (r) {
    case 7: out += "\\a"; return;
    case 8: out += "\\b"; return;
    case 12: out += "\\f"; return;
    case 10: out += "\\n"; return;
    case 13: out += "\\r"; return;
    case 9: out += "\\t"; return;
    case 11: out += "\\v"; return;
    default: break;
  }
  // Only the controls without a short escape get this far; 0x1B becomes \x1b.
  if (r >= 0 && (r < 0x20 || r == 0x7F)) {
    out += "\\x";
    out += kLowerHex[(r >> 4) & 15];
    out += kLowerHex[r & 15];
    return;
  }
  if (!validRune(r)) r = kRuneError;
  if (r < 0x10000) {
    out += "\\u";
    for (int sh = 12; sh >= 0; sh -= 4) out += kLowerHex[(r >> sh) & 15];
  } else {
    out += "\\U";
    for (int sh = 28; sh >= 0; sh -= 4) out += kLowerHex[(r >> sh) & 15];
  }
}

}  // namespace

void appendQuotedWith(std::string& out, std::string_view s, char quote, bool asciiOnly) {
  out += quote;
  size_t i = 0;
  while (i < s.size()) {
    int32_t r;
    int w = decodeRune(s.substr(i), r);
    // The raw byte is written rather than the replacement rune, so distinct invalid bytes stay
    // distinct in the quoted text.
    if (r == kRuneError && w == 1) {
      // A genuine U+FFFD is three bytes; width 1 means an invalid byte.
      auto byte = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kLowerHex[byte >> 4];
      out += kLowerHex[byte & 15];
      i += 1;
      continue;
    }
    i += static_cast<size_t>(w);
    appendEscapedRune(out, r, quote, asciiOnly);
  }
  out += quote;
}

void appendQuoted(std::string& out, std::string_view s) { appendQuotedWith(out, s, '"', false); }

void appendQuotedRune(std::string& out, int32_t r, bool asciiOnly) {
  if (!validRune(r)) r = kRuneError;
  out += '\'';
  appendEscapedRune(out, r, '\'', asciiOnly);
  out += '\'';
}

std::string quoted(std::string_view s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

}  // namespace qk::vm
