/*
 * Exercises the sorted map, a persistent red-black tree ordered by a comparator, on its own and
 * next to the hash map. Small cases build a map from alternating keys and values and compare its
 * printed text, which also shows the order. A long random run compares many versions with a
 * std::map and checks the shape of the tree. Comparator failures are raised as panics, which
 * errorOf turns into text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "support/maps_test_util.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/host_map.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/coll/sorted_map.h"
#include "vm/data/types.h"

using namespace qk::vm;
using namespace qk::vm::maptest;

namespace {

// An empty comparator selects the default order.
SortedMap* sorted(std::initializer_list<Value> kvs, Comparator cmp = {}) {
  return NewSortedMap(cmp, Args(kvs.begin(), kvs.size()));
}

// Reverses the order by swapping the arguments of DefaultCompare.
Comparator descending() {
  return {[](Value, Value a, Value b) { return DefaultCompare(b, a); }, Value()};
}

// The red-black invariants; returns the black height, or -1 when broken.
int blackHeight(const rbNode* n) {
  // A missing child counts as a black leaf of height 1.
  if (!n) return 1;
  // The tree leans left: a red node may only be a left child. With that settled, the next check
  // needs to look only at the left side for two reds in a row.
  if (n->right && n->right->red) return -1;
  if (n->red && n->left && n->left->red) return -1;
  int l = blackHeight(n->left), r = blackHeight(n->right);
  if (l < 0 || r < 0 || l != r) return -1;
  // Red nodes add nothing. A black node with one red leaf on its left has 1 on both sides and
  // returns 2. The colour of the root is not checked here; callers test it themselves.
  return l + (n->red ? 0 : 1);
}

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const thrownPanic& p) {
    return p.err->Text();
  }
  // Makes an operation that wrongly succeeds show up as a text mismatch. Exceptions of other types
  // pass through.
  return "no error";
}

}  // namespace

TEST(SortedMap, EmptyMap) {
  SortedMap* m = sorted({});
  // Building from no entries gives a fresh map, so a pointer comparison with EmptySortedMap does
  // not tell whether a map is empty.
  EXPECT_NE(m, EmptySortedMap);
  EXPECT_EQ(printed(m), "{}");
  EXPECT_EQ(m->RawCount(), 0);
  EXPECT_EQ(m->Seq(), EmptyList);
  EXPECT_EQ(m->RSeq(), EmptyList);
  EXPECT_EQ(m->Hash(), mixFinish(0));
  EXPECT_EQ(m->Type(), SortedMapType);
}

TEST(SortedMap, AscendingWhateverTheInsertionOrder) {
  for (auto m : {sorted({I(3), kw("c"), I(1), kw("a"), I(2), kw("b")}), sorted({I(1), kw("a"), I(2), kw("b"), I(3), kw("c")}),
                 sorted({I(2), kw("b"), I(3), kw("c"), I(1), kw("a")})}) {
    EXPECT_EQ(printed(m), "{1 :a, 2 :b, 3 :c}");
    EXPECT_EQ(printed(Value(m->Seq())), "([1 :a] [2 :b] [3 :c])");
    EXPECT_EQ(printed(Value(m->RSeq())), "([3 :c] [2 :b] [1 :a])");
    EXPECT_EQ(m->Seq()->Type(), ListType);
    EXPECT_EQ(m->Seq()->Next()->RawCount(), 2);
  }
  EXPECT_EQ(printed(sorted({I(1), I(1), I(2), I(2)}, descending())), "{2 2, 1 1}");
  // Unboxing yields the entries in key order, each as a key and value pair.
  HostValue h = sorted({I(2), I(0), I(1), I(0)})->Unbox();
  ASSERT_EQ(h.n, 2u);
  EXPECT_EQ(printed(h.vals[0]), "[1 0]");
}

TEST(SortedMap, AssocAndDissoc) {
  Value key = Value::MakeFloat(1.0);
  SortedMap* m = sorted({key, kw("a"), I(2), kw("b")});
  // The search goes by the comparator, so 1 finds the entry stored under 1.0. A new map is
  // returned even though the value is the same, whereas dissoc of an absent key below returns the
  // map itself.
  SortedMap* same = m->assocImpl(I(1), kw("a"));  // 1 compares equal to 1.0
  EXPECT_NE(same, m);
  EXPECT_EQ(same->count, 2);
  EXPECT_EQ(printed(same), "{1.0 :a, 2 :b}");  // the stored key stays
  EXPECT_EQ(m->dissoc(I(5)), m);
  SortedMap* one = m->dissoc(I(2));
  EXPECT_EQ(printed(one), "{1.0 :a}");
  EXPECT_EQ(one->dissoc(I(1))->Seq(), EmptyList);
  EXPECT_EQ(printed(m), "{1.0 :a, 2 :b}");
}

TEST(SortedMap, EveryVersionKeepsItsEntriesAndTheInvariants) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(42);
  GcVector<std::pair<SortedMap*, std::map<int64_t, int64_t>>> versions;  // scanned: keeps the maps alive
  SortedMap* m = EmptySortedMap;
  std::map<int64_t, int64_t> model;
  for (int step = 0; step < 3000; step++) {
    // Only 200 keys over 3000 steps, so overwriting and removing keys that are present both happen
    // often.
    int64_t k = static_cast<int64_t>(rng() % 200);
    if (rng() % 3 == 0) {
      m = m->dissoc(I(k));
      model.erase(k);
    } else {
      m = m->assocImpl(I(k), I(step));
      model[k] = step;
    }
    if (step % 100 == 0) versions.emplace_back(m, model);
  }
  versions.emplace_back(m, model);
  // The versions are checked only after the last change. If an operation wrote into a node shared
  // with an older map instead of copying it, that older version would no longer match its model.
  for (auto& [map, want] : versions) {
    ASSERT_EQ(map->count, static_cast<int64_t>(want.size()));
    ASSERT_FALSE(map->root && map->root->red);
    ASSERT_GT(blackHeight(map->root), 0);
    auto it = want.begin();
    map->forEachEntry([&](Value k, Value v) {
      // Stops the visit if the map has more entries than the model, before the iterator is read.
      // It leaves only the lambda; the check after the loop covers entries that are missing.
      ASSERT_NE(it, want.end());
      EXPECT_EQ(k.asInt(), it->first);
      EXPECT_EQ(v.asInt(), it->second);
      ++it;
    });
    EXPECT_EQ(it, want.end());
  }
}

TEST(SortedMap, AComparatorErrorFailsTheOperation) {
  SortedMap* m = sorted({I(1), I(1), I(2), I(2)});
  std::string before = printed(m);
  // The message names the key looked for first and the stored key second. In the map built from :a
  // and then 1 the stored key is the keyword, so the two types appear the other way round.
  const std::string kwInt = "cannot compare quenk.lang.Keyword and quenk.lang.Int";
  EXPECT_EQ(errorOf([&] { (void)m->assocImpl(kw("a"), I(0)); }), kwInt);
  EXPECT_EQ(errorOf([&] { (void)m->ValueAt(kw("a")); }), kwInt);
  EXPECT_EQ(errorOf([&] { (void)m->dissoc(kw("a")); }), kwInt);
  EXPECT_EQ(errorOf([&] { (void)sorted({kw("a"), I(1), I(1), I(2)}); }),
            "cannot compare quenk.lang.Int and quenk.lang.Keyword");
  // The failed operations must leave the original map as it was.
  EXPECT_EQ(printed(m), before);
  // Keys the comparator cannot order are never merged.
  EXPECT_EQ(errorOf([&] { (void)sorted({str("a"), I(1), kw("b"), I(2)}); }),
            "cannot compare quenk.lang.Keyword and quenk.lang.String");
}

TEST(SortedMap, MetadataIsLostByChangesOnly) {
  Value meta = kw("m");
  auto* m = sorted({I(1), I(1)})->WithMeta(meta).as<SortedMap>();
  EXPECT_EQ(m->Meta().asObject(), meta.asObject());
  EXPECT_TRUE(m->assocImpl(I(2), I(2))->Meta().isNil());
  EXPECT_TRUE(m->Conj(new MapEntry(I(3), I(3)))->Meta().isNil());
  EXPECT_TRUE(m->dissoc(I(1))->Meta().isNil());
  // Removing an absent key is no change: the same map comes back, with its meta.
  EXPECT_EQ(m->dissoc(I(7)), m);
}

TEST(SortedMap, EmptyKeepsTheComparator) {
  SortedMap* m = sorted({I(1), I(1)}, descending());
  Value e = m->Empty();
  for (int i = 1; i <= 3; i++) e = e->Assoc(I(i), I(i));
  EXPECT_EQ(printed(e), "{3 3, 2 2, 1 1}");
  // With the default order, emptying gives the shared EmptySortedMap; a map with its own
  // comparator needs an empty map that still carries it.
  EXPECT_EQ(sorted({I(1), I(1)})->Empty().asObject(), EmptySortedMap);
}

TEST(SortedMap, Conj) {
  SortedMap* m = sorted({I(1), I(1)});
  struct Case {
    const char* what;
    Value v;
    const char* want;
  };
  Value pairs[] = {Value(new MapEntry(I(5), I(5))), Value(new MapEntry(I(6), I(6)))};
  HostTable* t = newHostTable();
  (*t)[I(8)] = I(8);
  // Maps of each kind are merged entry by entry, while a list adds only its first pair. A number
  // or nil is ignored without an error.
  const Case cases[] = {
      {"entry", new MapEntry(I(0), I(0)), "{0 0, 1 1}"},
      {"hash map", NewPersistentMap(std::initializer_list<Value>{I(3), I(3), I(2), I(2)}), "{1 1, 2 2, 3 3}"},
      {"sorted map", sorted({I(4), I(4), I(0), I(0)}), "{0 0, 1 1, 4 4}"},
      {"host map", new Map(t), "{1 1, 8 8}"},
      {"list of pairs: the first only", NewList(pairs), "{1 1, 5 5}"},
      {"number", I(3), "{1 1}"},
      {"nil", NIL, "{1 1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(printed(m->Conj(c.v)), c.want) << c.what;
  EXPECT_EQ(m->Conj(I(3)).asObject(), m);
}

// One argument looks up a key, and a second one is the answer for a missing key. Other counts give
// an error in the Result.
TEST(SortedMap, Invoke) {
  SortedMap* m = sorted({I(1), kw("one")});
  Value k[] = {I(1)}, kd[] = {I(2), kw("d")}, three[] = {I(1), I(2), I(3)};
  EXPECT_EQ(printed(m->Invoke(k).val), ":one");
  EXPECT_EQ(printed(m->Invoke(kd).val), ":d");
  EXPECT_EQ(m->Invoke(Args()).err->Text(), "wrong number of arguments 0 to sorted-map lookup");
  EXPECT_EQ(m->Invoke(three).err->Text(), "wrong number of arguments 3 to sorted-map lookup");
  EXPECT_TRUE(m->Contains(I(1)));
  EXPECT_FALSE(m->Contains(I(2)));
}

TEST(SortedMap, HashesAndComparesLikeAHashMap) {
  // Must stay alive for the whole test, since comparing the two kinds of map depends on it.
  WithEqualsHook hook;
  SortedMap* s = sorted({I(1), kw("a"), I(2), kw("b")});
  PersistentMap* h = NewPersistentMap(std::initializer_list<Value>{I(2), kw("b"), I(1), kw("a")});
  // Equal values must have equal hashes or a lookup could miss them, so the hash may depend
  // neither on the kind of map nor on insertion order.
  EXPECT_EQ(s->Hash(), h->Hash());
  EXPECT_TRUE(valueEquiv(s, h));
  EXPECT_TRUE(valueEquiv(h, s));
  EXPECT_FALSE(h->Equals(s));  // the hash map's own operation says no; the hook decides
  // Equal sorted maps are one key.
  SortedMap* s2 = sorted({I(2), kw("b"), I(1), kw("a")});
  EXPECT_TRUE(valueEquiv(s, s2));
  EXPECT_EQ(printed(EmptyPersistentMap->assoc(s, kw("x"))->ValueAt(s2)), ":x");
}

TEST(SortedMap, Box) {
  SortedMap* m = sorted({I(1), I(1)});
  Result r = SortedMapType->Box(HostValue::ofObject(m));
  EXPECT_EQ(r.val.asObject(), m);
  // Only a sorted map is accepted; a hash map is refused, not converted.
  EXPECT_NE(SortedMapType->Box(HostValue::ofObject(EmptyPersistentMap)).err, nullptr);
  EXPECT_EQ(SortedMapType->Name(), "quenk.lang.PersistentTreeMap");
}

TEST(PersistentMap, ConjOfASortedOrHostMapMergesIt) {
  PersistentMap* m = NewPersistentMap(std::initializer_list<Value>{I(0), I(0)});
  Value a = m->Conj(sorted({I(1), I(1), I(2), I(2)}));
  EXPECT_EQ(a->RawCount(), 3);
  EXPECT_EQ(a->ValueAt(I(2)).asInt(), 2);
  HostTable* t = newHostTable();
  (*t)[I(7)] = I(7);
  (*t)[I(8)] = I(8);
  Value b = m->Conj(new Map(t));
  EXPECT_EQ(b->RawCount(), 3);
  EXPECT_EQ(b->ValueAt(I(8)).asInt(), 8);
}

TEST(SortedMap, ConjOfVectors) {
  SortedMap* m = NewSortedMap({}, std::initializer_list<Value>{I(1), I(1)});
  // A vector counts as an entry only with exactly two elements. One with three is ignored, and the
  // same map comes back.
  Value two[] = {I(2), I(2)}, three[] = {I(3), I(3), I(3)};
  EXPECT_EQ(printed(m->Conj(NewArrayVector(two))), "{1 1, 2 2}");
  EXPECT_EQ(printed(m->Conj(NewPersistentVector(two))), "{1 1, 2 2}");
  EXPECT_EQ(m->Conj(NewArrayVector(three)).asObject(), m);
  EXPECT_EQ(m->Conj(NewPersistentVector(three)).asObject(), m);
}
