/*
 * Checks transient maps and sets, which take updates in place and are then turned into persistent
 * collections. A transient starts from a persistent source that must stay unchanged, and each
 * accepted update returns an ok Result. Persistent ends the update phase: later updates, and a
 * second Persistent, return an error, while reads keep working. Other tests compare allocation
 * totals around a loop, or compare a transient build entry by entry with the same map built by
 * repeated assoc.
 */
#include <gtest/gtest.h>

#include "support/maps_test_util.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/host_map.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/coll/sorted_map.h"
#include "vm/data/coll/transient_set.h"
#include "vm/data/types.h"

using namespace qk::vm;
using namespace qk::vm::maptest;

namespace {

const char* const kUsedAfter = "transient used after persistent! call";

std::string errText(const Result& r) { return r.err ? r.err->Text() : "no error"; }

// This is the collector's running total of allocated bytes, which a collection does not lower, so
// two equal readings mean that nothing was allocated from it in between.
size_t allocatedBytes() { return GC_get_total_bytes(); }

}  // namespace

TEST(TransientMap, LeavesTheSourceMapAlone) {
  PersistentMap* src = NewArrayMap(std::initializer_list<Value>{kw("b"), I(1), kw("a"), I(2)});
  std::string before = printed(src);
  TransientMap* t = NewTransientMap(src);
  for (int i = 0; i < 100; i++) ASSERT_TRUE(t->TransientAssoc(I(i), I(i)).ok());
  ASSERT_TRUE(t->TransientAssoc(kw("b"), I(9)).ok());
  ASSERT_TRUE(t->TransientDissoc(kw("a")).ok());
  // The source has 2 keys; 100 new Ints make 102, replacing :b adds none, and removing :a leaves
  // 101.
  EXPECT_EQ(t->RawCount(), 101);
  EXPECT_EQ(printed(src), before);
  EXPECT_EQ(src->count, 2);

  Result r = t->Persistent();
  ASSERT_TRUE(r.ok());
  auto* m = r.val.as<PersistentMap>();
  EXPECT_FALSE(m->ordered);
  EXPECT_TRUE(m->Meta().isNil());
  EXPECT_EQ(m->count, 101);
  EXPECT_EQ(m->ValueAt(kw("b")).asInt(), 9);
  EXPECT_FALSE(m->Contains(kw("a")));
  EXPECT_EQ(m->Hash(), m->WithMeta(NIL)->Hash());
}

TEST(TransientMap, APersistentArrayMapWalksInTrieOrderAfterwards) {
  PersistentMap* src = NewArrayMap(std::initializer_list<Value>{kw("d"), I(4), kw("c"), I(3), kw("b"), I(2), kw("a"), I(1)});
  Value out = NewTransientMap(src)->Persistent().val;
  // The keys went in as d, c, b, a, and no update took place, yet the result has left insertion
  // order. The expected text follows the keyword hashes, so it changes if they do.
  EXPECT_EQ(printed(out), "{:b 2 :a 1 :c 3 :d 4}");
}

TEST(TransientMap, RefusesUpdatesAfterPersistent) {
  TransientMap* t = NewTransientMap(EmptyPersistentMap);
  ASSERT_TRUE(t->TransientAssoc(kw("a"), I(1)).ok());
  ASSERT_TRUE(t->TransientAssoc(kw("b"), I(2)).ok());
  ASSERT_TRUE(t->Persistent().ok());
  // The braced list is evaluated in full before the loop starts, so all four calls run on the
  // frozen map. Even conj of nil is refused here, although on a live transient it is accepted and
  // adds nothing.
  for (const Result& r : {t->Persistent(), t->TransientAssoc(kw("c"), I(3)), t->TransientDissoc(kw("a")),
                          t->TransientConj(NIL)}) {
    EXPECT_EQ(errText(r), kUsedAfter);
    EXPECT_TRUE(r.val.isNil());
  }
  EXPECT_EQ(t->RawCount(), 2);
  EXPECT_EQ(t->ValueAt(kw("a")).asInt(), 1);
  EXPECT_TRUE(t->Contains(kw("b")));
  EXPECT_EQ(printed(t), "<transient-map count=2>");
}

