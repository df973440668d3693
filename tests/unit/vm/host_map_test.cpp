/*
 * Checks the Map and Set values that wrap a mutable host hash table instead of a persistent
 * structure. The two helpers fill a table directly and wrap it, and the tests then cover boxing,
 * key comparison, updates, walks and metadata through the wrapper. Walk order is not assumed:
 * printed results have at most one table entry, and the larger walk is compared as a multiset.
 */
#include <gtest/gtest.h>

#include <set>

#include "support/maps_test_util.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/host_set.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/data/types.h"

using namespace qk::vm;
using namespace qk::vm::maptest;

namespace {

// Takes keys and values alternating, so the list must have an even length or the last step reads
// past its end. A repeated key keeps the later value.
Map* hostMap(std::initializer_list<Value> kvs) {
  HostTable* t = newHostTable();
  for (auto it = kvs.begin(); it != kvs.end(); it += 2) (*t)[it[0]] = it[1];
  return new Map(t);
}

Set* hostSet(std::initializer_list<Value> vs) {
  HostElemTable* t = newHostElemTable();
  for (Value v : vs) t->insert(v);
  return new Set(t);
}

}  // namespace

TEST(HostMap, BoxWrapsTheTableAndUnboxGivesItBack) {
  HostTable* t = newHostTable();
  (*t)[kw("a")] = I(1);
  Result r = MapType->Box(HostValue::ofPtr(t, &hostTableType));
  ASSERT_EQ(r.err, nullptr);
  ASSERT_TRUE(r.val.is<Map>());
  // The wrapper holds the very table it was given, not a copy, and unboxing returns the same
  // pointer.
  EXPECT_EQ(r.val.as<Map>()->table, t);
  HostValue h = r.val.Unbox();
  EXPECT_EQ(h.ptr, t);
  EXPECT_EQ(r.val.Type(), MapType);
  Result bad = MapType->Box(HostValue::ofInt(3));
  ASSERT_NE(bad.err, nullptr);
  EXPECT_NE(bad.err->Text().find("can't be boxed as"), std::string::npos);
}

TEST(HostMap, KeysCompareByHostIdentity) {
  WithEqualsHook hook;  // even with structural equality installed
  Value m1 = NewPersistentMap(std::initializer_list<Value>{kw("a"), I(1)});
  Value m2 = NewPersistentMap(std::initializer_list<Value>{kw("a"), I(1)});
  // Five pairs stay five entries because Int 1 and Float 1.0 are separate keys.
  Map* m = hostMap({I(1), kw("int"), Value::MakeFloat(1.0), kw("float"), m1, kw("first map"), str("s"), kw("string"),
                    new MapEntry(I(1), I(2)), kw("entry")});
  EXPECT_EQ(m->RawCount(), 5);
  EXPECT_EQ(printed(m->ValueAt(I(1))), ":int");
  EXPECT_EQ(printed(m->ValueAt(Value::MakeFloat(1.0))), ":float");
  EXPECT_TRUE(m->ValueAt(Value::MakeFloat32(1.0)).isNil());  // Float32 is another kind here
  EXPECT_TRUE(m->ValueAt(m2).isNil());  // an equal map, but another object
  EXPECT_EQ(printed(m->ValueAt(m1)), ":first map");
  EXPECT_EQ(printed(m->ValueAt(str("s"))), ":string");
  // Strings and entries are found through a freshly made equal object, while maps are found only
  // through the same object.
  EXPECT_EQ(printed(m->ValueAt(new MapEntry(I(1), I(2)))), ":entry");
  double nan = __builtin_nan("");
  // NaN is unequal to itself, so an entry stored under it cannot be found again.
  Value withNan = m->Assoc(Value::MakeFloat(nan), I(0));
  EXPECT_FALSE(withNan->Contains(Value::MakeFloat(nan)));
}

// Contains reports the nil key, but reading it gives nil, and a call with a default returns that
// default.
TEST(HostMap, NilKey) {
  Map* m = hostMap({NIL, I(1)});
  EXPECT_TRUE(m->Contains(NIL));
  EXPECT_TRUE(m->ValueAt(NIL).isNil());
  Value nd[] = {NIL, kw("d")};
  EXPECT_EQ(printed(m->Invoke(nd).val), ":d");
}

