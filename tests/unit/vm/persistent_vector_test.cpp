/*
 * Checks the persistent vector, a trie of 32-element leaves with a separate tail, and the sequence
 * that walks it. Some tests read the shift, root and tail fields directly, so they fix the layout
 * as well as the behaviour. Others derive several versions from one base and then look at the base
 * again, since an update must leave earlier versions alone. Most elements are integers that follow
 * from their index, which makes a misplaced slot show up as a wrong number.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/seq_test_util.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/hash.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/string.h"
#include "base/thread.h"

using namespace qk::vm;
using namespace qk::vm::testing;

namespace {

// A failed ASSERT leaves just this helper, so the calling test carries on after a mismatch. With
// offset 5, index 0 must hold 5.
void expectElements(PersistentVector* v, int64_t n, int64_t offset = 0) {
  ASSERT_EQ(v->count, n);
  for (int64_t i = 0; i < n; i++) ASSERT_EQ(v->nth(i).asInt(), i + offset) << "index " << i;
}

}  // namespace

TEST(PersistentVector, BulkBuildShapes) {
  struct Case {
    int64_t n;
    unsigned shift;
    uint32_t rootLen;
    int64_t tailLen, tailOff;
  };
  // A bulk build puts each full group of 32 into the trie, so a multiple of 32 has an empty tail
  // that starts at n. 33 elements give one leaf and a tail of 1. 1056 is 33 leaves, one more than
  // a root of 32 can hold, so the shift goes from 5 to 10 and the root gets two children.
  const Case cases[] = {
      {0, 5, 0, 0, 0}, {31, 5, 0, 31, 0}, {32, 5, 1, 0, 32}, {33, 5, 1, 1, 32},
      {1024, 5, 32, 0, 1024}, {1056, 10, 2, 0, 1056}, {1057, 10, 2, 1, 1056},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    auto vals = ints(0, c.n);
    PersistentVector* v = NewPersistentVector(args(vals));
    EXPECT_EQ(v->shift, c.shift);
    EXPECT_EQ(v->root->len, c.rootLen);
    EXPECT_EQ(v->tailLen(), c.tailLen);
    EXPECT_EQ(v->tailOff, c.tailOff);
    expectElements(v, c.n);
  }
  // 1056: the second child of the root holds one leaf.
  auto vals = ints(0, 1056);
  PersistentVector* v = NewPersistentVector(args(vals));
  EXPECT_EQ(static_cast<VNode*>(v->root->kids()[0])->len, 32u);
  EXPECT_EQ(static_cast<VNode*>(v->root->kids()[1])->len, 1u);
}

TEST(PersistentVector, AppendingKeepsEveryVersion) {
  GcVector<PersistentVector*> versions;
  PersistentVector* v = EmptyPersistentVector();
  versions.push_back(v);
  for (int64_t i = 0; i < 1100; i++) {
    v = v->Conj(MakeInt(i)).as<PersistentVector>();
    versions.push_back(v);
    if (i == 32) {
      EXPECT_EQ(v->tailOff, 32);  // the 33rd append made the first leaf
    }
    if (i == 1055) {
      // Unlike the bulk build of 1056, appending still keeps the last 32 elements in the tail: the
      // trie holds 1024 in 32 leaves, which fit under one root. The next append has to move that
      // full tail in as leaf 33.
      EXPECT_EQ(v->shift, 5u);
    }
    if (i == 1056) {
      EXPECT_EQ(v->shift, 10u);  // append number 1057 raised the root
    }
  }
  // Checked after all the appends, so a later append that wrote over an older version's elements
  // would be caught. Version n holds the numbers 0 to n - 1.
  for (size_t n = 0; n < versions.size(); n++) expectElements(versions[n], static_cast<int64_t>(n));
  // Appending onto a bulk-built multiple of 32 starts a new tail.
  auto vals = ints(0, 64);
  PersistentVector* b = NewPersistentVector(args(vals))->Conj(MakeInt(64)).as<PersistentVector>();
  EXPECT_EQ(b->tailOff, 64);
  EXPECT_EQ(b->tailLen(), 1);
  expectElements(b, 65);
}

// Two versions appended to the same base each keep their own element, also
// when the appends race on several threads.
TEST(PersistentVector, BranchingAppendsDoNotShareSlots) {
  auto vals = ints(0, 40);
  // The base has 41 elements, the last 9 of them in the tail at 32 to 40. Both branches below
  // therefore append at index 41, the same position in the tail.
  PersistentVector* base = NewPersistentVector(args(vals))->Conj(MakeInt(40)).as<PersistentVector>();
  Value a = base->Conj(InternKeyword("a"));
  Value b = base->Conj(InternKeyword("b"));
  EXPECT_EQ(str(a->ValueAt(MakeInt(41))), ":a");
  EXPECT_EQ(str(b->ValueAt(MakeInt(41))), ":b");
  EXPECT_EQ(base->count, 41);
  EXPECT_EQ(str(a->Conj(MakeInt(1))->ValueAt(MakeInt(41))), ":a");

  constexpr int kThreads = 8, kAppends = 200;
  // Sized before the threads start, so each thread writes its own slot and nothing reallocates.
  // The increment of done comes after that write and is a thread's last use of the captured
  // locals, so the waiting loop both publishes the results and keeps the locals alive long enough.
  GcVector<Value> results(kThreads);
  std::atomic<int> done{0};
  for (int t = 0; t < kThreads; t++)
    spawnThread([base, t, &results, &done] {
      Value v = base;
      // With 200 appends a thread stays within t * 1000 to t * 1000 + 199, so an element taken
      // from another thread's version is recognisable.
      for (int i = 0; i < kAppends; i++) v = v->Conj(MakeInt(t * 1000 + i));
      results[t] = v;
      done++;
    });
  while (done.load() < kThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int t = 0; t < kThreads; t++) {
    auto* v = results[t].as<PersistentVector>();
    ASSERT_EQ(v->count, 41 + kAppends);
    for (int i = 0; i < kAppends; i++) ASSERT_EQ(v->nth(41 + i).asInt(), t * 1000 + i);
  }
}

TEST(PersistentVector, AssocAndDissoc) {
  auto vals = ints(0, 40);
  PersistentVector* v = NewPersistentVector(args(vals));
  Value x = InternKeyword("x");
  // Assoc at an index equal to the count appends. Index 41 would leave a gap, and like a negative
  // or non-integer key it gives nil.
  EXPECT_EQ(str(v->Assoc(MakeInt(40), x)->ValueAt(MakeInt(40))), ":x");
  for (Value k : {MakeInt(41), MakeInt(-1), Value(x), NIL}) EXPECT_TRUE(v->Assoc(k, x).isNil()) << str(k);
  EXPECT_TRUE(v->Dissoc(MakeInt(0)).isNil());
  // With 40 elements the tail starts at 32, so these are the first and last positions of the only
  // leaf and of the tail.
  for (int64_t i : {0, 31, 32, 39}) {
    Value w = v->Assoc(MakeInt(i), x);
    EXPECT_EQ(str(w->ValueAt(MakeInt(i))), ":x");
    EXPECT_EQ(w->RawCount(), 40);
  }
  expectElements(v, 40);
  auto big = ints(0, 5000);
  PersistentVector* d = NewPersistentVector(args(big));
  // 5000 elements need a second trie level. Index 4000 is leaf 125, slot 0: child 3 of the root,
  // then leaf 29 in it. Index 3999 is the last slot of the leaf before, which the copy must leave
  // as it was.
  Value w = d->Assoc(MakeInt(4000), x);
  EXPECT_EQ(str(w->ValueAt(MakeInt(4000))), ":x");
  EXPECT_EQ(w->ValueAt(MakeInt(3999)).asInt(), 3999);
  expectElements(d, 5000);
}

// Blocks of numbers only are left unscanned by the collector. Every way an
// object can arrive in such a block (an append where the tail has room, or
// after another version took it, a replaced element in a leaf or in the
// tail, the first element of a fresh tail) must give a scanned block, or a
// collection would reclaim the strings only the vector holds.
TEST(PersistentVector, UnscannedBlocksNeverHideAnObject) {
  auto text = [](int i) { return "s" + std::to_string(i); };
  auto vals = ints(0, 100);
  PersistentVector* bulk = NewPersistentVector(args(vals));
  PersistentVector* grown = EmptyPersistentVector();
  for (int i = 0; i < 100; i++) grown = grown->Conj(MakeInt(i)).as<PersistentVector>();
  for (PersistentVector* v : {bulk, grown}) {
    EXPECT_TRUE(v->tail->pointerFree);
    EXPECT_TRUE(static_cast<const VBuf*>(v->root->kids()[0])->pointerFree);
  }
  // Keeps the number of the text, not the string itself: a reference held here would keep the
  // string alive and the test could no longer notice a block the collector skipped.
  struct Made {
    Value vec;
    int64_t at;
    int text;
  };
  GcVector<Made> made;
  int t = 0;
  // v is not reassigned in the loop, so each update starts from the same 100 numbers: three leaves
  // up to index 95 and a tail holding 96 to 99.
  for (PersistentVector* v : {bulk, grown}) {
    made.push_back({v->Conj(NewString(text(t))), 100, t}), t++;  // onto the tail (with room when grown)
    (void)v->Conj(MakeInt(-1));                                   // a number takes that room
    made.push_back({v->Conj(NewString(text(t))), 100, t}), t++;  // so this version copies
    made.push_back({v->Assoc(MakeInt(5), NewString(text(t))), 5, t}), t++;    // in a leaf
    made.push_back({v->Assoc(MakeInt(97), NewString(text(t))), 97, t}), t++;  // in the tail
    PersistentVector* full = NewPersistentVector(args(ints(0, 128)));
    made.push_back({full->Conj(NewString(text(t))), 128, t}), t++;     // a fresh tail
  }
  // The strings allocated between the two collections can take over reclaimed memory. Without them
  // a lost element might still show its old bytes and pass.
  GC_gcollect();
  for (int i = 0; i < 20000; i++) (void)NewString("xxxxxxxxxx");
  GC_gcollect();
  for (const Made& m : made) {
    SCOPED_TRACE(m.text);
    Value got = m.vec->ValueAt(MakeInt(m.at));
    EXPECT_TRUE(valueEquiv(got, Value(NewString(text(m.text)))));
  }
  expectElements(bulk, 100);
  expectElements(grown, 100);
}

TEST(PersistentVector, InvokeAndLookup) {
  auto vals = ints(0, 40);
  PersistentVector* v = NewPersistentVector(args(vals));
  struct Case {
    GcVector<Value> args;
    const char* err;  // null: gives the element 3
  };
  const Case cases[] = {
      {{MakeInt(3)}, nullptr},
      {{MakeInt(40)}, "index out of bounds: 40"},
      {{MakeInt(-1)}, "index out of bounds: -1"},
      {{InternKeyword("k")}, "vector key must be Int"},
      {{MakeInt(1), MakeInt(2)}, "wrong number of arguments: 2, expected: 1"},
      {{}, "wrong number of arguments: 0, expected: 1"},
  };
  for (const auto& c : cases) {
    // A call reports what is wrong with its key or its argument count as an error, and the value
    // is then nil. With two arguments the count is reported even though both are valid indices.
    Result r = v->Invoke(args(c.args));
    if (!c.err) {
      EXPECT_EQ(r.val.asInt(), 3);
    } else {
      ASSERT_FALSE(r.ok()) << c.err;
      EXPECT_EQ(r.err->Text(), c.err);
      EXPECT_TRUE(r.val.isNil());
    }
  }
  Value d = InternKeyword("d");
  // Unlike a call, a lookup with a default treats a key out of range and a key of the wrong type
  // alike: both give the default.
  EXPECT_TRUE(v->ValueAtOr(MakeInt(40), d).sameAs(d));
  EXPECT_TRUE(v->ValueAtOr(NIL, d).sameAs(d));
  EXPECT_TRUE(v->Contains(MakeInt(39)));
  EXPECT_FALSE(v->Contains(MakeInt(40)));
  EXPECT_EQ(v->Arity(), 1);
}

TEST(PersistentVector, MetadataAndEmpty) {
  auto vals = ints(0, 3);
  Value m = InternKeyword("m");
  Value v = NewPersistentVector(args(vals))->WithMeta(m);
  EXPECT_TRUE(v->Meta().sameAs(m));
  EXPECT_TRUE(v->Conj(MakeInt(3))->Meta().sameAs(m));
  EXPECT_TRUE(v->Assoc(MakeInt(0), m)->Meta().sameAs(m));
  Value e = v->Empty();
  EXPECT_EQ(e->RawCount(), 0);
  EXPECT_TRUE(e->Meta().sameAs(m));
  EXPECT_EQ(str(e), "[]");
  EXPECT_EQ(e->Seq(), EmptyList);
  // e carries metadata and still hashes like the empty list, so metadata stays out of the hash.
  EXPECT_EQ(hashValue(e), hashValue(EmptyList));
  EXPECT_TRUE(e->Equals(NewArrayVector({})));
  EXPECT_TRUE(NewArrayVector({})->Equals(e));
}

TEST(PersistentVector, LooksLikeTheArrayVector) {
  auto vals = ints(0, 40);
  PersistentVector* p = NewPersistentVector(args(vals));
  ArrayVector* a = NewArrayVector(args(vals));
  // Equality is asked from both sides because each class answers with its own Equals.
  EXPECT_TRUE(p->Equals(a));
  EXPECT_TRUE(a->Equals(p));
  EXPECT_EQ(p->Hash(), a->Hash());
  EXPECT_EQ(p->Hash(), hashValue(NewList(args(vals))));
  EXPECT_EQ(str(p), str(a));
  EXPECT_FALSE(p->Equals(NewPersistentVector(args(ints(0, 39)))));
  EXPECT_FALSE(p->Equals(p->Assoc(MakeInt(39), NIL)));
  // The list has the same hash as p, but Equals refuses it here, so equal hashes alone do not make
  // the two equal.
  EXPECT_FALSE(p->Equals(NewList(args(vals))));
  HostValue h = p->Unbox();
  ASSERT_EQ(h.n, 40u);
  EXPECT_EQ(h.vals[39].asInt(), 39);
  Result boxed = PersistentVectorType->Box(HostValue::ofValues(vals.data(), vals.size()));
  ASSERT_TRUE(boxed.ok());
  EXPECT_TRUE(boxed.val.is<PersistentVector>());
  EXPECT_EQ(boxed.val->RawCount(), 40);
  // Boxing takes an array of values and refuses a plain integer, while the sequence type refuses
  // even the array.
  EXPECT_FALSE(PersistentVectorType->Box(HostValue::ofInt(1)).ok());
  EXPECT_FALSE(SequenceType->Box(HostValue::ofValues(vals.data(), vals.size())).ok());
}

TEST(PersistentVectorSeq, StepsAndPrints) {
  auto vals = ints(1, 4);
  Object* s = NewArrayVector(args(vals))->WithMeta(InternKeyword("m"))->Seq();
  EXPECT_EQ(s->Type(), SequenceType);
  EXPECT_EQ(str(s), "(seq [1 2 3])");
  Object* n = s->Next();
  EXPECT_EQ(str(n), "(seq [2 3])");
  EXPECT_EQ(n->RawCount(), 2);
  EXPECT_EQ(n->Type(), SequenceType);
  // Conj on the sequence puts the element in front, whereas on the vector it goes to the end.
  EXPECT_EQ(str(NewList(args(elems(n->Conj(MakeInt(0)).asObject())))), "(0 2 3)");
  Value d = InternKeyword("d");
  EXPECT_EQ(n->ValueAtOr(MakeInt(1), d).asInt(), 3);
  // Indices count from the current position: n is (2 3), so 1 gives 3 and 2 is already past the
  // end. INT64_MAX would wrap to a negative index if it were added to the position unchecked.
  for (Value k : {MakeInt(2), MakeInt(-1), MakeInt(INT64_MAX), NIL}) EXPECT_TRUE(n->ValueAtOr(k, d).sameAs(d));
  EXPECT_EQ(n->Next()->Next(), nullptr);
  EXPECT_EQ(n->Next()->More(), EmptyList);
  EXPECT_EQ(n->Empty().asObject(), EmptyList);

  // Walking across leaves and into the tail gives every element.
  auto big = ints(0, 1100);
  // 1100 elements put 1088 into 34 leaves under a two-level trie and leave 12 in the tail, so the
  // walk crosses both kinds of boundary.
  PersistentVector* v = NewPersistentVector(args(big));
  auto walked = elems(v->Seq());
  ASSERT_EQ(walked.size(), 1100u);
  for (int64_t i = 0; i < 1100; i++) ASSERT_EQ(walked[i].asInt(), i);
  EXPECT_EQ(hashValue(v->Seq()->Next()), hashValue(NewList(args(ints(1, 1100)))));
}