TEST(TransientMap, Conj) {
  TransientMap* t = NewTransientMap(EmptyPersistentMap);
  HostTable* table = newHostTable();
  (*table)[I(5)] = I(5);
  // The sources add 0, 1, 1, 2 and 1 entries with distinct keys, which gives the count of 5
  // checked after the loop.
  for (Value v : {Value(NIL), Value(new MapEntry(I(1), I(1))),
                  Value(NewPersistentMap(std::initializer_list<Value>{I(2), I(2)})),
                  Value(NewSortedMap({}, std::initializer_list<Value>{I(3), I(3), I(4), I(4)})), Value(new Map(table))}) {
    Result r = t->TransientConj(v);
    ASSERT_TRUE(r.ok()) << printed(v);
    // A successful conj returns the transient itself, not a copy.
    EXPECT_EQ(r.val.asObject(), t);
  }
  EXPECT_EQ(t->RawCount(), 5);
  for (Value bad : {I(3), Value(kw("k")), Value(EmptyList)}) {
    Result r = t->TransientConj(bad);
    EXPECT_EQ(errText(r), "conj! on transient map expects [key val] pair");
    EXPECT_TRUE(r.val.isNil());
  }
  EXPECT_EQ(t->RawCount(), 5);
}

TEST(TransientMap, LookupAndInvoke) {
  TransientMap* t = NewTransientMap(NewPersistentMap(std::initializer_list<Value>{kw("a"), I(1)}));
  // The array called none holds three arguments, one more than Invoke takes.
  Value k[] = {kw("a")}, kd[] = {kw("z"), I(0)}, none[] = {I(1), I(2), I(3)};
  EXPECT_EQ(t->Invoke(k).val.asInt(), 1);
  EXPECT_EQ(t->Invoke(kd).val.asInt(), 0);
  EXPECT_EQ(errText(t->Invoke(none)), "transient map invoke expects 1 or 2 args");
  EXPECT_EQ(errText(t->Invoke(Args())), "transient map invoke expects 1 or 2 args");
  EXPECT_TRUE(NewTransientMap(EmptyPersistentMap)->ValueAtOr(I(1), I(7)).sameAs(I(7)));
  EXPECT_EQ(t->Type(), TransientMapType);
  EXPECT_EQ(TransientMapType->Unbox().k, HostValue::K::None);
}

TEST(TransientMap, WritesOwnedNodesInPlace) {
  TransientMap* t = NewTransientMap(EmptyPersistentMap);
  for (int i = 0; i < 2000; i++) ASSERT_TRUE(t->TransientAssoc(I(i), I(i)).ok());
  size_t before = allocatedBytes();
  // Each key is already present, so only values change and the trie keeps its shape. The equality
  // below also needs I() to allocate nothing from the collector for these numbers.
  for (int i = 0; i < 2000; i++) (void)t->TransientAssoc(I(i), I(-i));
  EXPECT_EQ(allocatedBytes(), before);  // every node on those paths is owned
  for (int i = 0; i < 2000; i++) ASSERT_EQ(t->ValueAt(I(i)).asInt(), -i);
}

TEST(PersistentMap, LookupsAllocateNothing) {
  PersistentMap* m = EmptyPersistentMap;
  for (int i = 0; i < 1000; i++) m = m->assoc(I(i), I(i));
  // The keywords and the string are made before the first reading, so that their own allocations
  // cannot count against the lookups.
  Value a = kw("a"), b = kw("b"), s = str("s");
  PersistentMap* o = NewArrayMap(std::initializer_list<Value>{a, I(1), s, I(2)});
  size_t before = allocatedBytes();
  int64_t sum = 0;
  for (int i = 0; i < 1000; i++) sum += m->ValueAt(I(i)).asInt();
  sum += o->ValueAt(a).asInt() + o->Contains(b) + o->ValueAt(s).asInt();
  EXPECT_EQ(allocatedBytes(), before);
  // The numbers 0 to 999 add up to 999 * 500; the ordered map adds 1 for :a, 0 for the absent :b
  // and 2 for the string.
  EXPECT_EQ(sum, 999 * 500 + 3);
}

