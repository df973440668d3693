#include "rt/json_codec.h"

#include <algorithm>
#include <array>
#include <deque>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/float_format.h"
#include "base/fmt.h"
#include "base/utf8.h"
#include "rt/seq_walk.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/map_entry.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/lang_errors.h"
#include "vm/data/string.h"

namespace qk::rt {

using vm::Kind;
using vm::Result;
using vm::Value;

namespace {

// ---- Reading ----

// How a byte that is not allowed where it stands appears in an error: 'x'
// for a visible character, its escape otherwise.
std::string quoteByte(unsigned char c) {
  char buf[8];
  switch (c) {
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\'': return "'\\''";
    default:
      if (c >= 0x20 && c < 0x7f) {
        buf[0] = '\'', buf[1] = static_cast<char>(c), buf[2] = '\'', buf[3] = 0;
      } else {
        std::snprintf(buf, sizeof buf, "'\\x%02x'", c);
      }
      return buf;
  }
}

bool isJSONSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

int hexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether any of the 8 bytes of w is a quote, a backslash, a control
// character or a byte of a multi-byte sequence: the bytes a string's fast
// scan stops at.
inline bool hasSpecialByte(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  uint64_t quote = w ^ (ones * '"'), bslash = w ^ (ones * '\\');
  uint64_t zq = (quote - ones) & ~quote, zb = (bslash - ones) & ~bslash;
  uint64_t ctrl = (w - ones * 0x20) & ~w;
  return ((zq | zb | ctrl) & highs) != 0 || (w & highs) != 0;
}

// The strict parser of one document (RFC 8259), iterative, calling the
// handler's events in document order: null(), boolean(b), integer(i),
// dbl(d), string(s), key(s), startArray(), endArray(), startObject(),
// endObject(). A string's view lasts until the next event.
template <class Handler>
class Parser {
 public:
  Parser(std::string_view text, Handler& h) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), h_(h) {}

  Error* parse() {
    std::vector<char> stack;  // '[' or '{' per open container
    for (;;) {
      // A value is expected here.
      skipSpace();
      if (p_ == end_) return unexpectedEnd();
      unsigned char c = *p_;
      if (c == '[' || c == '{') {
        if (stack.size() >= static_cast<size_t>(kJSONMaxDepth))
          return vm::Errorf("JSON nesting deeper than %d levels at offset %d", kJSONMaxDepth, offset());
        p_++;
        skipSpace();
        if (c == '[') {
          h_.startArray();
          if (p_ < end_ && *p_ == ']') {
            p_++;
            h_.endArray();
          } else {
            stack.push_back('[');
            continue;
          }
        } else {
          h_.startObject();
          if (p_ < end_ && *p_ == '}') {
            p_++;
            h_.endObject();
          } else {
            stack.push_back('{');
            if (Error* e = memberName()) return e;
            continue;
          }
        }
      } else if (c == '"') {
        if (Error* e = string(false)) return e;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (Error* e = number()) return e;
      } else if (c == 't') {
        if (Error* e = literal("true")) return e;
        h_.boolean(true);
      } else if (c == 'f') {
        if (Error* e = literal("false")) return e;
        h_.boolean(false);
      } else if (c == 'n') {
        if (Error* e = literal("null")) return e;
        h_.null();
      } else {
        return invalid(c, "looking for beginning of value");
      }
      // A value has ended: close containers until one goes on.
      for (;;) {
        skipSpace();
        if (stack.empty()) {
          if (p_ != end_) return invalid(*p_, "after top-level value");
          return nullptr;
        }
        if (p_ == end_) return unexpectedEnd();
        c = *p_;
        if (stack.back() == '[') {
          if (c == ',') {
            p_++;
            break;
          }
          if (c != ']') return invalid(c, "after array element");
          p_++;
          stack.pop_back();
          h_.endArray();
        } else {
          if (c == ',') {
            p_++;
            skipSpace();
            if (Error* e = memberName()) return e;
            break;
          }
          if (c != '}') return invalid(c, "after object key:value pair");
          p_++;
          stack.pop_back();
          h_.endObject();
        }
      }
    }
  }

