// Records: field slots, extra entries, map behaviour, equality and hashing.
#include <gtest/gtest.h>

#include "support/gc_fixture.h"

#include "vm/data/coll/array_vector.h"
#include "vm/host/boxed.h"
#include "vm/engine/dtype.h"
#include "vm/engine/multi_fn.h"
#include "vm/engine/protocol.h"
#include "vm/data/hash.h"
#include "vm/data/coll/map_entry.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/engine/record.h"
#include "vm/data/string.h"

namespace qk::vm {
namespace {

Value kw(const char* s) { return InternKeyword(s); }

// Keys and values alternate in the list: key, value, key, value.
Value mapOf(std::initializer_list<Value> kvs) { return NewArrayMap(Args(kvs.begin(), kvs.size())); }

// The order of the members matters, since they are initialised as declared: point is built from
// fields, and r from point. GoogleTest makes a new fixture for each test, so r starts out the same
// every time.
struct RecordFixture : qk::testing::GcFixture {
  Value fields[2] = {kw("x"), kw("y")};
  RecordType* point = NewRecordType("user.Point", fields);
  // x 1, y nil (so absent), extra :z 3
  Record* r = NewRecord(point, mapOf({kw("x"), MakeInt(1), kw("y"), NIL, kw("z"), MakeInt(3)}));
};

TEST_F(RecordFixture, NilFieldsAreAbsent) {
  // x and z count; y was given as nil and its slot stays unfilled. Printing still shows the slot
  // as nil, so the text alone does not tell an absent field from one holding nil.
  EXPECT_EQ(r->RawCount(), 2);
  EXPECT_FALSE(r->Contains(kw("y")));
  EXPECT_TRUE(r->Contains(kw("z")));
  EXPECT_EQ(r->ValueAtOr(kw("y"), MakeInt(0)).asInt(), 0);
  EXPECT_EQ(r->ValueAt(kw("x")).asInt(), 1);
  EXPECT_EQ(Value(r).String(), "#user.Point{:x 1, :y nil, :z 3}");
}

TEST_F(RecordFixture, AssocFillsASlotEvenWithNil) {
  // Building a record from a map skips a nil field, but Assoc stores the nil. y becomes present,
  // the count goes from 2 to 3, and the record no longer equals r.
  Record* filled = r->Assoc(kw("y"), NIL).as<Record>();
  EXPECT_TRUE(filled->Contains(kw("y")));
  EXPECT_EQ(filled->RawCount(), 3);
  EXPECT_FALSE(valueEquiv(filled, r));
  EXPECT_FALSE(r->Contains(kw("y")));  // the original is unchanged

  // w is not a declared field, so it joins the extra entries and the record keeps its type.
  Record* more = r->Assoc(kw("w"), MakeInt(9)).as<Record>();
  EXPECT_EQ(more->GetRecordType(), point);
  EXPECT_EQ(Value(more).String(), "#user.Point{:x 1, :y nil, :z 3, :w 9}");
}

TEST_F(RecordFixture, DissocOfAFieldLeavesTheRecordType) {
  // Without one of its fields the value can't remain a record, so a plain map comes back. It holds
  // y and z: the unfilled slot turns into a real entry.
  Value m = r->Dissoc(kw("x"));
  ASSERT_TRUE(m.is<PersistentMap>());
  EXPECT_EQ(m.as<PersistentMap>()->count, 2);
  EXPECT_TRUE(m->Contains(kw("y")));  // an explicit nil now
  EXPECT_TRUE(m->ValueAt(kw("y")).isNil());
  EXPECT_EQ(m->ValueAt(kw("z")).asInt(), 3);

  // Removing an extra entry keeps the record, and the extra part becomes an empty map, not nil.
  Value stays = r->Dissoc(kw("z"));
  ASSERT_TRUE(stays.is<Record>());
  EXPECT_EQ(stays.as<Record>()->Extra().as<PersistentMap>()->count, 0);
  EXPECT_EQ(stays.String(), "#user.Point{:x 1, :y nil}");
}

TEST_F(RecordFixture, ConjTakesOnlyTwoElementVectors) {
  Value pair[] = {kw("y"), MakeInt(2)};
  EXPECT_EQ(r->Conj(NewArrayVector(pair)).as<Record>()->ValueAt(kw("y")).asInt(), 2);
  Value triple[] = {kw("y"), MakeInt(2), MakeInt(3)};
  // Any other shape tried here is ignored without an error and gives r itself. That includes a map
  // entry, although it is a key with a value, and a whole map, which is not merged.
  EXPECT_EQ(r->Conj(NewArrayVector(triple)).asObject(), r);
  Value entry = mapOf({kw("y"), MakeInt(2)}).as<PersistentMap>()->Seq()->First();
  ASSERT_TRUE(entry.is<MapEntry>());
  EXPECT_EQ(r->Conj(entry).asObject(), r);
  EXPECT_EQ(r->Conj(mapOf({kw("y"), MakeInt(2)})).asObject(), r);
}

TEST_F(RecordFixture, SeqAndEmpty) {
  // The sequence leaves out the unfilled y, in line with the count and unlike the printed form.
  EXPECT_EQ(Value(r->Seq()).String(), "([:x 1] [:z 3])");
  // Empty keeps the record type and clears the slots as well as the extra entries.
  Record* e = r->Empty().as<Record>();
  EXPECT_EQ(e->RawCount(), 0);
  EXPECT_EQ(e->Seq(), EmptyList);
  EXPECT_EQ(Value(e).String(), "#user.Point{:x nil, :y nil}");
  RecordType* bare = NewRecordType("user.Bare", {});
  EXPECT_EQ(Value(NewRecord(bare, EmptyPersistentMap)).String(), "#user.Bare{}");
}

TEST_F(RecordFixture, EqualityAndHashFollowTypeSlotsAndExtra) {
  Record* same = NewRecord(point, mapOf({kw("z"), MakeInt(3), kw("x"), MakeInt(1)}));
  EXPECT_TRUE(valueEquiv(r, same));
  EXPECT_EQ(r->Hash(), same->Hash());

  // The twin has the same name, fields and contents, yet its records differ from r: the type
  // object decides, not its name.
  RecordType* twin = NewRecordType("user.Point", fields);
  Record* other = NewRecord(twin, mapOf({kw("x"), MakeInt(1), kw("z"), MakeInt(3)}));
  EXPECT_FALSE(valueEquiv(r, other));
  EXPECT_FALSE(valueEquiv(r, r->Assoc(kw("z"), MakeInt(4))));

  // A record and a plain map with the same entries hash differently.
  Value plain = mapOf({kw("x"), MakeInt(1), kw("z"), MakeInt(3)});
  EXPECT_NE(r->Hash(), hashValue(plain));
  EXPECT_FALSE(valueEquiv(r, plain));
}

TEST_F(RecordFixture, MetaSurvivesOnlyWithMeta) {
  Record* m = r->WithMeta(mapOf({kw("doc"), TRUE_VALUE})).as<Record>();
  EXPECT_EQ(m->Meta().String(), "{:doc true}");
  EXPECT_TRUE(valueEquiv(m, r));
  // Assoc on a record drops the metadata that WithMeta attached.
  EXPECT_TRUE(m->Assoc(kw("x"), MakeInt(2))->Meta().isNil());
  EXPECT_TRUE(r->Meta().isNil());
}

TEST_F(RecordFixture, CallsAndMethods) {
  Value one[] = {kw("x")};
  EXPECT_EQ(r->Invoke(one).val.asInt(), 1);
  Value two[] = {kw("w"), MakeInt(9)};
  // The second argument is the default, returned because w is absent.
  EXPECT_EQ(r->Invoke(two).val.asInt(), 9);
  EXPECT_EQ(r->Invoke({}).err->Text(), "wrong number of arguments 0");
  Value three[] = {kw("x"), NIL, NIL};
  EXPECT_EQ(r->Invoke(three).err->Text(), "wrong number of arguments 3");

  // Calling a method without arguments reads the field of that name. An unfilled field counts as
  // missing, so y gives the same error as the undeclared w.
  EXPECT_EQ(r->InvokeMethod(NewSymbol("x"), {}).val.asInt(), 1);
  EXPECT_EQ(r->InvokeMethod(NewSymbol("w"), {}).err->Text(), "no method w on record user.Point");
  EXPECT_EQ(r->InvokeMethod(NewSymbol("y"), {}).err->Text(), "no method y on record user.Point");
}

TEST_F(RecordFixture, TypeObject) {
  EXPECT_EQ(Value(r).Type(), point);
  EXPECT_EQ(Value(point).Type(), TypeType);
  EXPECT_EQ(Value(point).String(), "user.Point");
  EXPECT_EQ(point->Fields().size(), 2u);
  Result boxed = point->Box(HostValue::ofInt(1));
  ASSERT_FALSE(boxed.ok());
  EXPECT_NE(boxed.err->Text().find("can't be boxed as user.Point"), std::string::npos);
  // A repeated field name maps to its last slot.
  Value dup[] = {kw("a"), kw("a")};
  // Slots count from 0, so the second of the two equal names has index 1.
  EXPECT_EQ(NewRecordType("user.Dup", dup)->FieldIndex(kw("a")), 1);
  EXPECT_EQ(r->Unbox().obj, static_cast<Object*>(r));
}

// Which interfaces the user-defined and dispatch kinds implement.
TEST(UserTypes, CapabilityTable) {
  Value fields[] = {NewSymbol("x")};
  DType* d = NewDType("D", fields);
  Protocol* p = NewProtocol("P", {});
  // Gives the Boxed row an address to wrap, and lives until the table has been checked.
  int64_t n = 0;
  struct Row {
    const char* kind;
    uint32_t caps;
    uint32_t want;
  } rows[] = {
      {"DTypeInstance", NewDTypeInstance(d, {})->caps(), CAP_RECEIVER | CAP_HASHABLE},
      {"Boxed", NewBoxed(HostValue::ofPtr(&n, &hostInt8Type))->caps(), CAP_RECEIVER | CAP_LOOKUP},
      {"Protocol", p->caps(), 0},
      {"ProtocolFn", NewProtocolFn(p, NewSymbol("m"))->caps(), CAP_FN},
      {"MultiFn", NewMultiFn("m", NIL, NIL)->caps(), CAP_FN},
      {"RecordType", NewRecordType("R", {})->caps(), CAP_TYPE},
      {"DType", d->caps(), CAP_TYPE},
      {"BoxedType", valueType(&hostInt8Type)->caps(), CAP_TYPE},
  };
  // CAP_EQUALS is masked out, so a kind may have it or not without changing the expected column.
  for (const Row& r : rows) EXPECT_EQ(r.caps & ~CAP_EQUALS, r.want) << r.kind;
}

}  // namespace
}  // namespace qk::vm
