// The text builtins of core: lines, split, str-replace, the trims, the case
// mappings, the prefix/suffix/substring tests, subs, index-of and
// last-index-of. Positions are code points; the byte comparisons work on the
// UTF-8 bytes directly.
#include "rt/core/builtins.h"

#include <unicode/uchar.h>

#include "rt/builtin_util.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/list.h"
#include "vm/data/regex.h"
#include "base/utf8.h"

namespace qk::rt {
namespace {

using vm::NewString;

// The code points of s; an invalid byte decodes as one U+FFFD.
vm::GcVector<int32_t> runesOf(std::string_view s) {
  vm::GcVector<int32_t> out;
  // The byte count is an upper bound, as a code point takes at least one byte. In the result the
  // index is the code-point position: "aé" is three bytes but two entries.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    int32_t r;
    i += static_cast<size_t>(vm::decodeRune(s.substr(i), r));
    out.push_back(r);
  }
  return out;
}

// Encodes the half-open range [from, to) of decoded text. The caller must ensure from <= to <=
// runes.size(), since the unsigned difference would wrap. A byte that was decoded as U+FFFD is
// written as the three bytes of that code point, not as the original byte.
std::string runesText(const vm::GcVector<int32_t>& runes, size_t from, size_t to) {
  std::string out;
  out.reserve(to - from);
  for (size_t i = from; i < to; i++) vm::appendRune(out, runes[i]);
  return out;
}

// A needle of index-of: a String's text, or a Char's UTF-8 form.
bool needleText(Value v, std::string& out) {
  if (isString(v)) {
    out = stringView(v);
    return true;
  }
  if (v.isChar()) {
    // appendRune adds to the end, so earlier contents have to go first. When the value is neither
    // a String nor a Char, out is left as it was.
    out.clear();
    vm::appendRune(out, v.asChar());
    return true;
  }
  return false;
}

Value listOfStrings(const vm::GcVector<Value>& pieces) {
  return vm::NewListObj(Args(pieces.data(), pieces.size()));
}

// Each code point of s as its own piece; an invalid byte is kept as a
// one-byte piece.
void splitRunes(std::string_view s, vm::GcVector<Value>& pieces) {
  size_t i = 0;
  while (i < s.size()) {
    int32_t r;
    // Only the width is used; the piece is cut from the source bytes, which is why an invalid byte
    // survives unchanged.
    size_t w = static_cast<size_t>(vm::decodeRune(s.substr(i), r));
    pieces.push_back(NewString(s.substr(i, w)));
    i += w;
  }
}

// trim uses this Unicode property, while triml and trimr use the four ASCII characters below. A
// no-break space (U+00A0) is thus removed by trim but kept by the other two.
bool isWhiteSpace(int32_t r) { return u_hasBinaryProperty(r, UCHAR_WHITE_SPACE); }
// Testing single bytes works on UTF-8 because bytes below 0x80 never occur inside a multi-byte
// sequence.
bool isTrimLRChar(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Maps each code point to exactly one other, without looking at its neighbours, so "ß" stays as it
// is in upper case. The byte length may still change, which makes the reserve below only an
// estimate.
Result caseMap(Args args, const char* name, UChar32 (*map)(UChar32)) {
  if (args.size() != 1) return arityError(args.size());
  if (!isString(args[0])) return vm::Errorf("%s expected String", name);
  std::string_view s = stringView(args[0]);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // ASCII bytes skip the decoder. Both maps passed in keep ASCII within ASCII, so the cast back
    // to char loses nothing.
    if (c < 0x80) {
      out += static_cast<char>(map(c));
      i++;
      continue;
    }
    int32_t r;
    i += static_cast<size_t>(vm::decodeRune(s.substr(i), r));
    vm::appendRune(out, map(r));
  }
  return NewString(out);
}

// starts-with?, ends-with?, includes?: two Strings compared bytewise.
Result textTest(Args args, const char* name, const char* what, bool (*test)(std::string_view, std::string_view)) {
  // name and what serve only the error messages. With an empty second String all three tests
  // answer true.
  if (args.size() != 2) return arityError(args.size());
  if (!isString(args[0])) return vm::Errorf("%s expected String", name);
  if (!isString(args[1])) return vm::Errorf("%s expected String %s", name, what);
  return Value::Bool(test(stringView(args[0]), stringView(args[1])));
}

}  // namespace