 private:
  int64_t offset() const { return p_ - begin_; }
  Error* unexpectedEnd() { return vm::Errorf("unexpected end of JSON input"); }
  Error* invalid(unsigned char c, std::string_view where) {
    return vm::Errorf("invalid character %s %s at offset %d", std::string_view(quoteByte(c)), where, offset());
  }

  void skipSpace() {
    while (p_ < end_ && isJSONSpace(*p_)) p_++;
  }

  Error* literal(std::string_view word) {
    for (size_t i = 0; i < word.size(); i++, p_++) {
      if (p_ == end_) return unexpectedEnd();
      if (*p_ != word[i]) {
        std::string where = "in literal " + std::string(word) + " (expecting '" + word[i] + "')";
        return invalid(*p_, where);
      }
    }
    return nullptr;
  }

  // A member name and its colon; p_ is at the name.
  Error* memberName() {
    if (p_ == end_) return unexpectedEnd();
    if (*p_ != '"') return invalid(*p_, "looking for beginning of object key string");
    if (Error* e = string(true)) return e;
    skipSpace();
    if (p_ == end_) return unexpectedEnd();
    if (*p_ != ':') return invalid(*p_, "after object key");
    p_++;
    return nullptr;
  }

  void deliver(std::string_view s, bool isKey) {
    if (isKey)
      h_.key(s);
    else
      h_.string(s);
  }

  // p_ is at the opening quote.
  Error* string(bool isKey) {
    const char* s = ++p_;
    while (end_ - p_ >= 8) {
      uint64_t w;
      std::memcpy(&w, p_, 8);
      if (hasSpecialByte(w)) break;
      p_ += 8;
    }
    while (p_ < end_) {
      unsigned char c = *p_;
      if (c == '"') {
        deliver({s, static_cast<size_t>(p_ - s)}, isKey);
        p_++;
        return nullptr;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) break;
      p_++;
    }
    // The slow path: escapes, control characters, multi-byte sequences.
    buf_.assign(s, p_);
    while (p_ < end_) {
      unsigned char c = *p_;
      if (c == '"') {
        deliver(buf_, isKey);
        p_++;
        return nullptr;
      }
      if (c < 0x20) return invalid(c, "in string literal");
      if (c == '\\') {
        if (Error* e = escape()) return e;
        continue;
      }
      if (c < 0x80) {
        buf_ += static_cast<char>(c);
        p_++;
        continue;
      }
      int32_t r;
      int n = vm::decodeRune(std::string_view(p_, end_ - p_), r);
      if (r == vm::kRuneError && n == 1)
        buf_ += "\xEF\xBF\xBD";
      else
        buf_.append(p_, n);
      p_ += n;
    }
    return unexpectedEnd();
  }

  // Four hexadecimal digits after \u; -1 after an error.
  int32_t hex4(Error*& err) {
    int32_t v = 0;
    for (int i = 0; i < 4; i++) {
      if (p_ == end_) {
        err = unexpectedEnd();
        return -1;
      }
      int d = hexDigit(*p_);
      if (d < 0) {
        err = invalid(*p_, "in \\u hexadecimal character escape");
        return -1;
      }
      v = v * 16 + d;
      p_++;
    }
    return v;
  }

