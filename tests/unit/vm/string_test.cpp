/*
 * Checks strings as values: their quoted form, their view as a sequence of characters, and the
 * methods reached by name through InvokeMethod. It also covers how characters print, how symbols
 * and keywords split into namespace and name, and how a keyword acts as a lookup function.
 * Failures of invoked methods and keywords come back in a Result, whose error errText() turns into
 * comparable text. Sizes are counted in bytes, while sequences and indexes go by characters, so
 * the tests use multi-byte text to keep the two apart.
 */
#include <gtest/gtest.h>

#include "vm/data/hash.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/string.h"
#include "vm/data/typed_array.h"
#include "base/utf8.h"

using namespace qk::vm;

namespace {
// The array behind the braced arguments lives until the end of the caller's full expression, which
// covers the InvokeMethod call.
Result call(std::string_view text, const char* method, std::initializer_list<Value> args) {
  return NewString(text)->InvokeMethod(NewSymbol(method), Args(args.begin(), args.size()));
}
// A missing error becomes a readable text, so a call that succeeds unexpectedly shows up as a
// failed comparison instead of a null dereference.
std::string errText(const Result& r) { return r.err ? r.err->Text() : "<no error>"; }
}  // namespace

TEST(String, QuotedForm) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"tab\tquote\"back\\", "\"tab\\tquote\\\"back\\\\\""},
      {"\a\b\f\n\r\v", "\"\\a\\b\\f\\n\\r\\v\""},
      {std::string("nul\0", 4), "\"nul\\x00\""},
      {"\x1b\x7f", "\"\\x1b\\x7f\""},
      {"\xff", "\"\\xff\""},                                 // an invalid byte
      {"a\xc3", "\"a\\xc3\""},                               // a truncated sequence
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},               // an encoded surrogate is three bad bytes
      {"\xc3\xa9", "\"\xc3\xa9\""},                          // U+00E9 printable
      {"\xc2\xa0", "\"\\u00a0\""},                           // U+00A0: a space but not the blank
      {"\xe2\x80\xa8", "\"\\u2028\""},                       // line separator
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                  // a genuine U+FFFD stays
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},          // U+1F600, an astral symbol
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},               // U+E0001, an astral format character
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},               // astral private use
  };
  for (const Case& c : cases) EXPECT_EQ(NewString(c.text)->toString(), c.want) << c.want;
}

TEST(String, Characters) {
  struct Case {
    int32_t c;
    const char* want;
  };
  // Neither a surrogate code nor a negative one is a valid character, so both print as U+FFFD, the
  // bytes ef bf bd.
  const Case cases[] = {{'a', "\\a"}, {'\n', "\\newline"}, {' ', "\\space"}, {'\t', "\\tab"}, {'\r', "\\return"},
                        {'\\', "\\\\"}, {0xE9, "\\\xc3\xa9"}, {0xD800, "\\\xef\xbf\xbd"}, {-1, "\\\xef\xbf\xbd"}};
  for (const Case& c : cases) EXPECT_EQ(Value::MakeChar(c.c).String(), c.want) << c.c;
  // A character hashes like the Int of its code, so the two can collide fully in a hash map while
  // remaining different keys.
  EXPECT_EQ(hashValue(Value::MakeChar('a')), hashValue(MakeInt(97)));
}

TEST(String, AsSequence) {
  String* e = NewString("\xc3\xa9");  // one two-byte character
  // Both counts give the two bytes, although the sequence below holds a single character.
  EXPECT_EQ(e->RawCount(), 2);
  EXPECT_EQ(e->Count().asInt(), 2);
  ASSERT_NE(e->Seq(), nullptr);
  EXPECT_EQ(e->Seq()->RawCount(), 1);
  EXPECT_EQ(e->First().asChar(), 0xE9);
  EXPECT_EQ(e->Next(), nullptr);
  EXPECT_EQ(e->More(), EmptyList);

  String* empty = NewString("");
  EXPECT_TRUE(empty->First().isNil());
  // An empty string has a null Seq, unlike an empty sorted set, which gives EmptyList; callers
  // must handle both.
  EXPECT_EQ(empty->Seq(), nullptr);
  EXPECT_EQ(empty->Next(), nullptr);
  EXPECT_EQ(empty->More(), EmptyList);
  EXPECT_EQ(empty->RawCount(), 0);

  String* abc = NewString("abc");
  EXPECT_EQ(Value(abc->Seq()).String(), "(\\a \\b \\c)");
  EXPECT_EQ(Value(abc->More()).String(), "(\\b \\c)");
  // Conj appends the printed form of its argument, not its raw text. The character d prints as \d,
  // so the content becomes abc\d and quoting doubles the backslash; a string likewise arrives with
  // its quotes.
  EXPECT_EQ(abc->Conj(Value::MakeChar('d')).String(), "\"abc\\\\d\"");
  EXPECT_EQ(abc->Conj(NewString("q")).String(), "\"abc\\\"q\\\"\"");
  EXPECT_EQ(abc->Empty().String(), "\"\"");

  // Cons puts the new element in front of the characters.
  EXPECT_EQ(Value(abc->Cons(MakeInt(1))).String(), "(1 \\a \\b \\c)");
  EXPECT_EQ(Value(empty->Cons(MakeInt(1))).String(), "(1)");
}

TEST(String, ValueAtCountsCharacters) {
  String* s = NewString("h\xc3\xa9llo");
  EXPECT_EQ(s->ValueAt(MakeInt(1)).asChar(), 0xE9);
  EXPECT_EQ(s->ValueAt(MakeInt(4)).asChar(), 'o');
  // Index 5 is one past the last character, yet the text has six bytes, so a byte-based range
  // check would wrongly accept it. Keys that are not numbers give nil or the default, not an
  // error.
  for (Value k : {MakeInt(5), MakeInt(-1), NIL, Value(InternKeyword("a"))}) {
    EXPECT_TRUE(s->ValueAt(k).isNil()) << k.String();
    EXPECT_EQ(s->ValueAtOr(k, MakeInt(9)).asInt(), 9) << k.String();
  }
}

