/*
 * Checks the small vector that keeps its elements in one flat array, and its borders with the
 * other collections. Growing past 32 elements or attaching metadata leads to a PersistentVector,
 * so several tests check the type of the result as well as its contents. The rest covers lookup
 * and failure results, equality across vector kinds, the sequence view over the same array, and
 * boxing from host values.
 */
#include <gtest/gtest.h>

#include "support/seq_test_util.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/hash.h"
#include "vm/data/coll/map_entry.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/string.h"

using namespace qk::vm;
using namespace qk::vm::testing;

// Conj onto 31 elements gives 32 and stays flat; the 33rd element makes a PersistentVector, which
// must hold all the earlier ones in order.
TEST(ArrayVector, PromotesPast32) {
  auto v31 = ints(0, 31);
  Value a = NewArrayVector(args(v31))->Conj(MakeInt(31));
  EXPECT_TRUE(a.is<ArrayVector>());
  Value b = a->Conj(MakeInt(32));
  ASSERT_TRUE(b.is<PersistentVector>());
  EXPECT_EQ(b->RawCount(), 33);
  for (int64_t i = 0; i < 33; i++) EXPECT_EQ(b->ValueAt(MakeInt(i)).asInt(), i);
  // Assoc at the index equal to the count appends, so on a full vector it promotes too.
  EXPECT_TRUE(a->Assoc(MakeInt(32), NIL).is<PersistentVector>());

  // The limit applies to growing, not to construction: 40 elements given at once stay in an
  // ArrayVector until the next Conj.
  auto v40 = ints(0, 40);
  ArrayVector* big = NewArrayVector(args(v40));
  EXPECT_EQ(big->RawCount(), 40);
  Value c = big->Conj(MakeInt(40));
  EXPECT_TRUE(c.is<PersistentVector>());
  EXPECT_EQ(c->RawCount(), 41);
}

TEST(ArrayVector, AssocInvokeLookup) {
  auto vals = ints(0, 3);
  ArrayVector* v = NewArrayVector(args(vals));
  Value x = InternKeyword("x");
  // Index 3 is one past the end and appends; the vector itself must still print as [0 1 2]
  // afterwards.
  EXPECT_EQ(str(v->Assoc(MakeInt(3), x)), "[0 1 2 :x]");
  EXPECT_EQ(str(v->Assoc(MakeInt(1), x)), "[0 :x 2]");
  EXPECT_EQ(str(v), "[0 1 2]");
  // An index beyond the count, a negative one or a key that is not an Int gives nil, with no error
  // raised.
  for (Value k : {MakeInt(4), MakeInt(-1), x, NIL}) EXPECT_TRUE(v->Assoc(k, x).isNil()) << str(k);
  EXPECT_TRUE(v->Dissoc(MakeInt(0)).isNil());

  struct Case {
    GcVector<Value> args;
    const char* err;
  };
  // Calling the vector looks up an index, and here a bad index or key is an error, unlike in
  // ValueAt below. A null err marks the row that succeeds.
  const Case cases[] = {
      {{MakeInt(2)}, nullptr},
      {{MakeInt(3)}, "index out of bounds: 3"},
      {{x}, "vector key must be Int"},
      {{MakeInt(1), MakeInt(2)}, "wrong number of arguments 2"},
  };
  for (const auto& c : cases) {
    Result r = v->Invoke(args(c.args));
    if (!c.err) {
      EXPECT_EQ(r.val.asInt(), 2);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.err->Text(), c.err);
      EXPECT_TRUE(r.val.isNil());
    }
  }
  EXPECT_TRUE(v->ValueAtOr(MakeInt(3), x).sameAs(x));
  EXPECT_TRUE(v->ValueAt(MakeInt(-1)).isNil());
  EXPECT_TRUE(v->Contains(MakeInt(2)));
  // A Float is no index, even when its value equals a valid one.
  EXPECT_FALSE(v->Contains(Value::MakeFloat(0)));
}

// The metadata goes on a new trie vector with the same elements, and the original keeps nil.
TEST(ArrayVector, WithMetaGivesATrieVector) {
  auto vals = ints(1, 3);
  ArrayVector* v = NewArrayVector(args(vals));
  EXPECT_TRUE(v->Meta().isNil());
  Value m = InternKeyword("m");
  Value w = v->WithMeta(m);
  ASSERT_TRUE(w.is<PersistentVector>());
  EXPECT_EQ(w->RawCount(), 2);
  EXPECT_TRUE(w->Meta().sameAs(m));
  EXPECT_EQ(str(w), "[1 2]");
  EXPECT_TRUE(v->Meta().isNil());
}