Result lines(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!isString(args[0])) return vm::Errorf("lines expected String");
  std::string_view s = stringView(args[0]);
  vm::GcVector<Value> pieces;
  size_t start = 0;
  // A text with n newlines gives n + 1 pieces: "a\n" gives "a" and "", and an empty text gives one
  // empty piece. A carriage return before the newline stays in its piece.
  for (;;) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      pieces.push_back(NewString(s.substr(start)));
      break;
    }
    pieces.push_back(NewString(s.substr(start, nl - start)));
    start = nl + 1;
  }
  return vm::NewArrayVector(Args(pieces.data(), pieces.size()));
}

Result split(Args args) {
  if (args.empty() || args.size() > 2) return arityError(args.size());
  if (!isString(args[0])) return vm::Errorf("split expected String");
  std::string_view s = stringView(args[0]);
  vm::GcVector<Value> pieces;
  // An empty separator must not reach the search loop below: find would match it at start each
  // time and the loop would never advance. On this path an empty text gives an empty list, whereas
  // with a non-empty String separator it gives one empty piece.
  if (args.size() == 1 || (isString(args[1]) && stringView(args[1]).empty())) {
    splitRunes(s, pieces);
    return listOfStrings(pieces);
  }
  Value sep = args[1];
  if (isString(sep)) {
    std::string_view d = stringView(sep);
    size_t start = 0;
    // Adjacent, leading and trailing separators produce empty pieces: "a,,b" split on "," gives
    // "a", "" and "b".
    for (;;) {
      size_t at = s.find(d, start);
      if (at == std::string_view::npos) break;
      pieces.push_back(NewString(s.substr(start, at - start)));
      start = at + d.size();
    }
    pieces.push_back(NewString(s.substr(start)));
    return listOfStrings(pieces);
  }
  if (!sep.is<vm::Regex>()) return vm::Errorf("split expected String or Regex");
  auto parts = sep.as<vm::Regex>()->Split(s, -1);
  if (parts)
    for (const auto& p : *parts) pieces.push_back(NewString(p));
  return listOfStrings(pieces);
}

Result strReplace(Args args) {
  if (args.size() != 3) return arityError(args.size());
  if (!isString(args[0])) return vm::Errorf("str-replace expected String");
  if (!isString(args[2])) return vm::Errorf("str-replace expected String");
  std::string_view s = stringView(args[0]);
  std::string_view repl = stringView(args[2]);
  Value match = args[1];
  if (match.is<vm::Regex>()) return NewString(match.as<vm::Regex>()->ReplaceAll(s, repl));
  if (!isString(match)) return vm::Errorf("str-replace expected String or Regex");
  std::string_view old = stringView(match);
  std::string out;
  // An empty match is handled apart because the search loop below needs a non-empty one to move
  // forward. "ab" with "-" becomes "-a-b-", and an empty text becomes "-".
  if (old.empty()) {
    // Before the first code point and after every one.
    out += repl;
    size_t i = 0;
    while (i < s.size()) {
      int32_t r;
      size_t w = static_cast<size_t>(vm::decodeRune(s.substr(i), r));
      out += s.substr(i, w);
      out += repl;
      i += w;
    }
    return NewString(out);
  }
  size_t start = 0;
  for (;;) {
    size_t at = s.find(old, start);
    if (at == std::string_view::npos) break;
    out += s.substr(start, at - start);
    out += repl;
    // The search goes on behind the match in the source, so matches do not overlap and inserted
    // text is not searched again: replacing "aa" by "b" in "aaa" gives "ba".
    start = at + old.size();
  }
  // A match moves start to at least old.size(), so zero means there was none and the original
  // value can be returned without building a new one.
  if (start == 0) return args[0];
  out += s.substr(start);
  return NewString(out);
}

Result trim(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!isString(args[0])) return vm::Errorf("trim expected String");
  std::string_view s = stringView(args[0]);
  // One walk: the first code point that is not white space starts the
  // result, and the end of the last such code point ends it.
  size_t start = s.size(), end = 0, i = 0;
  while (i < s.size()) {
    int32_t r;
    size_t at = i;
    i += static_cast<size_t>(vm::decodeRune(s.substr(i), r));
    if (!isWhiteSpace(r)) {
      // start == s.size() stands for "nothing found yet", since a code point always begins before
      // the end. For " a b " start becomes 1 and end finishes at 4, so the inner space is kept.
      if (start == s.size()) start = at;
      end = i;
    }
  }
  if (start == s.size()) return NewString("");
  if (start == 0 && end == s.size()) return args[0];
  return NewString(s.substr(start, end - start));
}