  // p_ is at the backslash.
  Error* escape() {
    p_++;
    if (p_ == end_) return unexpectedEnd();
    char c = *p_++;
    switch (c) {
      case '"': buf_ += '"'; return nullptr;
      case '\\': buf_ += '\\'; return nullptr;
      case '/': buf_ += '/'; return nullptr;
      case 'b': buf_ += '\b'; return nullptr;
      case 'f': buf_ += '\f'; return nullptr;
      case 'n': buf_ += '\n'; return nullptr;
      case 'r': buf_ += '\r'; return nullptr;
      case 't': buf_ += '\t'; return nullptr;
      case 'u': break;
      default: p_--; return invalid(c, "in string escape code");
    }
    Error* err = nullptr;
    int32_t r = hex4(err);
    if (err) return err;
    if (r >= 0xD800 && r < 0xDC00) {
      // A high surrogate pairs with a low one right after it; alone it
      // stands for U+FFFD, and what follows is read on its own.
      if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
        const char* save = p_;
        p_ += 2;
        int32_t lo = hex4(err);
        if (err) return err;
        if (lo >= 0xDC00 && lo < 0xE000) {
          vm::appendRune(buf_, 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00));
          return nullptr;
        }
        p_ = save;
      }
      r = vm::kRuneError;
    } else if (r >= 0xDC00 && r < 0xE000) {
      r = vm::kRuneError;
    }
    vm::appendRune(buf_, r);
    return nullptr;
  }

  Error* number() {
    const char* start = p_;
    if (*p_ == '-') p_++;
    if (p_ == end_) return unexpectedEnd();
    if (*p_ == '0') {
      p_++;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') p_++;
    } else {
      return invalid(*p_, "in numeric literal");
    }
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      p_++;
      if (p_ == end_) return unexpectedEnd();
      if (*p_ < '0' || *p_ > '9') return invalid(*p_, "after decimal point in numeric literal");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') p_++;
      integral = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      p_++;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) p_++;
      if (p_ == end_) return unexpectedEnd();
      if (*p_ < '0' || *p_ > '9') return invalid(*p_, "in exponent of numeric literal");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') p_++;
      integral = false;
    }
    if (integral) {
      int64_t i;
      auto [q, ec] = std::from_chars(start, p_, i);
      if (ec == std::errc() && q == p_) {
        h_.integer(i);
        return nullptr;
      }
    }
    double d;
    auto [q, ec] = std::from_chars(start, p_, d);
    if (ec == std::errc::result_out_of_range) {
      // Underflow reads as the nearest double (zero); overflow is refused.
      std::string copy(start, p_);
      d = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(d)) {
        int64_t at = start - begin_;
        return vm::Errorf("number %s is out of the range of a double at offset %d", std::string_view(copy), at);
      }
    }
    // An integer literal here lies beyond the Int range: a Float, whichever
    // end (rounded to a double, -2^63 - 1 would otherwise pass for an Int).
    if (integral) h_.beyondInt(d);
    else h_.dbl(d);
    return nullptr;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  Handler& h_;
  std::string buf_;
};

// Builds the language values of a document on one value stack: a container
// is made from its elements' slice of the stack when it closes.
class ValueBuilder {
 public:
  explicit ValueBuilder(bool keywords) : keywords_(keywords) {}

  void null() { vals_.push_back(vm::NIL); }
  void boolean(bool b) { vals_.push_back(Value::Bool(b)); }
  void integer(int64_t i) { vals_.push_back(vm::MakeInt(i)); }
  void dbl(double d) { vals_.push_back(numberValue(d)); }
  void beyondInt(double d) { vals_.push_back(Value::MakeFloat(d)); }
  void string(std::string_view s) { vals_.push_back(vm::NewString(s)); }
  void key(std::string_view s) {
    vals_.push_back(keywords_ ? Value(vm::InternKeyword(s)) : Value(vm::NewString(s)));
  }
  void startArray() { starts_.push_back(vals_.size()); }
  void startObject() { starts_.push_back(vals_.size()); }
  void endArray() {
    size_t start = starts_.back();
    starts_.pop_back();
    Value v = vm::NewArrayVector(vm::Args(vals_.data() + start, vals_.size() - start));
    vals_.resize(start);
    vals_.push_back(v);
  }
  void endObject() {
    size_t start = starts_.back();
    starts_.pop_back();
    Value v = vm::NewPersistentMap(vm::Args(vals_.data() + start, vals_.size() - start));
    vals_.resize(start);
    vals_.push_back(v);
  }
  Value result() const { return vals_.back(); }

 private:
  bool keywords_;
  vm::GcVector<Value> vals_;
  std::vector<size_t> starts_;
};

class TreeBuilder {
 public:
  explicit TreeBuilder(JSONTree& t) : t_(t) {}

  void null() { leaf(JSONNode::Null); }
  void boolean(bool b) { leaf(b ? JSONNode::True : JSONNode::False); }
  void integer(int64_t i) { leaf(JSONNode::Int).i = i; }
  void dbl(double d) { leaf(JSONNode::Double).d = d; }
  void beyondInt(double d) { leaf(JSONNode::BeyondInt).d = d; }
  void string(std::string_view s) {
    JSONNode& n = leaf(JSONNode::String);
    n.s.off = t_.text.size();
    n.s.len = s.size();
    t_.text += s;
  }
  void key(std::string_view s) { string(s); }
  void startArray() { open(JSONNode::Array); }
  void startObject() { open(JSONNode::Object); }
  void endArray() { close(); }
  void endObject() { close(); }

