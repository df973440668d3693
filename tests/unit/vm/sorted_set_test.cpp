/*
 * Builds sorted sets from short value lists and checks their printed text, walks, lookups and
 * updates. The tests get their sets from sortedSet(), which hands a comparator and the values to
 * NewSortedSet; without a comparator argument a default-constructed one is passed. Updates leave
 * the receiver as it was, so a test can derive several results from one set.
 */
#include <gtest/gtest.h>

#include "support/maps_test_util.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/data/coll/sorted_set.h"
#include "vm/data/types.h"

using namespace qk::vm;
using namespace qk::vm::maptest;

namespace {

SortedSet* sortedSet(std::initializer_list<Value> vs, Comparator cmp = {}) {
  return NewSortedSet(cmp, Args(vs.begin(), vs.size()));
}

}  // namespace

TEST(SortedSet, EmptySet) {
  SortedSet* s = sortedSet({});
  // Building from no values gives a new object, whereas Empty on a default-ordered set returns the
  // shared EmptySortedSet itself.
  EXPECT_NE(s, EmptySortedSet);
  EXPECT_EQ(printed(s), "#{}");
  EXPECT_EQ(s->RawCount(), 0);
  EXPECT_TRUE(s->First().isNil());
  EXPECT_EQ(s->Next(), nullptr);
  EXPECT_EQ(s->More(), EmptyList);
  EXPECT_EQ(s->Seq(), EmptyList);
  EXPECT_EQ(s->RSeq(), EmptyList);
  EXPECT_EQ(printed(Value(s->Cons(I(1)))), "(1)");
}

TEST(SortedSet, OrderAndWalks) {
  SortedSet* s = sortedSet({I(3), I(1), I(2)});
  EXPECT_EQ(printed(s), "#{1 2 3}");
  EXPECT_EQ(printed(Value(s->Seq())), "(1 2 3)");
  EXPECT_EQ(printed(Value(s->RSeq())), "(3 2 1)");
  EXPECT_EQ(s->First().asInt(), 1);
  EXPECT_EQ(printed(Value(s->Next())), "(2 3)");
  EXPECT_EQ(printed(Value(s->Cons(I(0)))), "(0 1 2 3)");
  EXPECT_EQ(s->Seq()->Type(), ListType);
  EXPECT_EQ(s->Seq()->RawCount(), 3);
  HostValue h = s->Unbox();
  ASSERT_EQ(h.n, 3u);
  EXPECT_EQ(h.vals[2].asInt(), 3);
}

TEST(SortedSet, UpdatesKeepMetadataAndIdentity) {
  Value meta = kw("m");
  auto* s = sortedSet({I(1), I(2)})->WithMeta(meta).as<SortedSet>();
  // An update that changes nothing, such as adding a present element or removing an absent one,
  // returns the receiver itself.
  EXPECT_EQ(s->Conj(I(1)).asObject(), s);
  EXPECT_EQ(s->Disj(I(9)).asObject(), s);
  Value c = s->Conj(I(3)), d = s->Disj(I(1));
  EXPECT_EQ(c->Meta().asObject(), meta.asObject());
  EXPECT_EQ(d->Meta().asObject(), meta.asObject());
  EXPECT_EQ(printed(c), "#{1 2 3}");
  EXPECT_EQ(printed(d), "#{2}");
  Value other = s->WithMeta(kw("n"));
  // Changing metadata makes a new set around the same impl, so no elements are copied.
  EXPECT_EQ(other.as<SortedSet>()->impl, s->impl);
}

TEST(SortedSet, LookupGivesTheProbe) {
  Value stored = Value::MakeFloat(1.0);
  SortedSet* s = sortedSet({stored});
  Value probe = I(1);  // compares equal to 1.0
  // The answer is the Int that was passed in, not the stored 1.0; sameAs tells them apart where
  // equality would not.
  EXPECT_TRUE(s->ValueAt(probe).sameAs(probe));
  Value one[] = {probe}, absent[] = {I(5)}, two[] = {probe, probe};
  EXPECT_TRUE(s->Invoke(one).val.sameAs(probe));
  EXPECT_TRUE(s->Invoke(absent).val.isNil());
  EXPECT_EQ(s->Invoke(two).err->Text(), "wrong number of arguments 2");
}

TEST(SortedSet, EmptyKeepsTheComparator) {
  // Swapping a and b reverses the default order. If Empty dropped this comparator, the set would
  // print as 1 2 3.
  Comparator desc{[](Value, Value a, Value b) { return DefaultCompare(b, a); }, Value()};
  Value e = sortedSet({I(1)}, desc)->Empty();
  for (int i = 1; i <= 3; i++) e = e->Conj(I(i));
  EXPECT_EQ(printed(e), "#{3 2 1}");
  EXPECT_EQ(sortedSet({I(1)})->Empty().asObject(), EmptySortedSet);
}

TEST(SortedSet, AComparatorErrorFailsTheOperation) {
  SortedSet* s = sortedSet({I(1)});
  try {
    (void)s->Conj(kw("a"));
    // FAIL returns from the test, so the check after the handler runs only when the panic was
    // caught.
    FAIL() << "no error";
  } catch (const thrownPanic& p) {
    EXPECT_EQ(p.err->Text(), "cannot compare quenk.lang.Keyword and quenk.lang.Int");
  }
  EXPECT_EQ(printed(s), "#{1}");
}

TEST(SortedSet, HashesAndComparesLikeAHashSet) {
  WithEqualsHook hook;
  SortedSet* s = sortedSet({I(1), I(2)});
  PersistentSet* h = NewPersistentSet(std::initializer_list<Value>{I(2), I(1)});
  // The two sets receive their elements in opposite orders, so the hash must not depend on order
  // or on the kind of set.
  EXPECT_EQ(s->Hash(), h->Hash());
  EXPECT_TRUE(valueEquiv(s, h));
  EXPECT_TRUE(valueEquiv(h, s));
  EXPECT_FALSE(valueEquiv(s, NewPersistentSet(std::initializer_list<Value>{I(1)})));
}

TEST(SortedSet, Box) {
  SortedSet* s = sortedSet({I(1)});
  EXPECT_EQ(SortedSetType->Box(HostValue::ofObject(s)).val.asObject(), s);
  EXPECT_NE(SortedSetType->Box(HostValue::ofInt(1)).err, nullptr);
  HostValue self = SortedSetType->Unbox();
  EXPECT_EQ(self.obj, SortedSetType);
}
