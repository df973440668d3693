/*
 * Checks that lists and cons cells count, print, hash, look up and carry metadata consistently.
 * Values come from integer ranges with an exclusive upper bound and are compared by printed text,
 * hash or object identity. Identity matters because a plain empty list is one shared object, while
 * an empty list with metadata is a separate object that must behave the same. The last test uses a
 * million elements, enough to make recursion per element costly in stack.
 */
#include <gtest/gtest.h>

#include "support/seq_test_util.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/lang_errors.h"
#include "vm/data/hash.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/coll/list.h"
#include "vm/data/string.h"

using namespace qk::vm;
using namespace qk::vm::testing;

TEST(List, EmptyAndSingle) {
  EXPECT_EQ(NewList({}), EmptyList);
  EXPECT_EQ(EmptyList->Seq(), EmptyList);
  EXPECT_TRUE(EmptyList->First().isNil());
  EXPECT_EQ(EmptyList->More(), EmptyList);
  // At the end of a list More answers EmptyList while Next answers null, so a loop over Next stops
  // on null.
  EXPECT_EQ(EmptyList->Next(), nullptr);
  EXPECT_EQ(str(EmptyList), "()");

  Value one[] = {MakeInt(1)};
  List* l = NewList(one);
  EXPECT_EQ(l->More(), EmptyList);
  EXPECT_EQ(l->Next(), nullptr);
  EXPECT_EQ(l->RawCount(), 1);

  auto v = ints(1, 4);
  EXPECT_EQ(str(NewList(args(v))), "(1 2 3)");
  EXPECT_EQ(NewList(args(v))->Type(), ListType);
}

TEST(List, MetadataStaysOnItsCell) {
  auto v = ints(1, 3);
  List* l = NewList(args(v));
  Value m = InternKeyword("m");
  Value withMeta = l->WithMeta(m);
  EXPECT_TRUE(l->Meta().isNil());
  EXPECT_TRUE(withMeta->Meta().sameAs(m));
  EXPECT_TRUE(withMeta->Conj(MakeInt(0))->Meta().sameAs(m));
  EXPECT_EQ(str(withMeta->Conj(MakeInt(0))), "(0 1 2)");
  // The rest is shared, not copied.
  EXPECT_EQ(withMeta.as<List>()->next, l->next);
}

// An empty list carrying metadata is as empty as EmptyList everywhere.
TEST(List, EmptyWithMetadataIsEmpty) {
  Value m = InternKeyword("m");
  Value e = EmptyList->WithMeta(m);
  // The second route to an empty list with metadata: Empty() on a list that carries some must keep
  // it and not fall back to EmptyList.
  Value e2 = NewList(GcVector<Value>{MakeInt(1)})->WithMeta(m)->Empty();
  for (Value x : {e, e2}) {
    // Comparing pointers with EmptyList misses these objects, which is why SeqIsEmpty is checked
    // separately below.
    EXPECT_NE(x.asObject(), EmptyList);
    EXPECT_TRUE(x->Meta().sameAs(m));
    EXPECT_EQ(x->RawCount(), 0);
    EXPECT_EQ(str(x), "()");
    EXPECT_EQ(hashValue(x), hashValue(EmptyList));
    EXPECT_TRUE(SeqIsEmpty(x.asObject()));
    EXPECT_EQ(x->Seq(), EmptyList);
    EXPECT_TRUE(valueEquiv(NIL, x));
    EXPECT_TRUE(valueEquiv(x, NIL));
    // In front of it, a cons cell still holds one element.
    Object* c = NewCons(MakeInt(1), x.asObject());
    EXPECT_EQ(c->RawCount(), 1);
    EXPECT_EQ(str(c), "(1)");
    EXPECT_EQ(c->Next(), nullptr);
    EXPECT_EQ(hashValue(c), hashValue(NewList(GcVector<Value>{MakeInt(1)})));
    // Conj keeps the metadata and counts from zero.
    Value one = x->Conj(MakeInt(7));
    EXPECT_EQ(one->RawCount(), 1);
    EXPECT_EQ(str(one), "(7)");
    EXPECT_EQ(one->Next(), nullptr);
  }
}