 private:
  JSONNode& add(JSONNode::Type type) {
    if (!open_.empty()) t_.nodes[open_.back()].count++;
    JSONNode& n = t_.nodes.emplace_back();
    n.type = type;
    n.i = 0;
    return n;
  }
  JSONNode& leaf(JSONNode::Type type) {
    JSONNode& n = add(type);
    n.next = t_.nodes.size();
    return n;
  }
  void open(JSONNode::Type type) {
    add(type);
    open_.push_back(t_.nodes.size() - 1);
  }
  void close() {
    t_.nodes[open_.back()].next = t_.nodes.size();
    open_.pop_back();
  }

  JSONTree& t_;
  std::vector<size_t> open_;
};

// ---- Writing ----

// Per ASCII byte: 0 as it is, 1 a two-character escape, 2 a \u00XX escape.
constexpr auto kEscapes = [] {
  std::array<uint8_t, 128> t{};
  for (int c = 0; c < 0x20; c++) t[c] = 2;
  for (unsigned char c : {'\n', '\r', '\t', '\b', '\f', '"', '\\'}) t[c] = 1;
  for (unsigned char c : {'<', '>', '&'}) t[c] = 2;
  return t;
}();

char shortEscape(unsigned char c) {
  switch (c) {
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\b': return 'b';
    case '\f': return 'f';
    default: return static_cast<char>(c);  // '"' and '\\'
  }
}

Error* invalidVMValue() { return vm::NewExecutionError("invalid VM value"); }
Error* invalidMapEntry() { return vm::NewExecutionError("invalid map entry"); }
Error* tooDeep() { return vm::Errorf("json: nesting deeper than %d levels", kJSONMaxDepth); }
Error* tooLong() { return vm::Errorf("json: output larger than 1 GiB (an endless sequence?)"); }

// A member of an object being written: its name and its value.
struct Member {
  std::string_view name;
  Value val;
};

class ValueWriter {
 public:
  explicit ValueWriter(JSONWriter& w) : w_(w) {}

  Error* write(Value v, int depth) {
    switch (v.kind()) {
      case Kind::String: w_.string(v.as<vm::String>()->view()); return nullptr;
      case Kind::Int: w_.integer(v.asInt()); return nullptr;
      case Kind::Float:
      case Kind::Float32: w_.number(v.asFloat()); return nullptr;
      case Kind::Boolean: w_.boolean(v.isTrue()); return nullptr;
      case Kind::PersistentMap:
      case Kind::HostMap:
      case Kind::Record: return writeMap(v.asObject(), depth);
      case Kind::Keyword: w_.string(v.as<vm::Keyword>()->view()); return nullptr;
      case Kind::Nil: w_.null(); return nullptr;
      case Kind::ArrayVector: {
        if (depth >= kJSONMaxDepth) return bound_ = tooDeep();
        auto* av = v.as<vm::ArrayVector>();
        w_.out += '[';
        for (int64_t i = 0; i < av->n; i++) {
          if (i) w_.out += ',';
          if (Error* e = write(av->arr[i], depth + 1)) return e;
        }
        w_.out += ']';
        return nullptr;
      }
      default: break;
    }
    // A collection that is its own sequence (a set) may be empty: its Seq
    // says so.
    if (v.has(vm::CAP_SEQUABLE)) return writeSeq(v->Seq(), depth);
    if (v.has(vm::CAP_SEQ)) return writeSeq(v.asObject(), depth);
    w_.string(v.String());
    return nullptr;
  }

 private:
  // fromSeqValue: the elements of s until it ends or is the empty list.
  Error* writeSeq(vm::Object* s, int depth) {
    if (depth >= kJSONMaxDepth) return bound_ = tooDeep();
    w_.out += '[';
    bool first = true;
    Error* err = nullptr;
    forEachInSeq(s, [&](Value x) {
      if (!first) w_.out += ',';
      first = false;
      if ((err = write(x, depth + 1))) return false;
      if (w_.tooLong()) {
        err = bound_ = tooLong();
        return false;
      }
      return true;
    });
    if (err) return err;
    w_.out += ']';
    return nullptr;
  }