TEST(String, Methods) {
  EXPECT_EQ(call("aaa", "replace", {NewString("a"), NewString("b")}).val.String(), "\"bbb\"");
  // An empty target matches before each character and once at the end, so "ab" takes three
  // insertions.
  EXPECT_EQ(call("ab", "replace", {NewString(""), NewString("-")}).val.String(), "\"-a-b-\"");
  EXPECT_EQ(call("aXbXc", "replace", {NewString("X"), NewString("")}).val.String(), "\"abc\"");
  EXPECT_EQ(errText(call("a", "replace", {NewString("a")})), "string.replace expected 2 arguments");
  EXPECT_EQ(errText(call("a", "replace", {MakeInt(1), NewString("b")})), "string.replace expected string target");
  EXPECT_EQ(errText(call("a", "replace", {NewString("a"), MakeInt(1)})),
            "string.replace expected string replacement");

  for (const char* enc : {"utf8", "UTF-8", "Utf-8", "uTf8"}) {
    Result r = call("h\xc3\xa9", "getBytes", {NewString(enc)});
    ASSERT_EQ(r.err, nullptr) << enc;
    // The character U+00E9 contributes its two UTF-8 bytes, c3 = 195 and a9 = 169, as unsigned
    // values.
    EXPECT_EQ(r.val.String(), "#byte-array[104 195 169]") << enc;
  }
  Result plain = call("ab", "getBytes", {});
  ASSERT_TRUE(plain.val.is<TypedArray>());
  EXPECT_EQ(plain.val.as<TypedArray>()->arrayKind(), ArrayByte);
  EXPECT_EQ(plain.val.String(), "#byte-array[97 98]");
  EXPECT_EQ(errText(call("a", "getBytes", {NewString("latin1")})),
            "string.getBytes: only UTF-8 supported, got \"latin1\"");
  EXPECT_EQ(errText(call("a", "getBytes", {MakeInt(1)})), "string.getBytes encoding must be string, got quenk.lang.Int");
  EXPECT_EQ(errText(call("a", "getBytes", {NewString("utf8"), NewString("x")})),
            "string.getBytes expected 0 or 1 argument, got 2");
  EXPECT_EQ(errText(call("a", "toUpperCase", {})), "method toUpperCase not found on string");
}

TEST(Names, NamespaceAndNameParts) {
  struct Case {
    bool keyword;
    const char* text;
    const char* ns;  // null: none
    const char* name;
  };
  // The split is at the first slash, so the name keeps later ones. A lone slash differs by type: a
  // keyword gets an empty namespace and an empty name, a symbol gets no namespace and the name
  // "/". An empty namespace is not the same as none, hence the null pointer.
  const Case cases[] = {
      {true, "a/b/c", "a", "b/c"}, {true, "a", nullptr, "a"},   {true, "/", "", ""},
      {false, "/", nullptr, "/"},  {false, "a/b/c", "a", "b/c"}, {false, "a/", "a", ""},
      {false, "/a", "", "a"},
  };
  for (const Case& c : cases) {
    Value ns, name;
    std::pair<Value, Value> parts;
    if (c.keyword) {
      Keyword* k = InternKeyword(c.text);
      ns = k->Namespace(), name = k->Name(), parts = k->Namespaced();
    } else {
      Symbol* s = NewSymbol(c.text);
      ns = s->Namespace(), name = s->Name(), parts = s->Namespaced();
    }
    if (c.ns) {
      ASSERT_TRUE(ns.is<String>()) << c.text;
      EXPECT_EQ(ns.as<String>()->view(), c.ns);
      // The namespace part from Namespaced prints without quotes, unlike the String returned by
      // Namespace.
      EXPECT_EQ(parts.first.String(), c.ns);
    } else {
      EXPECT_TRUE(ns.isNil()) << c.text;
      EXPECT_TRUE(parts.first.isNil()) << c.text;
    }
    EXPECT_EQ(name.as<String>()->view(), c.name) << c.text;
    EXPECT_TRUE(parts.second.is<Symbol>());
  }
}

TEST(Names, KeywordAsFunction) {
  Keyword* k = InternKeyword("a");
  // Interning the same text twice gives the same object, so keywords can be compared by pointer.
  EXPECT_EQ(k, InternKeyword("a"));
  EXPECT_EQ(Value(k).String(), ":a");
  // The arity is reported as -1 although only one or two arguments are accepted; Invoke itself
  // rejects other counts.
  EXPECT_EQ(k->Arity(), -1);
  auto invoke = [&](std::initializer_list<Value> args) { return k->Invoke(Args(args.begin(), args.size())); };
  EXPECT_TRUE(invoke({MakeInt(1)}).val.isNil());
  EXPECT_EQ(invoke({MakeInt(1), MakeInt(7)}).val.asInt(), 7);
  Value kv[] = {k, MakeInt(5)};
  Value m = NewPersistentMap(kv);
  EXPECT_EQ(invoke({m}).val.asInt(), 5);
  EXPECT_EQ(InternKeyword("b")->Invoke(Args(&m, 1)).val.String(), "nil");
  // A lookup that does not know the key gives its default.
  EXPECT_EQ(invoke({NewString("abc"), MakeInt(7)}).val.asInt(), 7);
  EXPECT_EQ(errText(invoke({})), "wrong number of arguments 0");
  EXPECT_EQ(errText(invoke({NIL, NIL, NIL})), "wrong number of arguments 3");
}