TEST(TransientSet, ElementsMapToTrue) {
  TransientSet* t = NewTransientSet(NewPersistentSet(std::initializer_list<Value>{I(1)}));
  ASSERT_TRUE(t->TransientConj(I(2)).ok());
  ASSERT_TRUE(t->TransientConj(I(3)).ok());
  ASSERT_TRUE(t->Disj(I(1)).ok());
  Value probe = str("x");
  ASSERT_TRUE(t->TransientConj(str("x")).ok());
  // The stored element came from another str call with equal text; the lookup still answers with
  // the probe.
  EXPECT_TRUE(t->ValueAt(probe).sameAs(probe));
  EXPECT_EQ(printed(t), "<transient-set count=3>");
  Value one[] = {I(9)}, two[] = {I(1), I(2)};
  EXPECT_TRUE(t->Invoke(one).val.isNil());
  EXPECT_EQ(errText(t->Invoke(two)), "transient set invoke expects 1 arg");

  Result r = t->Persistent();
  ASSERT_TRUE(r.ok());
  auto* s = r.val.as<PersistentSet>();
  EXPECT_EQ(s->RawCount(), 3);
  // Elements added through the transient have true as their value in the inner map. A set from
  // NewPersistentSet is expected to pair each element with itself, so code reading impl must not
  // count on either.
  EXPECT_TRUE(s->impl->ValueAt(I(2)).isTrue());
  EXPECT_TRUE(s->ValueAt(probe).sameAs(probe));
  EXPECT_EQ(errText(t->TransientConj(I(4))), kUsedAfter);
  EXPECT_EQ(errText(t->Disj(I(2))), kUsedAfter);
  EXPECT_EQ(errText(t->Persistent()), kUsedAfter);
  EXPECT_EQ(errText(t->tm->TransientAssoc(I(4), I(4))), kUsedAfter);  // the inner map froze with it
  EXPECT_TRUE(t->Contains(I(3)));
}

TEST(TransientMap, ConjOfVectors) {
  TransientMap* t = NewTransientMap(EmptyPersistentMap);
  Value two[] = {I(1), I(2)}, three[] = {I(1), I(2), I(3)};
  EXPECT_TRUE(t->TransientConj(NewArrayVector(two)).ok());
  // A vector counts as an entry when it has exactly two elements, whichever vector type holds
  // them; the three-element one below is refused and leaves the count at 2.
  EXPECT_TRUE(t->TransientConj(NewPersistentVector(std::initializer_list<Value>{I(3), I(4)})).ok());
  EXPECT_EQ(errText(t->TransientConj(NewArrayVector(three))), "conj! on transient map expects [key val] pair");
  EXPECT_EQ(t->RawCount(), 2);
  EXPECT_EQ(t->ValueAt(I(3)).asInt(), 4);
}

namespace {

// Every entry of a map with its stored key and value objects, in walk order.
std::vector<std::pair<Value, Value>> entriesOf(PersistentMap* m) {
  std::vector<std::pair<Value, Value>> out;
  m->forEachEntry([&](Value k, Value v) { out.emplace_back(k, v); });
  return out;
}

// Compares walk order as well as content. A failed ASSERT returns from this helper only, so the
// calling test carries on with its next step.
void expectSameEntries(PersistentMap* got, PersistentMap* want) {
  ASSERT_EQ(got->RawCount(), want->RawCount());
  auto g = entriesOf(got), w = entriesOf(want);
  ASSERT_EQ(g.size(), w.size());
  for (size_t i = 0; i < g.size(); i++) {
    // Identity is compared, not equality: a build that kept a later, equal key object would pass
    // an equality check but fails here.
    ASSERT_TRUE(g[i].first.sameAs(w[i].first)) << i << ": " << g[i].first.String() << " vs " << w[i].first.String();
    ASSERT_TRUE(g[i].second.sameAs(w[i].second)) << i << ": " << g[i].first.String();
  }
}

}  // namespace

