/*
 * Checks the language's type objects against tables: their names, the type each value reports, the
 * capability bits of each listed class, and how host values are boxed. Each table row holds an
 * input and its expected answer, and one loop at the end of the test compares them, so a new type
 * or kind usually means a new row. The last test covers nil, void and truthiness, where nil
 * behaves as an empty collection.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "vm/data/coll/array_vector.h"
#include "vm/ref/atom.h"
#include "vm/data/num/bigdecimal.h"
#include "vm/data/num/bigint.h"
#include "vm/ref/chan.h"
#include "vm/ref/delay.h"
#include "vm/data/lang_errors.h"
#include "vm/engine/func.h"
#include "vm/data/host_type.h"
#include "vm/data/ex_info.h"
#include "vm/data/instant.h"
#include "vm/data/coll/iterate.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/map_entry.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/ref/promise.h"
#include "vm/data/coll/range.h"
#include "vm/data/num/ratio.h"
#include "vm/engine/record.h"
#include "vm/data/coll/reduced.h"
#include "vm/data/regex.h"
#include "vm/data/coll/repeat.h"
#include "vm/data/string.h"
#include "vm/data/coll/transient_vector.h"
#include "vm/data/typed_array.h"
#include "vm/engine/var.h"
#include "vm/data/types.h"
#include "vm/data/uuid.h"
#include "vm/ref/volatile.h"

using namespace qk::vm;

TEST(Types, BuiltinTable) {
  struct Row {
    BuiltinType* t;
    const char* name;
  };
  // The rows come from the same macro list that defines the built-in types, so a type added there
  // is checked here without further work, and the fixed count makes the addition a deliberate one.
  std::vector<Row> rows;
// Only the type pointer and the name are used; the third macro argument is dropped.
#define QK_ROW(G, N, F) rows.push_back({G, N});
  QK_BUILTIN_TYPES(QK_ROW)
#undef QK_ROW
  EXPECT_EQ(rows.size(), 45u);
  std::set<std::string> names;
  // These types answer themselves when asked for their type, where the others answer TypeType.
  const std::set<std::string> selfTyped = {"nil", "quenk.lang.Iterate", "quenk.lang.Repeat"};
  // Types with no host counterpart: unboxing them gives the None kind. A name missing from this
  // set is expected to unbox as a pointer, apart from the sorted set type.
  const std::set<std::string> unboxNone = {
      "nil", "quenk.lang.Delay", "quenk.lang.ExceptionInfo", "quenk.lang.Iterate", "quenk.lang.MultiFn",
      "quenk.lang.Promise", "quenk.lang.Protocol", "quenk.lang.Reduced", "quenk.lang.Repeat",
      "quenk.lang.TransientMap", "quenk.lang.TransientVector", "quenk.lang.TransientSet", "quenk.lang.Volatile"};
  for (const Row& r : rows) {
    std::string n(r.t->Name());
    names.insert(n);
    EXPECT_EQ(n, r.name);
    EXPECT_EQ(Value(r.t).String(), n);
    // The name selects the expected type: quenk.lang.Repeat must report itself, while
    // quenk.lang.Int must report TypeType.
    EXPECT_EQ(r.t->Type(), selfTyped.count(n) ? static_cast<ValueType*>(r.t) : TypeType) << n;
    HostValue u = r.t->Unbox();
    // The order of the tests matters: SortedSetType unboxes to itself as an object, so it has to
    // be picked out before the general pointer case.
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
  // Several kinds share one type on purpose: a 32-bit float reports FloatType, and a cons cell and
  // the sequence of a typed array both report ListType. NilType is its own type, so it appears as
  // the type of nil and of itself.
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
  // Types are compared by address, so each type must exist as a single object.
  for (const Case& c : cases) EXPECT_EQ(c.v.Type(), c.want) << c.v.String();
}

// Which interfaces every kind implements: the capability bits of each class
// must match the language's table, since results depend on them. (An Equals
// of its own is an implementation choice, not an interface: not compared.)
TEST(Types, CapabilityTable) {
  // Short local names keep every row of the table on one line, so that two kinds can be compared
  // by eye.
  constexpr uint32_t SEQ = CAP_SEQ, SQB = CAP_SEQUABLE, COL = CAP_COLLECTION, CNT = CAP_COUNTED,
                     ASC = CAP_ASSOCIATIVE, LKP = CAP_LOOKUP, KEY = CAP_KEYED, META = CAP_IMETA, FN = CAP_FN,
                     HASH = CAP_HASHABLE, NAMED = CAP_NAMED, RECV = CAP_RECEIVER, REF = CAP_REFERENCE;
  struct Row {
    const char* kind;
    // What the class really declares. Rows read kCaps straight from the class where they can; the
    // others ask an instance through caps(), some of them a temporary such as Delay(NIL) that
    // lives just long enough to be asked.
    uint32_t caps;
    uint32_t want;
  };
  // Near neighbours differ, and the differences count: ArrayVector carries SEQ but
  // PersistentVector does not, and the sorted sequences have SEQ and CNT without COL. Adding a bit
  // to make two kinds look alike changes what code that tests for it will do.
  const Row rows[] = {
      {"Nil", NIL->caps(), SEQ | SQB | COL | CNT | ASC},
      {"Void", VOID->caps(), 0},
      {"Boolean", TRUE_VALUE->caps(), HASH},
      {"String", String::kCaps, SEQ | SQB | COL | CNT | LKP | HASH | RECV},
      {"Keyword", InternKeyword("k")->caps(), HASH | NAMED | FN},
      {"Symbol", NewSymbol("s")->caps(), HASH | NAMED},
      {"BigInt", BigInt::kCaps, HASH},
      {"Ratio", Ratio::kCaps, HASH},
      {"BigDecimal", BigDecimal::kCaps, HASH},
      {"UUID", UUID::kCaps, HASH},
      {"Instant", Instant::kCaps, HASH},
      {"Regex", NewRegex("a").val->caps(), 0},
      {"Chan", NewChan()->caps(), 0},
      {"TypedArray", TypedArray::kCaps, SQB | COL | CNT | LKP | META | FN},
      {"TypedArraySeq", TypedArraySeq::kCaps, SEQ | SQB | COL | CNT | LKP | META},
      {"ExInfo", NewExInfo("m", NIL, nullptr)->caps(), 0},
      {"List", List::kCaps, SEQ | SQB | COL | CNT | LKP | META | HASH},
      {"Cons", NewCons(MakeInt(0), EmptyList)->caps(), SEQ | SQB | COL | CNT | HASH},
      {"LazySeq", LazySeq::kCaps, SEQ | SQB | COL | CNT | LKP | HASH},
      {"PersistentVector", PersistentVector::kCaps, SQB | COL | CNT | ASC | LKP | KEY | META | FN | HASH},
      {"PersistentVectorSeq", PersistentVectorSeq::kCaps, SEQ | COL | CNT | LKP},
      {"ArrayVector", ArrayVector::kCaps, SEQ | SQB | COL | CNT | ASC | LKP | KEY | META | FN | HASH},
      {"ArrayVectorSeq", ArrayVectorSeq::kCaps, SEQ | SQB | COL | CNT | LKP},
      {"PersistentMap", PersistentMap::kCaps, SQB | COL | CNT | ASC | LKP | KEY | META | FN | HASH},
      {"MapEntry", MapEntry::kCaps, SEQ | SQB | COL | CNT | LKP | HASH},
      {"MapSeq", MapSeq::kCaps, SEQ | SQB | COL | CNT},
      {"PersistentSet", PersistentSet::kCaps, SEQ | SQB | COL | CNT | LKP | KEY | META | FN | HASH},
      {"SetSeq", SetSeq::kCaps, SEQ | SQB | COL | CNT},
      {"SortedMapSeq", SortedMapSeq::kCaps, SEQ | CNT},
      {"SortedSetSeq", SortedSetSeq::kCaps, SEQ | CNT},
      {"TransientVector", TransientVector::kCaps, CNT | LKP | KEY | FN},
      {"Range", Range::kCaps, SEQ | SQB | COL | CNT | LKP},
      {"InfiniteRange", InfiniteRange::kCaps, SEQ | SQB},
      {"Iterate", Iterate::kCaps, SEQ | SQB},
      {"Repeat", Repeat::kCaps, SEQ | SQB | CNT},
      {"Reduced", Reduced::kCaps, REF},
      {"Atom", Atom::kCaps, META | HASH | REF},
      {"Delay", Delay(NIL).caps(), REF},
      {"Promise", Promise().caps(), REF},
      {"Volatile", Volatile(NIL).caps(), REF},
      {"Record", Record::kCaps, SQB | COL | CNT | ASC | LKP | KEY | META | FN | HASH | RECV},
      {"Func", MakeFunc(0, false, nullptr)->caps(), FN},
      {"Closure", Closure(nullptr).caps(), FN},
      {"MultiArityFn", MultiArityFn().caps(), FN},
      {"NativeFn", Wrap([](Args) -> Result { return NIL; })->caps(), FN},
      {"Var", Var::kCaps, FN | REF},
      {"Namespace", NewNamespace("n")->caps(), 0},
      {"Type", IntType->caps(), CAP_TYPE},
  };
  // Only CAP_EQUALS is masked out, so a bit that no row names still fails the comparison. For
  // example, a class with HASH and CAP_EQUALS matches a row that wants HASH, but HASH and FN would
  // not.
  for (const Row& r : rows) EXPECT_EQ(r.caps & ~CAP_EQUALS, r.want) << r.kind;
}

TEST(Types, Box) {
  struct Case {
    ValueType* t;
    HostValue h;
    // One string serves both outcomes, so a case that fails where it should succeed shows its
    // error text in the mismatch.
    std::string want;  // printed value, or the error text
  };
  // The host values below point at these objects instead of owning them, so the objects are static
  // and outlive the table.
  static const char text[] = "a/b";
  static const bool kTrue = true;
  // A character in the described form is a plain int32, the code point 0x263A, and the type asked
  // to box it decides that it is a character.
  static const int32_t kSmile = 0x263A;
  static const std::string_view kText = "a/b";
  // Acceptance depends on the host kind and not just on the value: CharType takes ofChar and a
  // described int32 but refuses the int64 65. NilType ignores its input and answers nil even for
  // 5. Text is parsed where the type has a format, so the UUID ending in a capital A prints with a
  // small a, while a/b is refused as a UUID with a parse error and not a type error.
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
      // The same host values in the described form.
      {BooleanType, HostValue::ofPtr(const_cast<bool*>(&kTrue), &hostBoolType), "true"},
      {CharType, HostValue::ofPtr(const_cast<int32_t*>(&kSmile), &hostInt32Type), "\\\u263a"},
      {StringType, HostValue::ofPtr(const_cast<std::string_view*>(&kText), &hostStringType), "\"a/b\""},
      {SymbolType, HostValue::ofPtr(const_cast<std::string_view*>(&kText), &hostStringType), "a/b"},
      // Refusals.
      {CharType, HostValue::ofInt(65), "TypeError: int64 can't be boxed as quenk.lang.Character"},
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
    // An error takes precedence, because val holds no useful result then.
    std::string got = r.err ? r.err->Text() : r.val.String();
    EXPECT_EQ(got, c.want) << c.t->Name();
  }
  Result r = IntType->Box(HostValue::ofString(text, 3));
  // The text alone would not show that the error is a real TypeError, so its fields are checked
  // too; the null check must be fatal because the next lines dereference the pointer.
  auto* te = asTypeError(r.err);
  ASSERT_NE(te, nullptr);
  // The error carries the type that was asked for as a pointer, so callers can inspect it without
  // parsing the message.
  EXPECT_EQ(te->expected, IntType);
  EXPECT_EQ(te->message, "can't be boxed as");
}

TEST(Types, NilVoidAndTruth) {
  EXPECT_EQ(NIL.String(), "nil");
  EXPECT_EQ(VOID.String(), "");
  // Collection calls on nil answer as for an empty collection, with More() giving the empty list
  // and Next() null, so callers need no special case.
  EXPECT_EQ(NIL->Count().asInt(), 0);
  EXPECT_TRUE(NIL->First().isNil());
  EXPECT_EQ(NIL->Next(), nullptr);
  EXPECT_EQ(NIL->More(), EmptyList);
  EXPECT_TRUE(NIL->Dissoc(InternKeyword("a")).isNil());
  // Conj on nil starts a list, so adding 1 gives (1) with a count of 1.
  Value one = NIL->Conj(MakeInt(1));
  EXPECT_EQ(one.String(), "(1)");
  EXPECT_EQ(one->RawCount(), 1);
  // Zero, the empty string, void and the empty list all count as true; the two values refused
  // below are nil and false.
  for (Value v : {MakeInt(0), Value(NewString("")), VOID, Value(EmptyList), TRUE_VALUE})
    EXPECT_TRUE(IsTruthy(v)) << v.String();
  EXPECT_FALSE(IsTruthy(NIL));
  EXPECT_FALSE(IsTruthy(FALSE_VALUE));
}
