/*
 * Converts bytes to hexadecimal, base64 and query-escaped text and back, keeping no state between
 * calls. Encoders return a new string and report no errors; decoders clear out, append while they
 * scan and return null on success. Because out is cleared first, src must not be a view of the
 * same string. Both base64 alphabets share one encoder and one decoder: Base64Decode picks a
 * lookup table and passes the read position through decodeQuantum until the input is used up.
 * hexValue serves both the hex decoder and QueryUnescape.
 */
#include "base/encoding.h"

#include <cstdio>

#include "base/utf8.h"

namespace qk::encoding {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Accepts either letter case and gives -1 for anything else, so callers must test for a negative
// value before shifting: 'f' gives 15, 'g' gives -1.
int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "U+0067 'g'": the byte as a code point, quoted when it is printable.
Error* invalidHexByte(unsigned char c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", c);
  std::string text = "encoding/hex: invalid byte: ";
  text += buf;
  if (vm::isPrintRune(c)) {
    text += " '";
    vm::appendRune(text, c);
    text += '\'';
  }
  return errors::New(text);
}

// Inverts an alphabet of 64 characters: symbol to its 6-bit value, -1 for every other byte. In the
// standard table '/' maps to 63, in the URL table it stays -1. The index is cast to unsigned char
// so that bytes from 0x80 up do not become negative.
struct DecodeMap {
  signed char v[256];
  explicit constexpr DecodeMap(const char* alphabet) : v{} {
    for (auto& x : v) x = -1;
    for (int i = 0; i < 64; i++) v[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  }
};
constexpr DecodeMap kStdDecode(kStdAlphabet);
constexpr DecodeMap kURLDecode(kURLAlphabet);

Error* corrupt(size_t at) {
  return errors::New("illegal base64 data at input byte " + std::to_string(at));
}

bool isNewline(char c) { return c == '\n' || c == '\r'; }

// One quantum of up to four symbols from src at si, newlines skipped.
// Appends its bytes to out; err is set for a fault at its input position.
// Returns the next position, or npos once the input is used up.
size_t decodeQuantum(std::string_view src, size_t si, const DecodeMap& map, std::string& out, Error*& err) {
  // Symbols that padding replaces stay zero, and dlen counts the real ones. A group yields dlen -
  // 1 bytes: 4 symbols give 3, 3 give 2, 2 give 1.
  unsigned char d[4] = {0, 0, 0, 0};
  size_t dlen = 4;
  for (size_t j = 0; j < 4; j++) {
    if (si == src.size()) {
      // Running out before the first symbol is the normal end, also reached after trailing
      // newlines.
      if (j == 0) return std::string_view::npos;
      // Input that stops inside a group is an error. For "TWFuTQ" the second group ends with si =
      // 6 and j = 2, so byte 4 is reported, where that group began.
      err = corrupt(si - j);
      return si;
    }
    char in = src[si++];
    signed char v = map.v[static_cast<unsigned char>(in)];
    if (v >= 0) {
      d[j] = static_cast<unsigned char>(v);
      continue;
    }
    if (isNewline(in)) {
      // Cancels the loop's increment so that a newline takes no symbol slot. At j = 0 the unsigned
      // value wraps and the increment brings it back to 0.
      j--;
      continue;
    }
    if (in != '=') {
      err = corrupt(si - 1);
      return si;
    }
    // Padding: it ends the input.
    if (j < 2) {
      err = corrupt(si - 1);
      return si;
    }
    if (j == 2) {
      // "==" is wanted; the first "=" is taken.
      while (si < src.size() && isNewline(src[si])) si++;
      if (si == src.size()) {
        err = corrupt(src.size());
        return si;
      }
      if (src[si] != '=') {
        err = corrupt(si - 1);
        return si;
      }
      si++;
    }
    while (si < src.size() && isNewline(src[si])) si++;
    // Only newlines may follow the padding. The error also keeps this group's bytes from being
    // appended below: "TQ==A" reports byte 4 and adds nothing.
    if (si < src.size()) err = corrupt(si);  // trailing garbage
    dlen = j;
    break;
  }
  // Packs four 6-bit values into 24 bits, first symbol highest. "TWFu" is 19, 22, 5, 46, which
  // gives 0x4D616E, the bytes of "Man".
  uint32_t val = uint32_t{d[0]} << 18 | uint32_t{d[1]} << 12 | uint32_t{d[2]} << 6 | d[3];
  char bytes[3] = {static_cast<char>(val >> 16), static_cast<char>(val >> 8), static_cast<char>(val)};
  if (!err) out.append(bytes, dlen - 1);
  return si;
}

}  // namespace

std::string HexEncode(std::string_view src) {
  std::string out(src.size() * 2, '\0');
  for (size_t i = 0; i < src.size(); i++) {
    auto c = static_cast<unsigned char>(src[i]);
    out[2 * i] = kLowerHex[c >> 4];
    out[2 * i + 1] = kLowerHex[c & 15];
  }
  return out;
}

Error* HexDecode(std::string_view src, std::string& out) {
  out.clear();
  out.reserve(src.size() / 2);
  // j points at the second digit of a pair, so the loop stops before an incomplete one. With an
  // odd length j - 1 is then the last character: length 3 leaves j = 3 and index 2.
  size_t j = 1;
  for (; j < src.size(); j += 2) {
    int a = hexValue(static_cast<unsigned char>(src[j - 1]));
    int b = hexValue(static_cast<unsigned char>(src[j]));
    if (a < 0) return invalidHexByte(static_cast<unsigned char>(src[j - 1]));
    if (b < 0) return invalidHexByte(static_cast<unsigned char>(src[j]));
    out += static_cast<char>(a << 4 | b);
  }
  if (src.size() % 2 == 1) {
    // An invalid last character is the earlier fault.
    if (hexValue(static_cast<unsigned char>(src[j - 1])) < 0)
      return invalidHexByte(static_cast<unsigned char>(src[j - 1]));
    return errors::New("encoding/hex: odd length hex string");
  }
  return nullptr;
}

std::string Base64Encode(std::string_view src, bool url) {
  const char* alphabet = url ? kURLAlphabet : kStdAlphabet;
  std::string out;
  // Rounds up to whole groups of four: 4 bytes need 8 characters.
  out.reserve((src.size() + 2) / 3 * 4);
  size_t i = 0;
  // Going through unsigned char prevents sign extension, which would set the higher bits of v for
  // bytes from 0x80 up.
  auto at = [&](size_t k) { return uint32_t{static_cast<unsigned char>(src[k])}; };
  for (; i + 3 <= src.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  size_t rest = src.size() - i;
  // One byte left gives two symbols and "==", two give three symbols and "=". A lone "M" is
  // 0x4D0000, hence "TQ==".
  if (rest > 0) {
    uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += rest == 2 ? alphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

Error* Base64Decode(std::string_view src, bool url, std::string& out) {
  const DecodeMap& map = url ? kURLDecode : kStdDecode;
  out.clear();
  out.reserve(src.size() / 4 * 3);
  size_t si = 0;
  // npos is the largest size_t, so it ends this loop just as si == src.size() does.
  while (si < src.size()) {
    Error* err = nullptr;
    si = decodeQuantum(src, si, map, out, err);
    if (err) return err;
  }
  return nullptr;
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: C3 A9 gives
// "%C3%A9". A literal "+" becomes "%2B", which keeps it distinct from an escaped space.
std::string QueryEscape(std::string_view src) {
  std::string out;
  out.reserve(src.size());
  for (char ch : src) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    }
  }
  return out;
}

Error* QueryUnescape(std::string_view src, std::string& out) {
  out.clear();
  out.reserve(src.size());
  for (size_t i = 0; i < src.size(); i++) {
    char c = src[i];
    if (c == '%') {
      // The length test comes first and guards the two reads after it; "%4" fails there. substr
      // stops at the end of src, so the message then shows the short piece.
      if (i + 2 >= src.size() || hexValue(static_cast<unsigned char>(src[i + 1])) < 0 ||
          hexValue(static_cast<unsigned char>(src[i + 2])) < 0)
        return errors::New("invalid URL escape " + vm::quoted(src.substr(i, 3)));
      out += static_cast<char>(hexValue(static_cast<unsigned char>(src[i + 1])) << 4 |
                               hexValue(static_cast<unsigned char>(src[i + 2])));
      // Together with the loop's own step this passes all three characters. A decoded byte is not
      // looked at again, so "%2B" stays "+" and does not turn into a space.
      i += 2;
    } else {
      out += c == '+' ? ' ' : c;
    }
  }
  return nullptr;
}

}  // namespace qk::encoding