TEST(List, Lookup) {
  Value ab[] = {InternKeyword("a"), InternKeyword("b")};
  List* l = NewList(ab);
  Value d = InternKeyword("default");
  struct Case {
    Value key;
    Value want;  // absent: the default
  };
  // Index 2 is the first past the end of the two elements. The float 0 must miss although it is
  // numerically equal to the valid index 0.
  const Case cases[] = {
      {MakeInt(0), ab[0]}, {MakeInt(1), ab[1]}, {MakeInt(2), Value()}, {MakeInt(3), Value()},
      {MakeInt(-1), Value()}, {Value::MakeFloat(0), Value()}, {NIL, Value()}, {InternKeyword("a"), Value()},
  };
  for (const auto& c : cases) {
    Value got = l->ValueAtOr(c.key, d);
    Value got2 = l->ValueAt(c.key);
    if (c.want.isAbsent()) {
      EXPECT_TRUE(got.sameAs(d)) << str(c.key);
      EXPECT_TRUE(got2.isNil()) << str(c.key);
    } else {
      EXPECT_TRUE(got.sameAs(c.want)) << str(c.key);
      EXPECT_TRUE(got2.sameAs(c.want)) << str(c.key);
    }
  }
  EXPECT_TRUE(EmptyList->ValueAtOr(MakeInt(0), d).sameAs(d));
}

TEST(ConsCell, CountsAndPrintsThroughItsRest) {
  Object* x = NewCons(InternKeyword("x"), nullptr);
  EXPECT_EQ(x->RawCount(), 1);
  EXPECT_EQ(str(x), "(:x)");
  EXPECT_EQ(x->More(), EmptyList);
  EXPECT_EQ(x->Next(), nullptr);

  auto v = ints(2, 5);
  Object* c = NewCons(MakeInt(1), NewList(args(v)));
  EXPECT_EQ(c->RawCount(), 4);
  EXPECT_EQ(str(c), "(1 2 3 4)");
  EXPECT_EQ(c->Empty().asObject(), EmptyList);
  EXPECT_EQ(c->Type(), ListType);

  // A lazy rest that turns out empty adds nothing.
  for (Value result : {NIL, Value(EmptyList)}) {
    Object* lz = NewLazySeq(fn([result](Args) -> Result { return result; }));
    Object* one = NewCons(MakeInt(1), lz);
    // Next has to realise the lazy rest to learn that it is empty, and then answers null instead
    // of a sequence with nothing in it.
    EXPECT_EQ(one->Next(), nullptr);
    EXPECT_EQ(one->RawCount(), 1);
    EXPECT_EQ(str(one), "(1)");
  }
}

TEST(List, HashesLikeEveryOrderedSequence) {
  auto v = ints(1, 3);
  // A literal hash catches a change that alters all the sequence kinds alike, which comparing them
  // with each other would not.
  uint32_t want = 0x20216bb6;
  EXPECT_EQ(hashValue(NewList(args(v))), want);
  EXPECT_EQ(hashValue(NewCons(MakeInt(1), NewCons(MakeInt(2), nullptr))), want);
  EXPECT_EQ(hashValue(NewArrayVector(args(v))), want);
  EXPECT_EQ(hashValue(EmptyList), hashValue(NewArrayVector({})));
}

TEST(List, Box) {
  auto v = ints(1, 4);
  Result r = ListType->Box(HostValue::ofValues(v.data(), v.size()));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(str(r.val), "(1 2 3)");
  EXPECT_EQ(r.val.as<List>()->count, 3);
  Result e = ListType->Box(HostValue::ofValues(nullptr, 0));
  EXPECT_EQ(e.val.asObject(), EmptyList);
  Result bad = ListType->Box(HostValue::ofInt(3));
  ASSERT_FALSE(bad.ok());
  // A failed Box still fills val with EmptyList, so only ok() or err tells failure from an empty
  // result.
  EXPECT_EQ(bad.val.asObject(), EmptyList);
  // This has to be an ASSERT: it leaves the test on a mismatch, before the unchecked static_cast
  // below.
  ASSERT_EQ(bad.err->kind(), qk::errors::ErrorKind::Type);
  auto* te = static_cast<TypeError*>(bad.err);
  EXPECT_EQ(te->message, "can't be boxed as");
  EXPECT_EQ(te->expected, ListType);
}

TEST(List, LongListsWalkWithoutRecursion) {
  auto v = ints(0, 1000000);
  List* l = NewList(args(v));
  HostValue h = l->Unbox();
  ASSERT_EQ(h.n, 1000000u);
  EXPECT_EQ(h.vals[999999].asInt(), 999999);
  Object* c = NewCons(MakeInt(-1), l);
  EXPECT_EQ(c->RawCount(), 1000001);
  // The range from -1 up to 1000000 holds 1000001 elements, the same ones as the cell in front of
  // l.
  auto w = ints(-1, 1000000);
  EXPECT_EQ(hashValue(c), hashValue(NewList(args(w))));
}
