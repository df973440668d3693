// The textual kinds: String (immutable UTF-8 text, also a collection and a
// sequence of characters), Keyword and Symbol. Char is an immediate (see
// value.h). Keywords are interned: equal keywords are one object.
#pragma once

#include <string_view>

#include "vm/data/value.h"

namespace qk::vm {

class String final : public Object {
 public:
  static constexpr Kind kKind = Kind::String;
  static constexpr uint32_t kCaps =
      CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_LOOKUP | CAP_HASHABLE | CAP_RECEIVER;
  constexpr String(const char* data, int64_t len) : Object(Kind::String, kCaps), data_(data), len_(len) {}

  std::string_view view() const { return {data_, static_cast<size_t>(len_)}; }
  const char* data() const { return data_; }  // NUL-terminated
  int64_t size() const { return len_; }
  // Whether every byte is ASCII, so that code-point positions are byte
  // positions (worked out once, then kept).
  bool isAscii() const;
  // The number of code points (an invalid byte counts as one).
  int64_t codePointCount() const;

  ValueType* Type() override;
  void Print(std::string& out) override;  // the quoted form
  HostValue Unbox() override;
  uint32_t Hash() override;
  Object* Cons(Value v) override;
  Value First() override;
  Object* More() override;
  Object* Next() override;
  Object* Seq() override;
  Value Conj(Value v) override;
  int64_t RawCount() override { return len_; }
  Value Empty() override;
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override;
  Result InvokeMethod(Symbol* name, Args args) override;

 private:
  const char* data_;
  int64_t len_;
};

// A new String holding a copy of the text.
String* NewString(std::string_view s);
extern constinit String theEmptyString;

// The split of a keyword or symbol text into namespace and name parts.
struct NameParts {
  std::string_view ns;  // meaningful only when hasNs
  std::string_view name;
  bool hasNs;
};

class Keyword final : public Object {
 public:
  static constexpr Kind kKind = Kind::Keyword;
  Keyword(const char* text, int64_t len, uint32_t hash)
      : Object(Kind::Keyword, CAP_HASHABLE | CAP_NAMED | CAP_FN), text_(text), len_(len), hash_(hash) {}

  // The text without the colon ("a/b" for :a/b).
  std::string_view view() const { return {text_, static_cast<size_t>(len_)}; }
  NameParts parts() const;
  Value Name() const;       // a String
  Value Namespace() const;  // a String, or NIL
  // (namespace part as a Symbol or NIL, name part as a Symbol)
  std::pair<Value, Value> Namespaced() const;

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
  uint32_t Hash() override { return hash_; }
  int Arity() override { return -1; }
  Result Invoke(Args args) override;

 private:
  const char* text_;
  int64_t len_;
  uint32_t hash_;
};

// The interned keyword with this text (without the colon).
Keyword* InternKeyword(std::string_view text);

class Symbol final : public Object {
 public:
  static constexpr Kind kKind = Kind::Symbol;
  Symbol(const char* text, int64_t len) : Object(Kind::Symbol, CAP_HASHABLE | CAP_NAMED), text_(text), len_(len) {}

  std::string_view view() const { return {text_, static_cast<size_t>(len_)}; }
  NameParts parts() const;
  Value Name() const;
  Value Namespace() const;
  std::pair<Value, Value> Namespaced() const;

  ValueType* Type() override;
  void Print(std::string& out) override { out += view(); }
  HostValue Unbox() override;
  uint32_t Hash() override;

 private:
  const char* text_;
  int64_t len_;
};

Symbol* NewSymbol(std::string_view text);

// Splits a keyword text: at the first "/".
NameParts splitKeywordText(std::string_view text);
// Splits a symbol text: "/" alone has no namespace part; else at the first "/".
NameParts splitSymbolText(std::string_view text);

// The text of a String, Keyword or Symbol value (empty for anything else).
std::string_view textOf(Value v);

// Sets the Box functions of strings, keywords and symbols (called by the
// value start-up).
void initTextTypes();

// The printed form of a character (\a, \newline, \space, \tab, \return).
void appendChar(std::string& out, int32_t c);
// The printed form of a double.
void appendFloat(std::string& out, double d);

}  // namespace qk::vm
