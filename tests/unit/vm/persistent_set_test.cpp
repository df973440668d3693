/*
 * Pins down what callers can rely on from the persistent set: its printed order, its shared empty
 * value, lookup, metadata, hashing and use as a key. Sets come from a small local helper or are
 * laid directly over a map. Results are compared by address where the same object must come back,
 * and by printed text where just the contents matter.
 */
#include <gtest/gtest.h>

#include "support/maps_test_util.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/data/types.h"

using namespace qk::vm;
using namespace qk::vm::maptest;

namespace {

// The Args view points into the initializer list, whose array lasts until the end of the calling
// full expression.
PersistentSet* set(std::initializer_list<Value> vs) { return NewPersistentSet(Args(vs.begin(), vs.size())); }

}  // namespace

TEST(PersistentSet, EmptySet) {
  PersistentSet* e = EmptyPersistentSet;
  EXPECT_EQ(printed(e), "#{}");
  EXPECT_TRUE(e->First().isNil());
  EXPECT_EQ(e->Next(), nullptr);
  EXPECT_EQ(e->More(), EmptyList);
  EXPECT_EQ(e->Seq(), EmptyList);
  EXPECT_EQ(e->Hash(), 0u);
  EXPECT_EQ(NewPersistentSet(Args()), EmptyPersistentSet);
  EXPECT_EQ(e->Type(), SetType);
}

TEST(PersistentSet, PrintsInTrieOrderWhateverTheInsertionOrder) {
  EXPECT_EQ(printed(set({I(1), I(2), I(3)})), "#{2 1 3}");
  EXPECT_EQ(printed(set({I(3), I(1), I(2)})), "#{2 1 3}");
  EXPECT_EQ(printed(set({I(3)})->Conj(I(2)).as<PersistentSet>()->Conj(I(1))), "#{2 1 3}");
  Object* s = set({kw("a"), kw("b")})->Seq();
  EXPECT_EQ(printed(Value(s)), "(:b :a)");
  EXPECT_EQ(printed(Value(s->Cons(kw("x")))), "(:x :b :a)");
  EXPECT_EQ(s->Type(), ListType);
  EXPECT_EQ(set({I(1), I(2), I(3)})->Next()->RawCount(), 2);
}

TEST(PersistentSet, UnchangedUpdatesReturnTheSameSet) {
  PersistentSet* s = set({str("a"), I(1)});
  // Both checks compare addresses: adding a present element or removing an absent one has to hand
  // back s itself, not an equal copy.
  EXPECT_EQ(s->Conj(str("a")).asObject(), s);
  EXPECT_EQ(s->Disj(I(2)).asObject(), s);
  Value smaller = s->Disj(str("a"));
  EXPECT_EQ(smaller->RawCount(), 1);
  EXPECT_EQ(s->RawCount(), 2);
}

TEST(PersistentSet, LookupGivesTheProbe) {
  Value stored = str("a");
  PersistentSet* s = set({stored});
  Value probe = str("a");
  Value args[] = {probe};
  Result r = s->Invoke(args);
  // The address shows that a lookup returns the argument it was given, not the equal string stored
  // in the set.
  EXPECT_EQ(r.val.asObject(), probe.asObject());
  EXPECT_EQ(s->ValueAt(probe).asObject(), probe.asObject());
  Value miss[] = {str("b")};
  EXPECT_TRUE(s->Invoke(miss).val.isNil());
  EXPECT_TRUE(s->ValueAtOr(str("b"), I(0)).sameAs(I(0)));
  Value two[] = {probe, probe};
  Result bad = s->Invoke(two);
  ASSERT_NE(bad.err, nullptr);
  EXPECT_EQ(bad.err->Text(), "wrong number of arguments 2");
  EXPECT_TRUE(s->Contains(NIL) == false);
  EXPECT_TRUE(set({NIL})->Contains(NIL));
}

TEST(PersistentSet, MetadataSurvivesUpdates) {
  Value meta = kw("m");
  Value s = set({I(1)})->WithMeta(meta);
  for (Value v : {s->Conj(I(2)), s.as<PersistentSet>()->Disj(I(1)), s->Empty()})
    EXPECT_EQ(v->Meta().asObject(), meta.asObject()) << printed(v);
  // Without metadata, Empty gives the shared empty set; in the loop above it has to carry the
  // metadata along.
  EXPECT_EQ(set({I(1)})->Empty().asObject(), EmptyPersistentSet);
}

TEST(PersistentSet, HashIsTheSumOfElementHashes) {
  PersistentSet* s = set({I(1), kw("a")});
  // The sum does not depend on order, so both insertion orders hash alike; mixFinish is applied
  // once, to the total.
  EXPECT_EQ(s->Hash(), mixFinish(hashValue(I(1)) + hashValue(kw("a"))));
  EXPECT_EQ(s->Hash(), set({kw("a"), I(1)})->Hash());
}

TEST(PersistentSet, ConjOfAPresentElementWithAnotherStoredValue) {
  // A set completed from a transient maps its elements to true: conj of a
  // present element other than true gives a new set with the same elements.
  PersistentSet* fromTransient = new PersistentSet(NewPersistentMap(std::initializer_list<Value>{I(1), TRUE_VALUE}), Value());
  Value again = fromTransient->Conj(I(1));
  EXPECT_NE(again.asObject(), fromTransient);
  EXPECT_EQ(printed(again), "#{1}");
}

TEST(PersistentSet, EqualSetsAreOneKeyWhateverTheArgumentOrder) {
  WithEqualsHook hook;
  PersistentSet* a = set({I(1), I(2)});
  PersistentSet* b = set({I(2)})->Conj(I(1)).as<PersistentSet>();
  EXPECT_TRUE(valueEquiv(a, b));
  EXPECT_TRUE(valueEquiv(b, a));
  EXPECT_FALSE(valueEquiv(a, set({I(1)})));
  // Finding the entry through b takes equal hashes as well as equality.
  PersistentMap* m = EmptyPersistentMap->assoc(a, kw("x"));
  EXPECT_EQ(m->ValueAt(b).asObject(), kw("x").asObject());
  EXPECT_TRUE(set({a})->Contains(b));
}