TEST(HostMap, UpdatesCopyTheTable) {
  Map* m = hostMap({kw("a"), I(1)});
  Value a = m->Assoc(kw("b"), I(2));
  EXPECT_EQ(a->RawCount(), 2);
  EXPECT_EQ(m->RawCount(), 1);
  Value d = m->Dissoc(kw("absent"));
  // Removing an absent key still copies the table, so the result is a different object with equal
  // contents.
  EXPECT_NE(d.asObject(), m);
  EXPECT_EQ(printed(d), "{:a 1}");
  EXPECT_EQ(printed(m->Dissoc(kw("a"))), "{}");
  EXPECT_EQ(printed(m->Empty()), "{}");
  EXPECT_EQ(printed(m->Conj(new MapEntry(kw("a"), I(5)))), "{:a 5}");
  // A value that is not an entry, or a map with no entries to add, gives back the receiver itself.
  EXPECT_EQ(m->Conj(I(1)).asObject(), m);
  EXPECT_EQ(m->Conj(EmptyPersistentMap).asObject(), m);
}

TEST(HostMap, FirstAndMoreSplitOneWalk) {
  Map* m = hostMap({I(1), I(10), I(2), I(20), I(3), I(30)});
  // A multiset also catches a key visited twice, which a plain set would hide.
  std::multiset<int64_t> seen;
  seen.insert(m->First()->First().asInt());
  for (Object* s = m->More(); !SeqIsEmpty(s); s = s->Next()) seen.insert(s->First()->First().asInt());
  EXPECT_EQ(seen, (std::multiset<int64_t>{1, 2, 3}));
  EXPECT_EQ(printed(Value(hostMap({kw("a"), I(1)})->Cons(I(0)))), "(0 [:a 1])");
  // At the end of a walk Next gives null, whereas More gives the empty list.
  EXPECT_EQ(hostMap({kw("a"), I(1)})->Next(), nullptr);
  EXPECT_EQ(hostMap({})->More(), EmptyList);
  EXPECT_TRUE(hostMap({})->First().isNil());
  EXPECT_EQ(printed(hostMap({kw("a"), I(1)})), "{:a 1}");
  Value none[] = {I(1), I(2), I(3)};
  EXPECT_EQ(hostMap({})->Invoke(none).err->Text(), "wrong number of arguments 3");
}

TEST(HostSet, Operations) {
  Set* s = hostSet({I(1), I(2)});
  // The elements are given in opposite orders, so equal hashes show that order has no influence
  // and that both set kinds agree.
  EXPECT_EQ(s->Hash(), NewPersistentSet(std::initializer_list<Value>{I(2), I(1)})->Hash());
  EXPECT_EQ(s->Type(), SetType);
  Value c = s->Conj(I(2));
  EXPECT_NE(c.asObject(), s);  // a new table even when present
  EXPECT_EQ(c->RawCount(), 2);
  EXPECT_EQ(printed(s->Disj(I(1))), "#{2}");
  EXPECT_EQ(printed(hostSet({})), "#{}");
  EXPECT_EQ(printed(hostSet({kw("a")})), "#{:a}");
  Value one[] = {I(1)}, three[] = {I(3)}, two[] = {I(1), I(2)};
  EXPECT_EQ(s->Invoke(one).val.asInt(), 1);
  EXPECT_TRUE(s->Invoke(three).val.isNil());
  EXPECT_EQ(s->Invoke(two).err->Text(), "wrong number of arguments 2");
  EXPECT_TRUE(s->Meta().isNil());
}

TEST(HostSet, MetadataKeptByConjOnly) {
  Value meta = kw("m");
  Value w = hostSet({I(1)})->WithMeta(meta);
  ASSERT_TRUE(w.is<SetWithMeta>());
  Value c = w->Conj(I(2));
  EXPECT_TRUE(c.is<SetWithMeta>());
  EXPECT_EQ(c->Meta().asObject(), meta.asObject());
  // Disj returns a plain Set, so the metadata wrapper is lost along with the element.
  Value d = w.as<SetWithMeta>()->Disj(I(1));
  EXPECT_TRUE(d.is<Set>());
  EXPECT_TRUE(d->Meta().isNil());
  EXPECT_TRUE(w->Empty()->Meta().isNil());
  EXPECT_EQ(w->WithMeta(kw("n"))->Meta().asObject(), kw("n").asObject());
}

TEST(HostSet, BoxRefusesEverything) {
  Result r = SetType->Box(HostValue::ofInt(1));
  ASSERT_NE(r.err, nullptr);
  EXPECT_TRUE(r.val.isNil());
}

TEST(HostMap, ConjTakesArrayVectorPairsOnly) {
  Map* m = hostMap({});
  Value two[] = {kw("k"), kw("v")}, three[] = {I(1), I(2), I(3)};
  EXPECT_EQ(printed(m->Conj(NewArrayVector(two))), "{:k :v}");
  // The same two elements in a persistent vector are not taken as a pair, and neither is an array
  // vector of three; both leave the map as it was.
  EXPECT_EQ(m->Conj(NewPersistentVector(two)).asObject(), m);
  EXPECT_EQ(m->Conj(NewArrayVector(three)).asObject(), m);
}