  // The name a key is written under: a keyword's text, a string's own,
  // any other key's printed form (kept in names_).
  std::string_view keyText(Value k) {
    if (k.is<vm::Keyword>()) return k.as<vm::Keyword>()->view();
    if (k.is<vm::String>()) return k.as<vm::String>()->view();
    names_.emplace_back(k.String());
    return names_.back();
  }

  // fromMapValue: the members sorted by name; of equal names the later entry
  // of the map's sequence wins.
  Error* writeMap(vm::Object* m, int depth) {
    if (depth >= kJSONMaxDepth) return bound_ = tooDeep();
    size_t base = members_.size();
    Error* err = nullptr;
    if (m->kind() == Kind::PersistentMap) {
      static_cast<vm::PersistentMap*>(m)->forEachEntry(
          [&](Value k, Value v) { members_.push_back({keyText(k), v}); });
    } else {
      forEachInSeq(m->Seq(), [&](Value e) {
        Value k, v;
        if (!entryParts(e, k, v)) {
          err = invalidMapEntry();
          return false;
        }
        members_.push_back({keyText(k), v});
        return true;
      });
    }
    if (err) {
      members_.resize(base);
      return err;
    }
    size_t n = members_.size() - base;
    Member* ms = members_.data() + base;
    if (n > 1) {
      std::stable_sort(ms, ms + n, [](const Member& a, const Member& b) { return a.name < b.name; });
      // Of a run of equal names the last is kept.
      size_t out = 0;
      for (size_t i = 0; i < n; i++) {
        if (i + 1 < n && ms[i + 1].name == ms[i].name) continue;
        ms[out++] = ms[i];
      }
      n = out;
    }
    w_.out += '{';
    for (size_t i = 0; i < n; i++) {
      // members_ may grow (and move) while a value is written.
      Member mem = members_[base + i];
      if (i) w_.out += ',';
      w_.string(mem.name);
      w_.out += ':';
      if (Error* e = write(mem.val, depth + 1)) {
        err = e == bound_ ? e : invalidVMValue();
        break;
      }
      if (w_.tooLong()) {
        err = bound_ = tooLong();
        break;
      }
    }
    members_.resize(base);
    if (err) return err;
    w_.out += '}';
    return nullptr;
  }

  JSONWriter& w_;
  // The error of a bound (nesting, size), which reaches the caller as it is
  // rather than as "invalid VM value".
  Error* bound_ = nullptr;
  std::vector<Member> members_;
  std::deque<std::string> names_;
};

}  // namespace

// ---- The public faces ----

Value numberValue(double d) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (d >= -kTwo63 && d < kTwo63 && std::trunc(d) == d) return vm::MakeInt(static_cast<int64_t>(d));
  return Value::MakeFloat(d);
}

Result toValue(bool keywords, std::string_view text) {
  ValueBuilder b(keywords);
  Parser<ValueBuilder> p(text, b);
  if (Error* e = p.parse()) return e;
  return b.result();
}

Error* parseJSONTree(std::string_view text, JSONTree& tree) {
  tree.nodes.clear();
  tree.text.clear();
  TreeBuilder b(tree);
  Parser<TreeBuilder> p(text, b);
  return p.parse();
}

void JSONWriter::integer(int64_t i) {
  char buf[24];
  auto [q, ec] = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, q);
}

