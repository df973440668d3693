/*
 * Matches, replaces and splits text with RE2 expressions held as collected values. NewRegex
 * compiles a pattern and owns the result, while boxRegex borrows an expression from the host.
 * Searching rests on matchAt, which reports one match as byte offsets, a start and an end per
 * group; allMatches and ReplaceAll call it repeatedly along the text, and piece cuts strings out
 * by those offsets. After an empty match the search moves on by a whole rune, so it does not
 * resume inside a character.
 */
#include "vm/data/regex.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include "base/fmt.h"
#include "vm/data/host_value.h"
#include "vm/data/types.h"
#include "base/utf8.h"

namespace qk::vm {

namespace {
const HostType hostRegexpStructType{.fullName = "regexp.Regexp", .bareName = "Regexp", .kind = HostKind::Struct};
}  // namespace
// boxRegex recognises a host expression by the address of this descriptor.
const HostType hostRegexpType{
    .fullName = "*regexp.Regexp", .kind = HostKind::Pointer, .size = sizeof(void*), .elem = &hostRegexpStructType};

namespace {

// Collecting a Regex does not delete the RE2 object it points to, so this does. Only NewRegex
// registers it; a boxed Regex must leave the host's expression alone.
void finalizeRegex(void* obj, void*) { delete static_cast<Regex*>(obj)->re; }

Result boxRegex(ValueType* self, const HostValue& h) {
  if (h.k != HostValue::K::Ptr || h.type != &hostRegexpType || !h.ptr) return refuseBox(self, h);
  const auto* re = static_cast<const re2::RE2*>(h.ptr);
  const std::string& p = re->pattern();
  // The host keeps owning the compiled expression.
  return Value(new Regex(re, gcStrdup(p), p.size()));
}

// The width of the rune at pos; 0 at the end.
size_t runeWidthAt(std::string_view s, size_t pos) {
  if (pos >= s.size()) return 0;
  int32_t r;
  return static_cast<size_t>(decodeRune(s.substr(pos), r));
}

bool isNameRune(int32_t r) {
  if (r == '_') return true;
  if (r < 0x80) return (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  // Beyond ASCII only letters and decimal digits count, so a combining mark ends a name.
  int8_t t = u_charType(r);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_UPPERCASE_LETTER || t == U_LOWERCASE_LETTER ||
         t == U_TITLECASE_LETTER || t == U_MODIFIER_LETTER || t == U_OTHER_LETTER;
}

// A group reference after "$": the longest name of letters, digits and
// underscores, bare or in braces. A name of digits only is a group number
// (num), unless it has several digits and begins with 0: then, like every
// other name, it names a group (num is -1). Gives false for a malformed
// reference.
bool extractRef(std::string_view t, std::string_view& name, int64_t& num, std::string_view& rest) {
  if (t.empty()) return false;
  bool brace = t[0] == '{';
  size_t i = brace ? 1 : 0;
  size_t start = i;
  while (i < t.size()) {
    int32_t r;
    int w = decodeRune(t.substr(i), r);
    if (!isNameRune(r)) break;
    i += static_cast<size_t>(w);
  }
  // Covers a lone "$" and "${}"; the caller then keeps the dollar sign as text.
  if (i == start) return false;
  // The longest name wins: "$1x" refers to a group named "1x", while "${1}x" is group 1 followed
  // by x.
  name = t.substr(start, i - start);
  if (brace) {
    if (i >= t.size() || t[i] != '}') return false;
    i++;
  }
  num = 0;
  for (char c : name) {
    // The bound is tested before a digit is added, so num reaches at most 999999999; a tenth digit
    // turns the reference into a name instead of overflowing.
    if (c < '0' || c > '9' || num >= 100000000) {
      num = -1;
      break;
    }
    num = num * 10 + (c - '0');
  }
  if (name.size() > 1 && name[0] == '0') num = -1;
  rest = t.substr(i);
  return true;
}

// A group that took no part gives the same empty string as one that matched nothing. The group
// must exist, as caps is indexed unchecked.
std::string piece(std::string_view text, const std::vector<int64_t>& caps, size_t group) {
  int64_t a = caps[2 * group], b = caps[2 * group + 1];
  if (a < 0) return {};
  return std::string(text.substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
}

// The whole match and every group of one match.
std::vector<std::string> groupsOf(std::string_view text, const std::vector<int64_t>& caps) {
  std::vector<std::string> out;
  for (size_t g = 0; g * 2 < caps.size(); g++) out.push_back(piece(text, caps, g));
  return out;
}

}  // namespace

Result NewRegex(std::string_view pattern) {
  RE2::Options opts;
  // A bad pattern is reported through the returned error, so RE2 need not log it too.
  opts.set_log_errors(false);
  auto* re = new RE2(re2::StringPiece(pattern.data(), pattern.size()), opts);
  if (!re->ok()) {
    // The message is formatted before the delete, because re->error() belongs to re.
    Error* err = Errorf("error parsing regexp: %s", re->error());
    delete re;
    return err;
  }
  auto* rx = new Regex(re, gcStrdup(pattern), pattern.size());
  GC_register_finalizer_no_order(rx, finalizeRegex, nullptr, nullptr, nullptr);
  return Value(rx);
}

int Regex::NumGroups() const { return re->NumberOfCapturingGroups(); }

bool Regex::matchAt(std::string_view text, size_t pos, std::vector<int64_t>& caps) const {
  // Group 0 is the whole match, hence one more than the capturing groups.
  int n = NumGroups() + 1;
  caps.assign(static_cast<size_t>(2 * n), -1);
  // pos equal to the length is allowed: an empty match can lie at the very end.
  if (pos > text.size()) return false;
  // A non-null base, so that a group that took no part (null data) differs
  // from one that matched the empty text.
  const char* base = text.data() ? text.data() : "";
  re2::StringPiece whole(base, text.size());
  // Most expressions have few groups: their submatches stay on the stack.
  re2::StringPiece small[16];
  std::vector<re2::StringPiece> large;
  re2::StringPiece* sub = small;
  if (n > 16) {
    large.resize(static_cast<size_t>(n));
    sub = large.data();
  }
  // The whole text goes in with a start offset, not a substring, so that ^ and \b judge by the
  // real surroundings and the offsets count from the start of the text.
  if (!re->Match(whole, pos, text.size(), RE2::UNANCHORED, sub, n)) return false;
  for (int g = 0; g < n; g++) {
    const re2::StringPiece& s = sub[g];
    if (s.data() == nullptr) continue;
    caps[static_cast<size_t>(2 * g)] = s.data() - base;
    caps[static_cast<size_t>(2 * g + 1)] = s.data() - base + static_cast<int64_t>(s.size());
  }
  return true;
}

// Collects up to n matches from left to right, or all of them when n is negative. With a* over
// "baac" it finds the empty match at 0 and then 1 to 3, refuses the empty one at 3 because it
// touches the last match, and accepts the one at 4.
std::vector<std::vector<int64_t>> Regex::allMatches(std::string_view text, int64_t n) const {
  std::vector<std::vector<int64_t>> out;
  // There is at most one match per byte position plus one at the end, so this bound never cuts the
  // search short.
  if (n < 0) n = static_cast<int64_t>(text.size()) + 1;
  std::vector<int64_t> caps;
  int64_t prevEnd = -1;
  size_t pos = 0;
  while (static_cast<int64_t>(out.size()) < n && pos <= text.size()) {
    if (!matchAt(text, pos, caps)) break;
    bool accept = true;
    if (caps[1] == static_cast<int64_t>(pos)) {
      // An empty match: not right after the previous match; step one rune.
      if (caps[0] == prevEnd) accept = false;
      size_t w = runeWidthAt(text, pos);
      // At the end of the text the width is 0, and a pos beyond the length stops the loop.
      pos = w > 0 ? pos + w : text.size() + 1;
    } else {
      // An empty match found further on also comes here; the next round finds it again at pos and
      // refuses it, since it starts at prevEnd.
      pos = static_cast<size_t>(caps[1]);
    }
    prevEnd = caps[1];
    if (accept) out.push_back(caps);
  }
  return out;
}

std::string Regex::ReplaceAll(std::string_view text, std::string_view repl) const {
  std::string out;
  std::vector<int64_t> caps;
  size_t lastEnd = 0, pos = 0;
  const std::map<std::string, int>& names = re->NamedCapturingGroups();
  // Appends repl for the match now in caps: "$$" gives one dollar sign, and a reference gives its
  // group's text.
  auto expand = [&] {
    std::string_view t = repl;
    while (!t.empty()) {
      size_t d = t.find('$');
      if (d == std::string_view::npos) break;
      out += t.substr(0, d);
      t = t.substr(d + 1);
      if (!t.empty() && t[0] == '$') {
        out += '$';
        t = t.substr(1);
        continue;
      }
      std::string_view name, rest;
      int64_t num;
      // Only the dollar sign is consumed, so what follows a malformed reference is copied as
      // ordinary text.
      if (!extractRef(t, name, num, rest)) {
        out += '$';
        continue;
      }
      t = rest;
      if (num >= 0) {
        // A number beyond the last group, like an unknown name below, adds nothing.
        if (num <= NumGroups()) out += piece(text, caps, static_cast<size_t>(num));
      } else {
        auto it = names.find(std::string(name));
        if (it != names.end()) out += piece(text, caps, static_cast<size_t>(it->second));
      }
    }
    out += t;
  };
  while (pos <= text.size()) {
    if (!matchAt(text, pos, caps)) break;
    auto a = static_cast<size_t>(caps[0]), b = static_cast<size_t>(caps[1]);
    out += text.substr(lastEnd, a - lastEnd);
    // No replacement for an empty match right after the previous match.
    if (b > lastEnd || a == 0) expand();
    lastEnd = b;
    // Goes to the end of the match, but at least one rune past pos. At the end of the text w is 0,
    // so the second test moves pos past the length and ends the loop. Replacing a* by X in "baac"
    // gives "XbXcX".
    size_t w = runeWidthAt(text, pos);
    if (pos + w > b) pos += w;
    else if (pos + 1 > b) pos++;
    else pos = b;
  }
  out += text.substr(lastEnd);
  return out;
}

std::optional<std::vector<std::string>> Regex::FindStringSubmatch(std::string_view text) const {
  std::vector<int64_t> caps;
  if (!matchAt(text, 0, caps)) return std::nullopt;
  return groupsOf(text, caps);
}

std::optional<std::vector<std::string>> Regex::FindAllString(std::string_view text, int64_t n) const {
  auto ms = allMatches(text, n);
  // No match gives no list at all, and n = 0 ends here too.
  if (ms.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& caps : ms) out.push_back(piece(text, caps, 0));
  return out;
}

std::optional<std::vector<std::vector<std::string>>> Regex::FindAllStringSubmatch(std::string_view text,
                                                                                    int64_t n) const {
  auto ms = allMatches(text, n);
  if (ms.empty()) return std::nullopt;
  std::vector<std::vector<std::string>> out;
  for (const auto& caps : ms) out.push_back(groupsOf(text, caps));
  return out;
}

std::optional<std::vector<std::string>> Regex::Split(std::string_view text, int64_t n) const {
  if (n == 0) return std::nullopt;
  // A nonempty pattern leaves empty text as one empty piece; the empty pattern goes on and gives
  // an empty list.
  if (len_ > 0 && text.empty()) return std::vector<std::string>{""};
  auto ms = allMatches(text, n);
  std::vector<std::string> out;
  size_t beg = 0, end = 0;
  for (const auto& m : ms) {
    // Stops one piece short of n so that the remainder can be the last: "a,b,c" split at commas
    // with n = 2 gives "a" and "b,c".
    if (n > 0 && static_cast<int64_t>(out.size()) == n - 1) break;
    end = static_cast<size_t>(m[0]);
    // An empty match at the very start adds no piece, so splitting "abc" by the empty pattern
    // gives "a", "b", "c".
    if (m[1] != 0) out.emplace_back(text.substr(beg, end - beg));
    beg = static_cast<size_t>(m[1]);
  }
  // end is where the last match used began. A comma closing the text leaves an empty last piece,
  // but an empty match at the end adds none.
  if (end != text.size()) out.emplace_back(text.substr(beg));
  return out;
}

ValueType* Regex::Type() { return RegexType; }

void Regex::Print(std::string& out) {
  out += '#';
  appendQuoted(out, Pattern());
}

HostValue Regex::Unbox() { return HostValue::ofObject(this); }

// Until this runs, the Regex type has no way to reach boxRegex.
void initRegexType() { theRegexType.box = boxRegex; }

}  // namespace qk::vm
