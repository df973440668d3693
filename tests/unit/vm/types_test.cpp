#include <gtest/gtest.h>

#include <set>
#include <string>

#include "vm/chan.h"
#include "vm/errors.h"
#include "vm/ex_info.h"
#include "vm/instant.h"
#include "vm/list.h"
#include "vm/regex.h"
#include "vm/string.h"
#include "vm/typed_array.h"
#include "vm/types.h"
#include "vm/uuid.h"

using namespace qk::vm;

TEST(Types, BuiltinTable) {
  struct Row {
    BuiltinType* t;
    const char* name;
  };
  std::vector<Row> rows;
#define QK_ROW(G, N, F) rows.push_back({G, N});
  QK_BUILTIN_TYPES(QK_ROW)
#undef QK_ROW
  EXPECT_EQ(rows.size(), 45u);
  std::set<std::string> names;
  const std::set<std::string> selfTyped = {"nil", "quenk.lang.Iterate", "quenk.lang.Repeat"};
  const std::set<std::string> unboxNone = {
      "nil", "quenk.lang.Delay", "quenk.lang.ExceptionInfo", "quenk.lang.Iterate", "quenk.lang.MultiFn",
      "quenk.lang.Promise", "quenk.lang.Protocol", "quenk.lang.Reduced", "quenk.lang.Repeat",
      "quenk.lang.TransientMap", "quenk.lang.TransientVector", "quenk.lang.TransientSet", "quenk.lang.Volatile"};
  for (const Row& r : rows) {
    std::string n(r.t->Name());
    names.insert(n);
    EXPECT_EQ(n, r.name);
    EXPECT_EQ(Value(r.t).String(), n);
    EXPECT_EQ(r.t->Type(), selfTyped.count(n) ? static_cast<ValueType*>(r.t) : TypeType) << n;
    HostValue u = r.t->Unbox();
    if (unboxNone.count(n)) EXPECT_EQ(u.k, HostValue::K::None) << n;
    else if (r.t == SortedSetType) EXPECT_TRUE(u.k == HostValue::K::Object && u.obj == r.t);
    else EXPECT_EQ(u.k, HostValue::K::Ptr) << n;
  }
  EXPECT_EQ(names.size(), rows.size());  // no name twice
}

TEST(Types, TypeOfValues) {
  Value elems[] = {MakeInt(1)};
  struct Case {
    Value v;
    ValueType* want;
  };
  const Case cases[] = {
      {NIL, NilType},
      {VOID, VoidType},
      {TRUE_VALUE, BooleanType},
      {Value::MakeChar('a'), CharType},
      {MakeInt(1), IntType},
      {Value::MakeFloat(1.5), FloatType},
      {Value::MakeFloat32(1.5), FloatType},
      {NewString("s"), StringType},
      {InternKeyword("k"), KeywordType},
      {NewSymbol("s"), SymbolType},
      {NewList(elems), ListType},
      {NewCons(MakeInt(0), EmptyList), ListType},
      {ParseUUID("00000000-0000-0000-0000-000000000000"), UUIDType},
      {NewInstantFromMillis(0), InstantType},
      {NewRegex("a").val, RegexType},
      {NewChan(), ChanType},
      {NewIntArray(2), TypedArrayType},
      {NewIntArray(2)->Seq(), ListType},
      {NewExInfo("m", NIL, nullptr), ExInfoType},
      {IntType, TypeType},
      {TypeType, TypeType},
      {NilType, NilType},
  };
  for (const Case& c : cases) EXPECT_EQ(c.v.Type(), c.want) << c.v.String();
}

// Which interfaces every kind implements: the capability bits of its objects
// must match the language's table, since results depend on them.
TEST(Types, CapabilityTable) {
  Value elems[] = {MakeInt(1)};
  struct Row {
    const char* kind;
    Value sample;
    uint32_t caps;
  };
  const Row rows[] = {
      {"Nil", NIL, CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_ASSOCIATIVE},
      {"Void", VOID, 0},
      {"Boolean", TRUE_VALUE, CAP_HASHABLE},
      {"String", NewString("s"),
       CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_LOOKUP | CAP_HASHABLE | CAP_RECEIVER},
      {"Keyword", InternKeyword("k"), CAP_HASHABLE | CAP_NAMED | CAP_FN},
      {"Symbol", NewSymbol("s"), CAP_HASHABLE | CAP_NAMED},
      {"UUID", ParseUUID("00000000-0000-0000-0000-000000000000"), CAP_HASHABLE | CAP_EQUALS},
      {"Instant", NewInstantFromMillis(0), CAP_HASHABLE | CAP_EQUALS},
      {"Regex", NewRegex("a").val, 0},
      {"Chan", NewChan(), 0},
      {"TypedArray", NewIntArray(1),
       CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_LOOKUP | CAP_IMETA | CAP_FN},
      {"TypedArraySeq", NewIntArray(1)->Seq(),
       CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_LOOKUP | CAP_IMETA},
      {"ExInfo", NewExInfo("m", NIL, nullptr), 0},
      {"List", NewList(elems), CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_LOOKUP | CAP_IMETA | CAP_HASHABLE},
      {"Cons", NewCons(MakeInt(0), EmptyList), CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_HASHABLE},
      {"Type", IntType, CAP_TYPE},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(r.sample.isObj()) << r.kind;
    EXPECT_STREQ(kindName(r.sample.kind()), r.kind);
    EXPECT_EQ(r.sample->caps(), r.caps) << r.kind;
  }
}