TEST(ArrayVector, Equality) {
  Value nilVec[] = {NIL};
  Value listVec[] = {EmptyList};
  // As elements, nil and the empty list count as equal, whichever side they are on.
  EXPECT_TRUE(NewArrayVector(nilVec)->Equals(NewArrayVector(listVec)));
  EXPECT_TRUE(NewArrayVector(listVec)->Equals(NewArrayVector(nilVec)));
  auto vals = ints(1, 3);
  ArrayVector* v = NewArrayVector(args(vals));
  EXPECT_TRUE(v->Equals(NewPersistentVector(args(vals))));
  // A map entry compares as a vector of its key and value, so [1 2] equals the entry of 1 and 2; a
  // list with the same elements does not.
  EXPECT_TRUE(v->Equals(new MapEntry(MakeInt(1), MakeInt(2))));
  EXPECT_TRUE(NewPersistentVector(args(vals))->Equals(new MapEntry(MakeInt(1), MakeInt(2))));
  EXPECT_FALSE(v->Equals(new MapEntry(MakeInt(1), MakeInt(3))));
  EXPECT_FALSE(v->Equals(NewList(args(vals))));
  EXPECT_FALSE(v->Equals(NIL));
  EXPECT_FALSE(v->Equals(NewArrayVector(args(ints(1, 4)))));

  // Plain values compare by content, objects by identity unless the hook or
  // their own Equals says otherwise.
  Value strs1[] = {NewString("a"), InternKeyword("k"), NewSymbol("s"), Value::MakeChar('c'), Value::MakeFloat(1.5)};
  Value strs2[] = {NewString("a"), InternKeyword("k"), NewSymbol("s"), Value::MakeChar('c'), Value::MakeFloat(1.5)};
  EXPECT_TRUE(NewArrayVector(strs1)->Equals(NewArrayVector(strs2)));
  Value one[] = {MakeInt(1)};
  Value oneF[] = {Value::MakeFloat(1.0)};
  EXPECT_FALSE(NewArrayVector(one)->Equals(NewArrayVector(oneF)));
  Value nested1[] = {NewArrayVector(args(vals))};
  Value nested2[] = {NewPersistentVector(args(vals))};
  EXPECT_TRUE(NewArrayVector(nested1)->Equals(NewArrayVector(nested2)));
  Value lists1[] = {NewList(args(vals))};
  Value lists2[] = {NewList(args(vals))};
  EXPECT_FALSE(NewArrayVector(lists1)->Equals(NewArrayVector(lists2)));
  // Installed only now because the hook is global: the expectations above must run without it. Its
  // destructor clears the hook when the test ends.
  EqualsHook hook;
  EXPECT_TRUE(NewArrayVector(lists1)->Equals(NewArrayVector(lists2)));
}

// With nothing left, Seq and More give the empty list but Next gives a null pointer, so callers of
// Next must test for both.
TEST(ArrayVector, EmptyAndSeq) {
  ArrayVector* e = NewArrayVector({});
  EXPECT_EQ(str(e), "[]");
  EXPECT_EQ(e->Seq(), EmptyList);
  EXPECT_EQ(e->Next(), nullptr);
  EXPECT_EQ(e->More(), EmptyList);
  EXPECT_TRUE(e->First().isNil());
  EXPECT_EQ(e->Hash(), hashValue(EmptyList));
  EXPECT_EQ(str(e->Cons(MakeInt(1))), "(1)");

  auto vals = ints(1, 4);
  ArrayVector* v = NewArrayVector(args(vals));
  Object* s = v->Next();
  EXPECT_EQ(s->Type(), ListType);
  EXPECT_EQ(s->RawCount(), 2);
  EXPECT_EQ(str(s), "(2 3)");
  Value d = InternKeyword("d");
  EXPECT_EQ(s->ValueAtOr(MakeInt(1), d).asInt(), 3);
  EXPECT_TRUE(s->ValueAtOr(MakeInt(2), d).sameAs(d));
  // Adding the view's offset to this index before the bounds check would overflow.
  EXPECT_TRUE(s->ValueAtOr(MakeInt(INT64_MAX), d).sameAs(d));
  EXPECT_EQ(str(s->Conj(MakeInt(0))), "(0 2 3)");
  EXPECT_EQ(hashValue(s), hashValue(NewList(args(ints(2, 4)))));
  EXPECT_EQ(s->Seq(), s);
  HostValue h = s->Unbox();
  // The view unboxes to the vector's own array from its second element, without a copy.
  EXPECT_EQ(h.vals, v->arr + 1);
  EXPECT_EQ(h.n, 2u);
}

// Box adopts the host array as it is, even at 40 elements, so a later write to arr would show in
// the vector. The array comes from gcAlloc because the collector must own what the vector keeps
// pointing at.
TEST(ArrayVector, BoxSharesTheArray) {
  auto* arr = static_cast<Value*>(gcAlloc(sizeof(Value) * 40));
  for (int i = 0; i < 40; i++) arr[i] = MakeInt(i);
  Result r = ArrayVectorType->Box(HostValue::ofValues(arr, 40));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.val.is<ArrayVector>());
  EXPECT_EQ(r.val.as<ArrayVector>()->arr, arr);
  EXPECT_EQ(r.val->Unbox().vals, arr);
  Result bad = ArrayVectorType->Box(HostValue::ofInt(1));
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.val.isNil());
}
