/*
 * Exercises the mutable vector builder from creation to freezing. Elements go in through the
 * constructor, conj! or assoc!, Persistent() then yields an immutable vector, and from that point
 * the transient refuses changes but can still be read. The tests compare the result with the bulk
 * builder, check error texts and pops, and force garbage collections to prove that stored objects
 * stay reachable. Order matters throughout: a transient that is still to be changed must not have
 * been made persistent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "support/seq_test_util.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/string.h"
#include "vm/data/coll/transient_vector.h"

using namespace qk::vm;
using namespace qk::vm::testing;

TEST(TransientVector, BuildsEitherVectorKind) {
  // The sizes sit on both sides of the places where the layout changes: 32 and 33 around one full
  // block of 32, and 1057 = 33 * 32 + 1, which leaves one element after 33 full blocks.
  for (int64_t n : {0, 1, 32, 33, 64, 1000, 1057}) {
    SCOPED_TRACE(n);
    TransientVector* t = NewTransientVector({});
    // conj! must return the same object, since callers chain on the result; a new transient here
    // would mean the old one had been copied.
    for (int64_t i = 0; i < n; i++) ASSERT_TRUE(t->TransientConj(MakeInt(i)).val.asObject() == t);
    EXPECT_EQ(t->RawCount(), n);
    Result r = t->Persistent();
    ASSERT_TRUE(r.ok());
    // Up to 32 elements freeze into the flat ArrayVector, and from 33 on into the tree.
    if (n <= 32) {
      ASSERT_TRUE(r.val.is<ArrayVector>());
    } else {
      ASSERT_TRUE(r.val.is<PersistentVector>());
      // The same shape the bulk builder gives.
      auto vals = ints(0, n);
      PersistentVector* want = NewPersistentVector(args(vals));
      auto* got = r.val.as<PersistentVector>();
      // Equal contents are not enough: a wrong shift or tail offset could still read correctly
      // here and only go wrong when the vector grows later.
      EXPECT_EQ(got->shift, want->shift);
      EXPECT_EQ(got->tailOff, want->tailOff);
      EXPECT_EQ(got->root->len, want->root->len);
    }
    ASSERT_EQ(r.val->RawCount(), n);
    for (int64_t i = 0; i < n; i++) ASSERT_EQ(r.val->ValueAt(MakeInt(i)).asInt(), i);
  }
}

TEST(TransientVector, FrozenAfterPersistent) {
  auto vals = ints(0, 40);
  TransientVector* t = NewTransientVector(args(vals));
  Result p = t->Persistent();
  ASSERT_TRUE(p.ok());
  const std::string used = "transient used after persistent! call";
  // The braces evaluate their calls from left to right, and a second Persistent() is refused just
  // like a change.
  for (Result r : {t->Persistent(), t->TransientConj(MakeInt(1)), t->TransientAssoc(MakeInt(0), NIL), t->Pop()}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err->Text(), used);
    EXPECT_TRUE(r.val.isNil());
  }
  // Freezing blocks changes, not reads, so the count and the last element are still there.
  EXPECT_EQ(t->RawCount(), 40);
  EXPECT_EQ(t->ValueAt(MakeInt(39)).asInt(), 39);
  // Appending to the result does not show through the frozen transient.
  Value more = p.val->Conj(InternKeyword("x"));
  EXPECT_EQ(more->RawCount(), 41);
  EXPECT_EQ(t->RawCount(), 40);
  EXPECT_FALSE(t->Contains(MakeInt(40)));
  // The source of a transient never changes.
  TransientVector* u = NewTransientVector(args(vals));
  ASSERT_TRUE(u->TransientAssoc(MakeInt(0), NIL).ok());
  // The transient was filled from vals, so writing nil into its slot 0 must leave the caller's
  // array at 0.
  EXPECT_EQ(vals[0].asInt(), 0);
}

TEST(TransientVector, AssocPopAndErrors) {
  auto vals = ints(0, 3);
  TransientVector* t = NewTransientVector(args(vals));
  // An index equal to the count appends: with three elements, assoc! at 3 adds a fourth.
  ASSERT_TRUE(t->TransientAssoc(MakeInt(3), MakeInt(3)).ok());
  ASSERT_TRUE(t->TransientAssoc(MakeInt(0), InternKeyword("z")).ok());
  EXPECT_EQ(str(t->Persistent().val), "[:z 1 2 3]");

  TransientVector* u = NewTransientVector(args(vals));
  struct Case {
    Result r;
    const char* err;
  };
  // The calls run while the table is being built, so u has already refused three of them before
  // the loop looks at a result. Index 4 fails because u holds 3 elements and 3 is the last index
  // assoc! accepts.
  const Case cases[] = {
      {u->TransientAssoc(MakeInt(4), NIL), "index out of bounds: 4"},
      {u->TransientAssoc(MakeInt(-1), NIL), "index out of bounds: -1"},
      {u->TransientAssoc(InternKeyword("k"), NIL), "transient vector assoc! expects Int key"},
      {NewTransientVector({})->Pop(), "can't pop empty transient vector"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.r.ok()) << c.err;
    EXPECT_EQ(c.r.err->Text(), c.err);
  }
  // A refused assoc! must leave the count as it was.
  EXPECT_EQ(u->RawCount(), 3);

  // Popping back across a leaf and growing again.
  auto v33 = ints(0, 33);
  TransientVector* w = NewTransientVector(args(v33));
  // The count goes 33, 32, 31, 30: the first pop removes the lone element after the full block,
  // and the next two cut into that block.
  for (int i = 0; i < 3; i++) ASSERT_TRUE(w->Pop().ok());
  EXPECT_EQ(w->RawCount(), 30);
  ASSERT_TRUE(w->TransientConj(InternKeyword("a")).ok());
  EXPECT_EQ(str(w->ValueAt(MakeInt(30))), ":a");
  EXPECT_EQ(w->ValueAt(MakeInt(29)).asInt(), 29);
  // The count is 31 now, so index 31 is past the end and must read as nil, although the number 31
  // was stored there before the pops.
  EXPECT_TRUE(w->ValueAt(MakeInt(31)).isNil());
}

TEST(TransientVector, InvokeAndPrint) {
  auto vals = ints(0, 2);
  TransientVector* t = NewTransientVector(args(vals));
  EXPECT_EQ(str(t), "<transient-vector count=2>");
  EXPECT_EQ(t->Type(), TransientVectorType);
  struct Case {
    GcVector<Value> args;
    const char* err;
  };
  const Case cases[] = {
      {{MakeInt(1)}, nullptr},
      {{MakeInt(2)}, "index out of bounds: 2"},
      {{InternKeyword("k")}, "transient vector key must be Int"},
      {{MakeInt(0), MakeInt(1)}, "transient vector invoke expects 1 arg"},
  };
  for (const auto& c : cases) {
    Result r = t->Invoke(args(c.args));
    // A null err marks the call that succeeds; element 1 holds the number 1.
    if (!c.err) {
      EXPECT_EQ(r.val.asInt(), 1);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.err->Text(), c.err);
    }
  }
  Value d = InternKeyword("d");
  // A lookup with a default answers the default both for an index past the end and for a key that
  // is no Int, where Invoke reports an error.
  EXPECT_TRUE(t->ValueAtOr(MakeInt(2), d).sameAs(d));
  EXPECT_TRUE(t->ValueAtOr(NIL, d).sameAs(d));
  EXPECT_FALSE(TransientVectorType->Box(HostValue::ofValues(vals.data(), vals.size())).ok());
}

// A transient's blocks start unscanned while they hold only numbers; an
// object stored by conj! or assoc!, into a leaf or into the tail, must move
// its block into scanned memory, or a collection would reclaim the strings
// only the vector holds.
TEST(TransientVector, UnscannedBlocksNeverHideAnObject) {
  auto text = [](int64_t i) { return "s" + std::to_string(i); };
  auto vals = ints(0, 70);
  for (bool bulk : {false, true}) {
    SCOPED_TRACE(bulk);
    TransientVector* t = NewTransientVector(bulk ? args(vals) : Args{});
    if (!bulk)
      for (int64_t i = 0; i < 70; i++) (void)t->TransientConj(MakeInt(i));
    // With blocks of 32, the 70 numbers fill leaves 0-31 and 32-63 and leave 64-69 in the tail, so
    // 70 equals the count and appends.
    const int64_t at[] = {3, 40, 65, 70};  // a leaf, another leaf, the tail, a new tail slot
    for (int64_t i : at) ASSERT_TRUE(t->TransientAssoc(MakeInt(i), NewString(text(i))).ok());
    Value v = t->Persistent().val;
    GC_gcollect();
    // The new strings are there to reuse memory the first collection may have freed; without them
    // a lost string could keep its old bytes and the test would pass by luck.
    for (int i = 0; i < 20000; i++) (void)NewString("xxxxxxxxxx");
    GC_gcollect();
    for (int64_t i = 0; i <= 70; i++) {
      bool isText = std::find(std::begin(at), std::end(at), i) != std::end(at);
      // The expected string is a new object, so the comparison has to be by value and not by
      // identity.
      Value want = isText ? Value(NewString(text(i))) : MakeInt(i);
      EXPECT_TRUE(valueEquiv(v->ValueAt(MakeInt(i)), want)) << i;
    }
  }
}