// A large transient build collects its insertions and puts them into the
// trie in batches; the map must be the one that inserting them one by one
// gives: the same walk order, the first key object of each key, the last
// value unless an equivalent one was stored first, and full-hash collisions
// (an Int and the character of that code, 0 and false) in arrival order.
TEST(TransientMap, BatchedBuildIsTheOneByOneBuild) {
  const int n = 150000;  // several batches, merged into a trie already large
  GcVector<Value> keys, vals;
  for (int i = 0; i < n; i++) {
    int r = i % 10;
    // The multiplier 7919 shares no factor with n, so the Int keys are scattered and never repeat;
    // the largest product is about 1.19 billion and still fits an int. The other kinds do repeat:
    // i = 7 and i = 3007 both make the string "7", as separate objects.
    Value k = r < 6 ? I(i * 7919 % n) : r == 6 ? Value::MakeChar(i % 5000) : r == 7 ? str(std::to_string(i % 3000).c_str())
                                          : r == 8 ? kw(("k" + std::to_string(i % 2000)).c_str()) : Value::Bool(i % 2);
    keys.push_back(k);
    vals.push_back(i % 3 ? I(i % 100) : str("v"));  // equal strings: the first stays
  }
  PersistentMap* want = EmptyPersistentMap;
  TransientMap* t = NewTransientMap(EmptyPersistentMap);
  for (int i = 0; i < n; i++) {
    want = want->assoc(keys[i], vals[i]);
    ASSERT_TRUE(t->TransientAssoc(keys[i], vals[i]).ok());
    if (i == n / 2) {
      ASSERT_EQ(t->RawCount(), want->RawCount());  // a read puts the batch in
      // Here i is 75000 and the key is I(75000), which has not occurred before because Int keys do
      // not repeat. No earlier equal value can have been kept, so the stored object must be
      // vals[i] itself.
      ASSERT_TRUE(t->ValueAt(keys[i]).sameAs(vals[i]));
    }
  }
  expectSameEntries(t->Persistent().val.as<PersistentMap>(), want);

  // The constructors build a map of plain items in one pass too.
  GcVector<Value> kvs, elems;
  PersistentMap* wantKvs = EmptyPersistentMap;
  PersistentMap* wantElems = EmptyPersistentMap;
  // This prefix still holds duplicates, so the constructors must resolve them like repeated assoc
  // does: i = 8 and i = 2008 both give :k8.
  for (int i = 0; i < 3000; i++) {
    kvs.push_back(keys[i]);
    kvs.push_back(vals[i]);
    elems.push_back(keys[i]);
    wantKvs = wantKvs->assoc(keys[i], vals[i]);
    wantElems = wantElems->assoc(keys[i], keys[i]);
  }
  expectSameEntries(NewPersistentMap(Args(kvs.data(), kvs.size())), wantKvs);
  expectSameEntries(NewPersistentSet(Args(elems.data(), elems.size()))->impl, wantElems);

  // Anything but plain keys and values, or a removal, ends batching; the
  // map is still the one-by-one map.
  for (bool removal : {false, true}) {
    PersistentMap* w = EmptyPersistentMap;
    TransientMap* u = NewTransientMap(EmptyPersistentMap);
    for (int i = 0; i < 40000; i++) {
      // Only the run without a removal replaces this one key with a list. Both runs then insert
      // 9999 more keys, which covers updates made after batching has ended.
      Value k = i == 30000 && !removal ? Value(NewList(std::initializer_list<Value>{I(i)})) : I(i);
      w = w->assoc(k, I(i));
      (void)u->TransientAssoc(k, I(i));
      // Key 5 went in near the start, so the removal must find an entry added long before it. Both
      // maps remove it at the same point, right after inserting 30000, to keep the histories
      // equal.
      if (removal && i == 30000) {
        w = w->dissoc(I(5));
        (void)u->TransientDissoc(I(5));
      }
    }
    expectSameEntries(u->Persistent().val.as<PersistentMap>(), w);
  }
}
