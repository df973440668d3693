/*
 * Exercises the persistent map in its two forms, one that walks in insertion order and one that
 * walks in trie order, together with its entries and sequences. arrayMap and hashMap build the two
 * forms from flat lists of alternating keys and values. Updates return a map and leave the
 * receiver as it was, so tests chain calls and use pointer equality to show when no new map was
 * made. Much of the rest compares printed text, which exposes the walking order. The closing tests
 * put entries and maps beside the two kinds of vector.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/maps_test_util.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/types.h"

using namespace qk::vm;
using namespace qk::vm::maptest;

namespace {

// The list's array lives until the end of the caller's full expression, so the pointer stays valid
// during the constructor call.
PersistentMap* arrayMap(std::initializer_list<Value> kvs) { return NewArrayMap(Args(kvs.begin(), kvs.size())); }
PersistentMap* hashMap(std::initializer_list<Value> kvs) { return NewPersistentMap(Args(kvs.begin(), kvs.size())); }

}  // namespace

TEST(PersistentMap, OrderedMapKeepsInsertionOrder) {
  PersistentMap* m = arrayMap({kw("b"), I(1), kw("a"), I(2)});
  EXPECT_EQ(printed(m), "{:b 1 :a 2}");
  m = m->assoc(kw("c"), I(3));
  EXPECT_EQ(printed(m), "{:b 1 :a 2 :c 3}");
  // Giving a present key a new value keeps its place in the order.
  m = m->assoc(kw("b"), I(9));
  EXPECT_EQ(printed(m), "{:b 9 :a 2 :c 3}");
  // Removal gives up the place, so the same key added again goes to the end.
  m = m->dissoc(kw("b"))->assoc(kw("b"), I(1));
  EXPECT_EQ(printed(m), "{:a 2 :c 3 :b 1}");
  EXPECT_EQ(m->count, 3);
  EXPECT_EQ(printed(Value(m->Seq())), "([:a 2] [:c 3] [:b 1])");

  // A repeated key in the list counts once and takes the later value.
  PersistentMap* dup = arrayMap({kw("a"), I(1), kw("a"), I(2)});
  EXPECT_EQ(dup->count, 1);
  EXPECT_EQ(printed(dup), "{:a 2}");
}

TEST(PersistentMap, UnorderedMapWalksInTrieOrder) {
  // Hashes of :a :b :c :d order them :b :a :c :d in the trie.
  EXPECT_EQ(printed(hashMap({kw("a"), I(1), kw("b"), I(2), kw("c"), I(3), kw("d"), I(4)})), "{:b 2 :a 1 :c 3 :d 4}");
  // The same pairs in reverse give the same text, since the walk follows the key hashes and not
  // insertion. A change to how keys hash changes these expected strings.
  EXPECT_EQ(printed(hashMap({kw("d"), I(4), kw("c"), I(3), kw("b"), I(2), kw("a"), I(1)})), "{:b 2 :a 1 :c 3 :d 4}");
  EXPECT_EQ(printed(hashMap({I(1), kw("x"), I(2), kw("y"), I(3), kw("z")})), "{2 :y 1 :x 3 :z}");
  EXPECT_EQ(printed(EmptyPersistentMap), "{}");
}

TEST(PersistentMap, UpdatesThatChangeNothingReturnTheSameMap) {
  Value key = str("k");
  for (PersistentMap* m : {hashMap({key, I(1)}), arrayMap({key, I(1), kw("z"), I(0)})}) {
    // Putting in the value that is already there returns the receiver itself, which lets callers
    // detect "no change" by pointer.
    EXPECT_EQ(m->assoc(str("k"), I(1)), m);
    EXPECT_EQ(m->dissoc(kw("absent")), m);
    PersistentMap* n = m->assoc(str("k"), I(2));
    ASSERT_NE(n, m);
    EXPECT_EQ(n->count, m->count);
    n->forEachEntry([&](Value k, Value) {
      if (k.is<String>()) {
        // When the value is replaced, the key object stored first stays in the map, not the equal
        // one passed to assoc. The :z entry of the ordered map is passed over.
        EXPECT_EQ(k.asObject(), key.asObject());
      }
    });
    EXPECT_EQ(printed(m->ValueAt(str("k"))), "1");  // the old map is untouched
  }
  // A default Value() means no key and is ignored, unlike nil, which can be stored as a key.
  EXPECT_EQ(EmptyPersistentMap->assoc(Value(), I(1)), EmptyPersistentMap);  // no key at all
}

TEST(PersistentMap, ConstructorsIgnoreOddLists) {
  Value three[] = {kw("a"), I(1), kw("b")};
  // A list without a value for its last key is dropped whole: the complete pair :a 1 does not
  // survive either.
  EXPECT_EQ(NewPersistentMap(three), EmptyPersistentMap);
  EXPECT_EQ(NewArrayMap(three), EmptyPersistentMap);
  EXPECT_EQ(NewMap(Args()).asObject(), EmptyPersistentMap);
  // A later equal key replaces the value and keeps the first key object.
  Value k1 = str("k");
  PersistentMap* m = hashMap({k1, I(1), str("k"), I(2)});
  EXPECT_EQ(m->count, 1);
  m->forEachEntry([&](Value k, Value v) {
    EXPECT_EQ(k.asObject(), k1.asObject());
    EXPECT_EQ(v.asInt(), 2);
  });
}

TEST(PersistentMap, EmptyingAndMetadata) {
  Value meta = hashMap({kw("m"), TRUE_VALUE});
  auto* m = static_cast<PersistentMap*>(arrayMap({kw("a"), I(1)})->WithMeta(meta).asObject());
  // Removing the last key keeps both the metadata and the ordered flag, so the keys added below
  // walk in insertion order again.
  PersistentMap* e = m->dissoc(kw("a"));
  EXPECT_EQ(e->count, 0);
  EXPECT_TRUE(e->ordered);
  EXPECT_EQ(e->Meta().asObject(), meta.asObject());
  EXPECT_EQ(printed(e->assoc(kw("z"), I(1))->assoc(kw("y"), I(2))), "{:z 1 :y 2}");

  auto* emptied = static_cast<PersistentMap*>(m->Empty().asObject());
  // Empty() keeps the metadata but not the ordering. Without metadata it returns the shared empty
  // map.
  EXPECT_FALSE(emptied->ordered);
  EXPECT_EQ(emptied->Meta().asObject(), meta.asObject());
  EXPECT_EQ(arrayMap({kw("a"), I(1)})->Empty().asObject(), EmptyPersistentMap);
}

TEST(PersistentMap, OrderedAndUnorderedCompareAndHashAlike) {
  PersistentMap* o = arrayMap({kw("b"), I(1), kw("a"), I(2)});
  PersistentMap* u = hashMap({kw("a"), I(2), kw("b"), I(1)});
  EXPECT_TRUE(o->Equals(u));
  EXPECT_TRUE(u->Equals(o));
  // Entry hashes are added up, and a sum does not depend on the walk, so both forms reach the same
  // result. Maps that are equal must hash alike.
  EXPECT_EQ(o->Hash(), u->Hash());
  EXPECT_FALSE(o->Equals(hashMap({kw("a"), I(2), kw("b"), I(3)})));
  EXPECT_FALSE(o->Equals(hashMap({kw("a"), I(2)})));
  EXPECT_TRUE(EmptyPersistentMap->Equals(arrayMap({kw("a"), I(1)})->dissoc(kw("a"))));
  EXPECT_EQ(EmptyPersistentMap->Hash(), 0u);
  // Entry hashes: mixFinish of the sum of key hash XOR value hash.
  EXPECT_EQ(hashMap({I(1), I(2)})->Hash(), mixFinish(hashValue(I(1)) ^ hashValue(I(2))));
}

TEST(PersistentMap, LookupAndInvoke) {
  PersistentMap* m = hashMap({kw("a"), I(1), NIL, I(2)});
  EXPECT_EQ(m->ValueAt(NIL).asInt(), 2);  // nil is an ordinary key
  EXPECT_TRUE(m->Contains(kw("a")));
  EXPECT_FALSE(m->Contains(kw("b")));
  // An absent key reads as nil, so only Contains tells it from a key stored with nil.
  EXPECT_TRUE(m->ValueAt(kw("b")).isNil());
  Value k[] = {kw("a")}, kd[] = {kw("b"), I(7)}, three[] = {I(1), I(2), I(3)};
  EXPECT_EQ(m->Invoke(k).val.asInt(), 1);
  // The second argument is the default for an absent key: :b is missing, so 7 comes back.
  EXPECT_EQ(m->Invoke(kd).val.asInt(), 7);
  // Called with anything but one or two arguments here, the map returns an error carrying the
  // count, with nil as the value.
  for (Args bad : {Args(), Args(three)}) {
    Result r = m->Invoke(bad);
    ASSERT_NE(r.err, nullptr);
    EXPECT_EQ(r.err->Text(), "wrong number of arguments " + std::to_string(bad.size()));
    EXPECT_TRUE(r.val.isNil());
  }
  EXPECT_EQ(m->Arity(), -1);
  EXPECT_EQ(m->Type(), MapType);
}

TEST(PersistentMap, ConjMergesMapsAndIgnoresWhatItCannotUse) {
  PersistentMap* m = hashMap({kw("a"), I(1)});
  PersistentMap* other = arrayMap({kw("c"), I(3), kw("b"), I(2)});
  Value merged = m->Conj(other);
  EXPECT_TRUE(merged.as<PersistentMap>()->Equals(hashMap({kw("a"), I(1), kw("b"), I(2), kw("c"), I(3)})));
  // Onto an ordered map, in the other map's own order.
  EXPECT_EQ(printed(arrayMap({kw("a"), I(1)})->Conj(other)), "{:a 1 :c 3 :b 2}");
  // The count is 2, the entry in m plus :z, which also shows that the merge above left m alone.
  EXPECT_EQ(m->Conj(new MapEntry(kw("z"), I(26))).as<PersistentMap>()->count, 2);
  // Nil, a number and an empty map add nothing, and the receiver itself comes back without an
  // error.
  EXPECT_EQ(m->Conj(NIL).asObject(), m);
  EXPECT_EQ(m->Conj(I(5)).asObject(), m);
  EXPECT_EQ(m->Conj(EmptyPersistentMap).asObject(), m);
}

TEST(PersistentMap, OrderedDissocRemovesExactlyTheStoredKey) {
  // 0.0 and -0.0 are equivalent keys with different hashes, so one map can
  // hold both; removing one must leave the other in the walk.
  Value pz = Value::MakeFloat(0.0), nz = Value::MakeFloat(-0.0);
  PersistentMap* m = EmptyPersistentMap;
  m = arrayMap({kw("a"), I(0)})->assoc(pz, I(1))->assoc(nz, I(2));
  ASSERT_EQ(m->count, 3);
  PersistentMap* d = m->dissoc(nz);
  EXPECT_EQ(d->count, 2);
  EXPECT_EQ(printed(d), "{:a 0 0.0 1}");
  // The order is tracked beside the lookup, so entries() has to shrink together with count.
  EXPECT_EQ(d->entries().size, 2);

  // Removal and re-insertion in the middle of a long order leaves every key
  // exactly once, in order.
  GcVector<Value> kvs;
  for (int i = 0; i < 2000; i++) {
    kvs.push_back(I(i));
    kvs.push_back(I(-i));
  }
  PersistentMap* big = NewArrayMap(Args(kvs.data(), kvs.size()));
  // Of 2000 entries three go and one returns, leaving 1998. The walk must be 1 to 999, 1001 to
  // 1998, then 1000 at the end.
  big = big->dissoc(I(1000))->dissoc(I(1999))->dissoc(I(0))->assoc(I(1000), NIL);
  ValueArray es = big->entries();
  ASSERT_EQ(es.size, 1998);
  ASSERT_EQ(big->count, 1998);
  int64_t want = 1;
  for (int64_t i = 0; i < es.size - 1; i++, want++) {
    // Key 1000 moved to the end, so the expected sequence steps from 999 to 1001.
    if (want == 1000) want++;
    EXPECT_EQ(es.data[i]->First().asInt(), want) << i;
  }
  EXPECT_EQ(es.data[es.size - 1]->First().asInt(), 1000);
}

TEST(PersistentMap, SeqsOfEntries) {
  PersistentMap* m = hashMap({kw("a"), I(1)});
  Object* s = m->Seq();
  EXPECT_EQ(printed(Value(s)), "([:a 1])");
  // At the end Next() gives null while More() gives the empty list, so a loop can stop on null and
  // other callers always get a list.
  EXPECT_EQ(s->Next(), nullptr);
  EXPECT_EQ(s->More(), EmptyList);
  EXPECT_EQ(printed(Value(s->Cons(kw("x")))), "(:x [:a 1])");
  EXPECT_EQ(s->Type(), ListType);
  EXPECT_EQ(s->RawCount(), 1);
  EXPECT_EQ(EmptyPersistentMap->Seq(), EmptyList);

  PersistentMap* three = hashMap({I(1), I(1), I(2), I(2), I(3), I(3)});
  // The trie order of these keys is 2, 1, 3, so Next() drops [2 2].
  Object* t = three->Seq()->Next();
  EXPECT_EQ(t->RawCount(), 2);
  EXPECT_EQ(printed(Value(t)), "([1 1] [3 3])");
}

TEST(MapEntry, BehavesAsAPair) {
  auto* e = new MapEntry(kw("a"), I(1));
  EXPECT_EQ(printed(e), "[:a 1]");
  EXPECT_EQ(e->RawCount(), 2);
  EXPECT_EQ(e->Type(), ArrayVectorType);
  EXPECT_EQ(e->First().asObject(), kw("a").asObject());
  EXPECT_EQ(printed(Value(e->Next())), "(1)");
  EXPECT_EQ(printed(Value(e->More())), "(1)");
  struct Case {
    Value key, want;
  };
  // Index 0 is the key and 1 the value. Other indexes, negative ones and keys that are not
  // integers give nil, or the caller's default through ValueAtOr.
  const Case cases[] = {{I(0), kw("a")}, {I(1), I(1)}, {I(2), NIL}, {I(-1), NIL}, {kw("a"), NIL}};
  for (const auto& c : cases) EXPECT_TRUE(e->ValueAt(c.key).sameAs(c.want)) << printed(c.key);
  EXPECT_TRUE(e->ValueAtOr(I(2), I(9)).sameAs(I(9)));
  // The hash of the vector [:a 1].
  EXPECT_EQ(e->Hash(), mixFinish(31 * (31 + hashValue(kw("a"))) + hashValue(I(1))));

  KV kv = MapEntryKV(e);
  EXPECT_TRUE(kv.ok);
  EXPECT_FALSE(MapEntryKV(I(1)).ok);
  EXPECT_FALSE(MapEntryKV(EmptyList).ok);
}

TEST(PersistentMapType, BoxAcceptsOnlyPersistentMaps) {
  PersistentMap* m = hashMap({kw("a"), I(1)});
  Result r = PersistentMapType->Box(HostValue::ofObject(m));
  EXPECT_EQ(r.err, nullptr);
  // Boxing hands back the same map object, not a copy.
  EXPECT_EQ(r.val.asObject(), m);
  Result bad = PersistentMapType->Box(HostValue::ofInt(1));
  ASSERT_NE(bad.err, nullptr);
  EXPECT_NE(bad.err->Text().find("can't be boxed as"), std::string::npos);
  EXPECT_EQ(PersistentMapType->Name(), "quenk.lang.PersistentHashMap");
}

TEST(PersistentMap, NilAssocGivesAOneEntryMap) {
  // Nil acts as an empty map here, so assoc works without a map to start from.
  Value m = NIL->Assoc(kw("a"), I(1));
  ASSERT_TRUE(m.is<PersistentMap>());
  EXPECT_EQ(printed(m), "{:a 1}");
}

// ---- With vectors ----

namespace {

Value vec(std::initializer_list<Value> vs) { return NewArrayVector(Args(vs.begin(), vs.size())); }
Value trieVec(std::initializer_list<Value> vs) { return NewPersistentVector(Args(vs.begin(), vs.size())); }

}  // namespace

TEST(MapEntry, IsTheVectorOfItsKeyAndValue) {
  WithEqualsHook hook;
  auto* e = new MapEntry(kw("a"), I(1));
  EXPECT_TRUE(e->Equals(vec({kw("a"), I(1)})));
  EXPECT_TRUE(valueEquiv(vec({kw("a"), I(1)}), e));
  EXPECT_TRUE(e->Equals(trieVec({kw("a"), I(1)})));
  EXPECT_FALSE(e->Equals(vec({kw("a"), I(2)})));
  // An entry equals the vector of its key and value, so it must hash like it or the two would miss
  // each other as map keys.
  EXPECT_EQ(e->Hash(), hashValue(vec({kw("a"), I(1)})));
  // Adding to an entry gives a plain vector of three, since an entry holds exactly two values.
  EXPECT_EQ(printed(e->Conj(kw("x"))), "[:a 1 :x]");
  EXPECT_EQ(printed(e->Empty()), "[]");
  EXPECT_EQ(printed(Value(e->Seq())), "(:a 1)");
  EXPECT_EQ(printed(Value(e->Cons(kw("z")))), "(:z :a 1)");
  EXPECT_TRUE(MapEntryKV(vec({I(1), I(2)})).ok);
  // A trie vector is refused even with two elements. Conj on a map is wider and takes it, as the
  // next test shows.
  EXPECT_FALSE(MapEntryKV(trieVec({I(1), I(2)})).ok);
  EXPECT_FALSE(MapEntryKV(vec({I(1), I(2), I(3)})).ok);
}

TEST(PersistentMap, ConjOfVectors) {
  PersistentMap* m = NewPersistentMap(std::initializer_list<Value>{kw("a"), I(1)});
  EXPECT_EQ(m->Conj(vec({kw("b"), I(2)}))->RawCount(), 2);
  EXPECT_EQ(m->Conj(trieVec({kw("b"), I(2)}))->RawCount(), 2);  // any counted lookup of two
  // A vector that does not have two elements is ignored, and the same map comes back.
  EXPECT_EQ(m->Conj(vec({I(1), I(2), I(3)})).asObject(), m);
  EXPECT_EQ(m->Conj(vec({})).asObject(), m);
}