Result triml(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!isString(args[0])) return vm::Errorf("triml expected String");
  std::string_view s = stringView(args[0]);
  size_t start = 0;
  while (start < s.size() && isTrimLRChar(static_cast<unsigned char>(s[start]))) start++;
  if (start == 0) return args[0];
  return NewString(s.substr(start));
}

Result trimr(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!isString(args[0])) return vm::Errorf("trimr expected String");
  std::string_view s = stringView(args[0]);
  // If the whole text is trimmed away, end reaches 0 and the result is the empty string.
  size_t end = s.size();
  while (end > 0 && isTrimLRChar(static_cast<unsigned char>(s[end - 1]))) end--;
  if (end == s.size()) return args[0];
  return NewString(s.substr(0, end));
}

Result upperCase(Args args) { return caseMap(args, "upper-case", u_toupper); }
Result lowerCase(Args args) { return caseMap(args, "lower-case", u_tolower); }

Result startsWith(Args args) {
  return textTest(args, "starts-with?", "prefix", [](std::string_view s, std::string_view p) { return s.starts_with(p); });
}
Result endsWith(Args args) {
  return textTest(args, "ends-with?", "suffix", [](std::string_view s, std::string_view p) { return s.ends_with(p); });
}
Result includes(Args args) {
  return textTest(args, "includes?", "substr",
                  [](std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; });
}

