/*
 * Implements the text values over UTF-8 bytes that are copied into collector memory when a value
 * is made. String works as a sequence by decoding its characters into a list on demand, and as a
 * lookup by code-point position, with a direct path for ASCII text. Keywords come from one
 * mutex-guarded table, so equal text gives the same object, while each symbol request makes a new
 * one. Both find their namespace by splitting the text again at every call. initTextTypes has to
 * run before host values can be boxed through the functions here.
 */
#include "vm/data/string.h"

#include <cstring>
#include <mutex>

#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/host_value.h"
#include "vm/data/coll/list.h"
#include "vm/data/typed_array.h"
#include "vm/data/types.h"
#include "base/utf8.h"

namespace qk::vm {

// Built at compile time, so initializers in other files can use it whatever their order. It is not
// const, because isAscii keeps its answer in the object.
constinit String theEmptyString{"", 0};

// Empty text shares one object, so no allocation happens for it; other text is copied, and the
// caller's buffer may go away afterwards.
String* NewString(std::string_view s) {
  if (s.empty()) return &theEmptyString;
  return new String(gcStrdup(s), static_cast<int64_t>(s.size()));
}

namespace {

// The characters of s as a list, starting at byte offset from.
Object* charList(std::string_view s, size_t from) {
  GcVector<Value> chars;
  size_t i = from;
  while (i < s.size()) {
    int32_t r;
    // decodeRune gives back the number of bytes it used, which moves i to the start of the next
    // character.
    i += static_cast<size_t>(decodeRune(s.substr(i), r));
    chars.push_back(Value::MakeChar(r));
  }
  return NewList(Args(chars.data(), chars.size()));
}

size_t firstRuneWidth(std::string_view s) {
  int32_t r;
  return static_cast<size_t>(decodeRune(s, r));
}

}  // namespace

ValueType* String::Type() { return StringType; }
void String::Print(std::string& out) { appendQuoted(out, view()); }
HostValue String::Unbox() { return HostValue::ofString(data_, static_cast<size_t>(len_)); }
uint32_t String::Hash() { return hashString(view()); }

Object* String::Cons(Value v) {
  // The new element in front of the string's characters.
  Object* rest = Seq();
  return NewCons(v, rest);
}

Value String::First() {
  if (len_ == 0) return NIL;
  int32_t r;
  decodeRune(view(), r);
  return Value::MakeChar(r);
}

// More answers the end with an empty list where Next answers with nullptr. Both measure the first
// character in bytes, since it may be wider than one.
Object* String::More() {
  if (len_ == 0) return EmptyList;
  return charList(view(), firstRuneWidth(view()));
}

Object* String::Next() {
  if (len_ == 0) return nullptr;
  size_t w = firstRuneWidth(view());
  // Compares widths in bytes: a lone two-byte character has w = 2 and len_ = 2, so nothing follows
  // it.
  if (w >= static_cast<size_t>(len_)) return nullptr;
  return charList(view(), w);
}

Object* String::Seq() {
  if (len_ == 0) return nullptr;
  return charList(view(), 0);
}

// Appends the printed form of v to a copy: the symbol b onto "a" gives "ab", while a String brings
// its quotes along.
Value String::Conj(Value v) {
  std::string s(view());
  v.Print(s);
  return NewString(s);
}

Value String::Empty() { return &theEmptyString; }

// The answer is kept in the object's aux bits, where 0 means not yet worked out. The bytes never
// change, so threads that both find it unknown store the same value.
bool String::isAscii() const {
  enum : uint8_t { kUnknown, kAscii, kOther };
  uint8_t known = aux();
  if (known != kUnknown) return known == kAscii;
  bool ascii = true;
  for (int64_t i = 0; i < len_; i++) {
    if (static_cast<unsigned char>(data_[i]) >= 0x80) {
      ascii = false;
      break;
    }
  }
  setAux(ascii ? kAscii : kOther);
  return ascii;
}

int64_t String::codePointCount() const { return isAscii() ? len_ : runeCount(view()); }

Value String::ValueAtOr(Value k, Value dflt) {
  if (!k.isInt()) return dflt;
  int64_t want = k.asInt();
  if (want < 0) return dflt;
  // For ASCII text the index is a byte offset. Other text must be decoded from the start, so a
  // lookup there costs time in proportion to the index.
  if (isAscii()) return want < len_ ? Value::MakeChar(static_cast<unsigned char>(data_[want])) : dflt;
  std::string_view s = view();
  size_t i = 0;
  int64_t n = 0;
  while (i < s.size()) {
    int32_t r;
    i += static_cast<size_t>(decodeRune(s.substr(i), r));
    if (n == want) return Value::MakeChar(r);
    n++;
  }
  return dflt;
}

Result String::InvokeMethod(Symbol* name, Args args) {
  std::string_view m = name->view();
  if (m == "replace") {
    if (args.size() != 2) return errors::New("string.replace expected 2 arguments");
    if (!args[0].is<String>()) return errors::New("string.replace expected string target");
    if (!args[1].is<String>()) return errors::New("string.replace expected string replacement");
    std::string_view from = args[0].as<String>()->view(), to = args[1].as<String>()->view();
    std::string_view s = view();
    std::string out;
    // An empty target matches before the first character and after each one: replacing "" with "-"
    // in "ab" gives "-a-b-". Stepping by whole characters keeps multi-byte sequences unbroken.
    if (from.empty()) {
      out += to;
      size_t i = 0;
      while (i < s.size()) {
        size_t w = firstRuneWidth(s.substr(i));
        out += s.substr(i, w);
        out += to;
        i += w;
      }
    } else {
      size_t i = 0;
      while (true) {
        size_t j = s.find(from, i);
        if (j == std::string_view::npos) break;
        out += s.substr(i, j - i);
        out += to;
        // The search resumes past the matched text and never looks at inserted text, so replacing
        // "aa" with "b" in "aaa" gives "ba".
        i = j + from.size();
      }
      out += s.substr(i);
    }
    return Value(NewString(out));
  }
  if (m == "getBytes") {
    if (args.size() > 1) return Errorf("string.getBytes expected 0 or 1 argument, got %d", args.size());
    if (args.size() == 1) {
      if (!args[0].is<String>())
        return Errorf("string.getBytes encoding must be string, got %s", args[0].Type()->Name());
      std::string_view enc = args[0].as<String>()->view();
      std::string upper(enc);
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (upper != "UTF-8" && upper != "UTF8") return Errorf("string.getBytes: only UTF-8 supported, got %q", enc);
    }
    // The array can be written to, so it gets its own copy of the immutable text.
    TypedArray* bytes = NewByteArray(len_);
    std::memcpy(bytes->bytes(), data_, static_cast<size_t>(len_));
    return Value(bytes);
  }
  return Errorf("method %s not found on string", m);
}

// ---- Names ----

NameParts splitKeywordText(std::string_view text) {
  // Only the first slash splits: "a/b/c" gives namespace "a" and name "b/c". The parts are views
  // into text and live no longer than it does.
  size_t i = text.find('/');
  if (i == std::string_view::npos) return {{}, text, false};
  return {text.substr(0, i), text.substr(i + 1), true};
}

NameParts splitSymbolText(std::string_view text) {
  // Without this case the symbol "/" would split into an empty namespace and an empty name.
  if (text == "/") return {{}, text, false};
  return splitKeywordText(text);
}

namespace {

Value nsPartString(const NameParts& p) { return p.hasNs ? Value(NewString(p.ns)) : NIL; }
std::pair<Value, Value> namespacedOf(const NameParts& p) {
  return {p.hasNs ? Value(NewSymbol(p.ns)) : NIL, Value(NewSymbol(p.name))};
}

// Each key is a view of the text owned by the keyword it maps to, and mu must be held for every
// access to the table.
struct KeywordTable {
  std::mutex mu;
  GcUnorderedMap<std::string_view, Keyword*> table;
};
KeywordTable& keywords() {
  // Made once, on first use, and never deleted, so interned keywords stay for the life of the
  // process.
  static KeywordTable* t = new (gcAllocRoot(sizeof(KeywordTable))) KeywordTable();
  return *t;
}

}  // namespace

Keyword* InternKeyword(std::string_view text) {
  KeywordTable& t = keywords();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.table.find(text);
  if (it != t.table.end()) return it->second;
  // The key must view this copy, not the argument, which may be a temporary such as the local
  // string in boxKeyword.
  char* copy = gcStrdup(text);
  // The added constant makes a keyword hash differently from a symbol with the same text.
  auto* k = new Keyword(copy, static_cast<int64_t>(text.size()), hashUnencodedChars(text) + 0x9e3779b9u);
  t.table.emplace(std::string_view(copy, text.size()), k);
  return k;
}

NameParts Keyword::parts() const { return splitKeywordText(view()); }
Value Keyword::Name() const { return NewString(parts().name); }
Value Keyword::Namespace() const { return nsPartString(parts()); }
std::pair<Value, Value> Keyword::Namespaced() const { return namespacedOf(parts()); }
ValueType* Keyword::Type() { return KeywordType; }
void Keyword::Print(std::string& out) {
  out += ':';
  out += view();
}
HostValue Keyword::Unbox() { return HostValue::ofString(text_, static_cast<size_t>(len_)); }

// A keyword called as a function looks itself up in its first argument. A value without lookup
// gives the second argument, or NIL when there is none, rather than an error.
Result Keyword::Invoke(Args args) {
  if (args.empty() || args.size() > 2) return Errorf("wrong number of arguments %d", args.size());
  if (args[0].has(CAP_LOOKUP)) {
    if (args.size() == 1) return args[0]->ValueAt(this);
    return args[0]->ValueAtOr(this, args[1]);
  }
  return args.size() == 1 ? NIL : args[1];
}

Symbol* NewSymbol(std::string_view text) { return new Symbol(gcStrdup(text), static_cast<int64_t>(text.size())); }

NameParts Symbol::parts() const { return splitSymbolText(view()); }
Value Symbol::Name() const { return NewString(parts().name); }
Value Symbol::Namespace() const { return nsPartString(parts()); }
std::pair<Value, Value> Symbol::Namespaced() const { return namespacedOf(parts()); }
ValueType* Symbol::Type() { return SymbolType; }
HostValue Symbol::Unbox() { return HostValue::ofString(text_, static_cast<size_t>(len_)); }
uint32_t Symbol::Hash() { return hashUnencodedChars(view()); }

namespace {

// Strings accept host text only, whereas keywords and symbols also take a language value through
// hostText.
Result boxString(ValueType* self, const HostValue& h) {
  std::string_view text;
  if (hostStringOf(h, text)) return Value(NewString(text));
  return refuseBox(self, h);
}

// The text form of a host value, for keywords and symbols: host text, or the
// printed form of a language value.
bool hostText(const HostValue& h, std::string& out) {
  std::string_view text;
  if (hostStringOf(h, text)) {
    out = text;
    return true;
  }
  if (h.k == HostValue::K::Object && h.obj) {
    out = Value(h.obj).String();
    return true;
  }
  return false;
}

Result boxKeyword(ValueType* self, const HostValue& h) {
  std::string text;
  if (!hostText(h, text)) return refuseBox(self, h);
  return Value(InternKeyword(text));
}

Result boxSymbol(ValueType* self, const HostValue& h) {
  std::string text;
  if (!hostText(h, text)) return refuseBox(self, h);
  return Value(NewSymbol(text));
}

}  // namespace

void initTextTypes() {
  theStringType.box = boxString;
  theKeywordType.box = boxKeyword;
  theSymbolType.box = boxSymbol;
}

// The view points into the value's own storage, so v must stay alive while it is used.
std::string_view textOf(Value v) {
  if (v.is<String>()) return v.as<String>()->view();
  if (v.is<Keyword>()) return v.as<Keyword>()->view();
  if (v.is<Symbol>()) return v.as<Symbol>()->view();
  return {};
}

}  // namespace qk::vm