TEST(Types, Box) {
  struct Case {
    ValueType* t;
    HostValue h;
    std::string want;  // printed value, or the error text
  };
  static const char text[] = "a/b";
  const Case cases[] = {
      {NilType, HostValue::ofInt(5), "nil"},
      {VoidType, HostValue::ofString(text, 3), ""},
      {BooleanType, HostValue::ofBool(true), "true"},
      {CharType, HostValue::ofChar(0x263A), "\\\u263a"},
      {StringType, HostValue::ofString(text, 3), "\"a/b\""},
      {KeywordType, HostValue::ofString(text, 3), ":a/b"},
      {SymbolType, HostValue::ofString(text, 3), "a/b"},
      {KeywordType, HostValue::ofObject(NewSymbol("sym")), ":sym"},
      {UUIDType, HostValue::ofString("00000000-0000-0000-0000-00000000000A", 36),
       "#uuid \"00000000-0000-0000-0000-00000000000a\""},
      {InstantType, HostValue::ofString("2024-01-02T03:04:05Z", 20), "#inst \"2024-01-02T03:04:05Z\""},
      // Refusals.
      {IntType, HostValue::ofString(text, 3), "TypeError: string can't be boxed as quenk.lang.Int"},
      {BooleanType, HostValue::ofInt(1), "TypeError: int64 can't be boxed as quenk.lang.Boolean"},
      {StringType, HostValue::ofInt(1), "TypeError: int64 can't be boxed as quenk.lang.String"},
      {KeywordType, HostValue::ofInt(1), "TypeError: int64 can't be boxed as quenk.lang.Keyword"},
      {TypedArrayType, HostValue::ofInt(1), "TypeError: int64 can't be boxed as quenk.lang.Array"},
      {UUIDType, HostValue::ofString(text, 3), "invalid UUID: a/b"},
      {UUIDType, HostValue::ofBool(true), "TypeError: bool can't be boxed as quenk.lang.UUID"},
      {InstantType, HostValue::ofString(text, 3), "invalid instant: a/b"},
      {ChanType, HostValue::ofInt(3), "TypeError: int64 is not a channel quenk.lang.Chan"},
  };
  for (const Case& c : cases) {
    Result r = c.t->Box(c.h);
    std::string got = r.err ? r.err->Text() : r.val.String();
    EXPECT_EQ(got, c.want) << c.t->Name();
  }
  Result r = IntType->Box(HostValue::ofString(text, 3));
  auto* te = asTypeError(r.err);
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->expected, IntType);
  EXPECT_STREQ(te->message, "can't be boxed as");
}

TEST(Types, NilVoidAndTruth) {
  EXPECT_EQ(NIL.String(), "nil");
  EXPECT_EQ(VOID.String(), "");
  EXPECT_EQ(NIL->Count().asInt(), 0);
  EXPECT_TRUE(NIL->First().isNil());
  EXPECT_EQ(NIL->Next(), nullptr);
  EXPECT_EQ(NIL->More(), EmptyList);
  EXPECT_TRUE(NIL->Dissoc(InternKeyword("a")).isNil());
  Value one = NIL->Conj(MakeInt(1));
  EXPECT_EQ(one.String(), "(1)");
  EXPECT_EQ(one->RawCount(), 1);
  for (Value v : {MakeInt(0), Value(NewString("")), VOID, Value(EmptyList), TRUE_VALUE})
    EXPECT_TRUE(IsTruthy(v)) << v.String();
  EXPECT_FALSE(IsTruthy(NIL));
  EXPECT_FALSE(IsTruthy(FALSE_VALUE));
}