Result subs(Args args) {
  if (args.size() != 2 && args.size() != 3) return arityError(args.size());
  if (!isString(args[0])) return vm::Errorf("subs expected String");
  if (!args[1].isInt()) return vm::Errorf("subs expected Int start");
  auto* str = args[0].as<vm::String>();
  std::string_view s = str->view();
  // ASCII text is cut by bytes: decoding it whole on every call made a walk
  // over a text with subs quadratic.
  bool ascii = str->isAscii();
  vm::GcVector<int32_t> runes;
  if (!ascii) runes = runesOf(s);
  // n counts code points in both cases, as an ASCII text has one byte for each.
  auto n = ascii ? str->size() : static_cast<int64_t>(runes.size());
  int64_t start = args[1].asInt();
  // start == n is allowed and gives an empty string. This check comes before the third argument is
  // looked at, so a bad start is reported ahead of an end of the wrong type.
  if (start < 0 || start > n) return vm::Errorf("string index out of range");
  int64_t end = n;
  if (args.size() == 3) {
    if (!args[2].isInt()) return vm::Errorf("subs expected Int end");
    end = args[2].asInt();
    if (end < start || end > n) return vm::Errorf("string index out of range");
  }
  if (ascii) return NewString(s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
  // For "héllo" with start 1 and end 3 this gives "él", which is bytes 1 to 3 of the text.
  return NewString(runesText(runes, static_cast<size_t>(start), static_cast<size_t>(end)));
}

namespace {

// The checked arguments of index-of and last-index-of, decoded.
struct Search {
  vm::GcVector<int32_t> hay, pin;
  // The lengths of hay and pin in code points. They are signed so that a difference such as limit
  // - m can go below zero instead of wrapping.
  int64_t n = 0, m = 0;
};

// Runs all checks before writing to out, so out is unchanged when an error is returned.
Error* searchArgs(Args args, const char* name, Search& out) {
  if (args.size() != 2 && args.size() != 3) return arityError(args.size());
  if (!isString(args[0])) return vm::Errorf("%s expected String as first arg", name);
  std::string needle;
  if (!needleText(args[1], needle)) return vm::Errorf("%s expected String or Char as second arg", name);
  if (args.size() == 3 && !args[2].isInt()) return vm::Errorf("%s expected Int as third arg", name);
  out.hay = runesOf(stringView(args[0]));
  out.pin = runesOf(needle);
  out.n = static_cast<int64_t>(out.hay.size());
  out.m = static_cast<int64_t>(out.pin.size());
  return nullptr;
}

// Needs 0 <= p <= n - m: this form of std::equal has no end for the second range and would read
// past hay. The loops that call it keep p within that range.
bool matchesAt(const Search& s, int64_t p) { return std::equal(s.pin.begin(), s.pin.end(), s.hay.begin() + p); }

}  // namespace

namespace {

// index-of and last-index-of on ASCII text with an ASCII needle, where
// code-point positions are byte positions: a byte search, no decoding.
bool asciiSearch(Args args, std::string& needle) {
  // False means only that the fast path does not apply. Wrong arguments also give false, so that
  // searchArgs, which runs next, reports them. The needle may have been filled by then, but
  // callers use it only after true.
  if (args.size() != 2 && args.size() != 3) return false;
  if (!isString(args[0]) || !needleText(args[1], needle)) return false;
  if (args.size() == 3 && !args[2].isInt()) return false;
  if (!args[0].as<vm::String>()->isAscii()) return false;
  for (char c : needle)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

Result indexOf(Args args) {
  std::string needle;
  if (asciiSearch(args, needle)) {
    std::string_view hay = stringView(args[0]);
    auto n = static_cast<int64_t>(hay.size());
    int64_t start = args.size() == 3 ? args[2].asInt() : 0;
    // A start outside 0..n gives nil, where subs returns an error. Both paths of this function
    // must agree on this and on an empty needle, which is found at start itself.
    if (start < 0 || start > n) return vm::NIL;
    size_t at = hay.find(needle, static_cast<size_t>(start));
    return at == std::string_view::npos ? Value(vm::NIL) : vm::MakeInt(static_cast<int64_t>(at));
  }
  Search s;
  if (Error* e = searchArgs(args, "index-of", s)) return e;
  int64_t start = args.size() == 3 ? args[2].asInt() : 0;
  if (start < 0 || start > s.n) return vm::NIL;
  if (s.m == 0) return vm::MakeInt(start);
  // A needle longer than the remaining text ends the loop at once. Positions are code points:
  // searching "aéa" for "a" from 1 gives 2, although the match is at byte 3.
  for (int64_t p = start; p + s.m <= s.n; p++)
    if (matchesAt(s, p)) return vm::MakeInt(p);
  return vm::NIL;
}

Result lastIndexOf(Args args) {
  std::string needle;
  if (asciiSearch(args, needle)) {
    std::string_view hay = stringView(args[0]);
    auto n = static_cast<int64_t>(hay.size());
    auto m = static_cast<int64_t>(needle.size());
    int64_t limit = n;
    if (args.size() == 3) {
      int64_t f = args[2].asInt();
      if (f < -1) return vm::NIL;
      // The third argument is the last position a match may cover, and limit is the exclusive end.
      // In "abcabc" with needle "abc", 4 gives limit 5 and the answer 0, while 5 leaves limit at 6
      // and gives 3. Comparing before adding keeps f + 1 from overflowing for huge values.
      if (f < n - 1) limit = f + 1;
    }
    if (m == 0) return vm::MakeInt(limit);
    // This must come before the cast below: a negative difference would become a huge size_t and
    // rfind would search the whole text, ignoring the limit.
    if (limit - m < 0) return vm::NIL;
    // rfind takes the highest allowed start of a match, hence the limit less the needle's length.
    size_t at = hay.rfind(needle, static_cast<size_t>(limit - m));
    return at == std::string_view::npos ? Value(vm::NIL) : vm::MakeInt(static_cast<int64_t>(at));
  }
  Search s;
  if (Error* e = searchArgs(args, "last-index-of", s)) return e;
  // The third argument bounds where a match may end, not where it starts.
  int64_t limit = s.n;
  if (args.size() == 3) {
    int64_t f = args[2].asInt();
    // -1 is still accepted: it sets limit to 0, where only an empty needle can be found.
    if (f < -1) return vm::NIL;
    if (f < s.n - 1) limit = f + 1;
  }
  if (s.m == 0) return vm::MakeInt(limit);
  // Walks down from the highest start that fits, so the first hit is the last occurrence. If the
  // needle is longer than limit, p starts negative and the result is nil.
  for (int64_t p = limit - s.m; p >= 0; p--)
    if (matchesAt(s, p)) return vm::MakeInt(p);
  return vm::NIL;
}

}  // namespace qk::rt