void JSONWriter::number(double d) {
  if (!std::isfinite(d)) {
    if (!failure) failure = vm::Errorf("json: unsupported value: %s", std::isnan(d) ? "NaN" : d > 0 ? "+Inf" : "-Inf");
    null();
    return;
  }
  // Plain decimals for 1e-6 <= |d| < 1e21, else the exponent form with its
  // sign and no leading zeros; integral doubles have no fraction.
  char buf[40];
  double a = std::fabs(d);
  if (a >= 0x1p53 && a < 1e21) {
    // Beyond 2^53 the exact digits claim a precision the double lacks: the
    // shortest digits that read back, padded with zeros to the integer.
    std::string digits;
    int dp;
    vm::shortestDigits(d, digits, dp);
    if (static_cast<size_t>(dp) >= digits.size()) {
      if (d < 0) out += '-';
      out += digits;
      out.append(static_cast<size_t>(dp) - digits.size(), '0');
      return;
    }
  }
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    auto [q, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    out.append(buf, q);
    return;
  }
  auto [q, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  // to_chars writes at least two exponent digits: 1e-07, 1e+21.
  char* e = std::find(buf, q, 'e');
  out.append(buf, e + 2);
  char* digits = e + 2;
  while (digits + 1 < q && *digits == '0') digits++;
  out.append(digits, q);
}

// Doubles the buffer, and past half the cap goes to the cap (and its slack)
// at once: growing copies the text, so the old and the new buffer are both
// in memory for a moment, and the text copied is at most half the cap. A
// fresh string is given the new size (reserve on the old one would double).
void JSONWriter::roomFor(size_t n) {
  size_t need = out.size() + n;
  if (need <= out.capacity()) return;
  size_t size = std::max(need, out.capacity() * 2);
  if (size > kJSONMaxOutput / 2) size = std::max(need, kJSONMaxOutput + kSlack);
  std::string grown;
  grown.reserve(size);
  grown.append(out);
  out.swap(grown);
}

void JSONWriter::string(std::string_view s) {
  if (capped && out.size() + s.size() > kJSONMaxOutput) {
    over_ = true;
    return;
  }
  if (out.size() + s.size() >= kOwnGrowth) roomFor(s.size() + 2);
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      if (kEscapes[c] == 0) {
        p++;
        continue;
      }
      out.append(run, p);
      if (kEscapes[c] == 1) {
        out += '\\';
        out += shortEscape(c);
      } else {
        static constexpr char hex[] = "0123456789abcdef";
        char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(esc, 6);
      }
      run = ++p;
      continue;
    }
    int32_t r;
    int n = vm::decodeRune(std::string_view(p, end - p), r);
    if ((r == vm::kRuneError && n == 1) || r == 0x2028 || r == 0x2029) {
      out.append(run, p);
      out += r == 0x2028 ? "\\u2028" : r == 0x2029 ? "\\u2029" : "\\ufffd";
      run = p + n;
    }
    p += n;
  }
  out.append(run, p);
  out += '"';
}

Error* fromValue(Value v, JSONWriter& w) {
  ValueWriter vw(w);
  return vw.write(v, 0);
}

bool entryParts(Value e, Value& key, Value& val) {
  vm::KV kv = vm::MapEntryKV(e);
  if (kv.ok) {
    key = kv.key, val = kv.val;
    return true;
  }
  if (!e.has(vm::CAP_SEQ) && !e.has(vm::CAP_SEQUABLE)) return false;
  vm::Object* s = e.has(vm::CAP_SEQUABLE) ? e->Seq() : e.asObject();
  key = vm::SeqIsEmpty(s) ? vm::NIL : s->First();
  vm::Object* rest = vm::SeqIsEmpty(s) ? nullptr : s->Next();
  val = vm::SeqIsEmpty(rest) ? vm::NIL : rest->First();
  return true;
}

Error* encodeJSON(Value v, std::string& out) {
  return faultsAsErrors([&]() -> Error* {
    JSONWriter w;
    w.capped = true;
    if (Error* e = fromValue(v, w)) return e;
    if (w.tooLong()) return tooLong();
    if (w.failure) return w.failure;
    out = std::move(w.out);
    return nullptr;
  });
}

Error* encodeJSONArray(vm::Args values, std::string& out) {
  return faultsAsErrors([&]() -> Error* {
    JSONWriter w;
    w.capped = true;
    ValueWriter vw(w);
    w.out += '[';
    for (size_t i = 0; i < values.size(); i++) {
      if (i) w.out += ',';
      if (Error* e = vw.write(values[i], 1)) return e;
    }
    w.out += ']';
    if (w.tooLong()) return tooLong();
    if (w.failure) return w.failure;
    out = std::move(w.out);
    return nullptr;
  });
}

}  // namespace qk::rt
