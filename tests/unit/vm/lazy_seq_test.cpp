#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/seq_test_util.h"
#include "vm/data/coll/array_vector.h"
#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/coll/list.h"
#include "vm/data/string.h"
#include "base/thread.h"

using namespace qk::vm;
using namespace qk::vm::testing;
using qk::Error;

namespace {

LazySeq* lazyOf(Value v) {
  return NewLazySeq(fn([v](Args) -> Result { return v; }));
}

}  // namespace

TEST(LazySeq, RealisesTheThunksValue) {
  auto v123 = ints(1, 4);
  auto v12 = ints(1, 3);
  struct Case {
    const char* what;
    Value thunkValue;
    int64_t count;
    const char* printed;
    bool seqIsNone;
  };
  const Case cases[] = {
      {"nil", NIL, 0, "()", true},
      {"nothing", Value(), 0, "()", true},
      {"empty list", EmptyList, 0, "()", false},
      {"vector", NewArrayVector(args(v123)), 3, "(1 2 3)", false},
      {"lazy of a list", lazyOf(NewList(args(v12))), 2, "(1 2)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LazySeq* l = lazyOf(c.thunkValue);
    EXPECT_FALSE(l->IsRealized());
    EXPECT_EQ(l->RawCount(), c.count);
    EXPECT_TRUE(l->IsRealized());
    EXPECT_EQ(str(l), c.printed);
    EXPECT_EQ(l->Seq() == nullptr, c.seqIsNone);
    if (c.count == 0) {
      EXPECT_TRUE(SeqIsEmpty(l->Seq()));
      EXPECT_TRUE(l->First().isNil());
      EXPECT_EQ(l->More(), EmptyList);
      EXPECT_EQ(l->Next(), nullptr);
      EXPECT_EQ(hashValue(l), hashValue(EmptyList));
    } else {
      EXPECT_EQ(l->First().asInt(), 1);
      EXPECT_EQ(hashValue(l), hashValue(NewList(c.count == 3 ? args(v123) : args(v12))));
    }
  }
  // Resolve hands over the inner sequence itself.
  List* inner = NewList(args(v12));
  EXPECT_EQ(lazyOf(lazyOf(inner))->Resolve(), inner);
}

TEST(LazySeq, ConversionFailureIsRemembered) {
  int calls = 0;
  LazySeq* l = NewLazySeq(fn([&calls](Args) -> Result {
    calls++;
    return MakeInt(5);
  }));
  Error* first = nullptr;
  try {
    (void)l->First();
  } catch (const thrownPanic& p) {
    first = p.err;
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Text(), "don't know how to create ISeq from quenk.lang.Int");
  try {
    (void)l->First();
    ADD_FAILURE() << "no error the second time";
  } catch (const thrownPanic& p) {
    EXPECT_EQ(p.err, first);
  }
  EXPECT_TRUE(l->IsRealized());
  EXPECT_EQ(calls, 1);
  // A thunk that is no function at all fails the same way, without a crash.
  EXPECT_EQ(raisedText([] { (void)NewLazySeq(MakeInt(3))->First(); }), "3 is not a function");
}

TEST(LazySeq, ThunkErrorIsRaisedByEveryRealisingOperation) {
  Error* boom = Errorf("boom");
  int calls = 0;
  LazySeq* l = NewLazySeq(fn([boom, &calls](Args) -> Result {
    calls++;
    return boom;
  }));
  auto raisesBoom = [&](auto op) {
    try {
      op();
    } catch (const thrownPanic& p) {
      return p.err == boom;
    }
    return false;
  };
  EXPECT_TRUE(raisesBoom([&] { (void)l->First(); }));
  EXPECT_TRUE(raisesBoom([&] { (void)l->More(); }));
  EXPECT_TRUE(raisesBoom([&] { (void)l->Next(); }));
  EXPECT_TRUE(raisesBoom([&] { (void)l->Seq(); }));
  EXPECT_TRUE(raisesBoom([&] { (void)l->RawCount(); }));
  EXPECT_TRUE(raisesBoom([&] { (void)l->Hash(); }));
  EXPECT_TRUE(raisesBoom([&] { (void)l->toString(); }));
  EXPECT_TRUE(raisesBoom([&] { (void)l->Unbox(); }));
  EXPECT_TRUE(raisesBoom([&] { (void)l->ValueAt(MakeInt(0)); }));
  EXPECT_EQ(calls, 1);
}

// An outer lazy sequence whose value is an inner one that fails fails with
// the same error on every demand, and never later looks empty.
TEST(LazySeq, NestedFailureNeverLooksEmpty) {
  Error* boom = Errorf("boom");
  int calls = 0;
  LazySeq* inner = NewLazySeq(fn([boom, &calls](Args) -> Result {
    calls++;
    return boom;
  }));
  LazySeq* outer = lazyOf(inner);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(raisedText([&] { (void)outer->Seq(); }), "boom");
    EXPECT_EQ(raisedText([&] { (void)outer->RawCount(); }), "boom");
  }
  EXPECT_EQ(raisedText([&] { (void)inner->First(); }), "boom");
  EXPECT_EQ(calls, 1);
}

TEST(LazySeq, HostFaultLeavesItPending) {
  int attempt = 0;
  LazySeq* l = NewLazySeq(fn([&attempt](Args) -> Result {
    if (++attempt == 1) raise(Errorf("transient fault"));
    return EmptyList->Conj(MakeInt(9));
  }));
  LazySeq* outer = lazyOf(l);
  EXPECT_EQ(raisedText([&] { (void)outer->First(); }), "transient fault");
  EXPECT_FALSE(l->IsRealized());
  EXPECT_EQ(outer->First().asInt(), 9);
  EXPECT_EQ(l->First().asInt(), 9);
  EXPECT_EQ(attempt, 2);
}

TEST(LazySeq, ThingsThatRealiseNothing) {
  auto v = ints(0, 3);
  LazySeq* l = lazyOf(NewList(args(v)));
  Value d = InternKeyword("d");
  (void)l->Cons(MakeInt(1));
  (void)l->Conj(MakeInt(1));
  EXPECT_EQ(l->Empty().asObject(), EmptyList);
  for (Value k : {MakeInt(-1), Value(InternKeyword("k")), NIL})
    EXPECT_TRUE(l->ValueAtOr(k, d).sameAs(d)) << str(k);
  EXPECT_FALSE(l->IsRealized());
  EXPECT_EQ(l->ValueAtOr(MakeInt(2), d).asInt(), 2);
  EXPECT_TRUE(l->ValueAtOr(MakeInt(3), d).sameAs(d));
  EXPECT_TRUE(l->IsRealized());
}

// A thunk that demands its own sequence, directly or round a cycle, gets an
// error instead of waiting for itself.
TEST(LazySeq, SelfDemandFailsInsteadOfDeadlocking) {
  const std::string want = "lazy sequence demands itself while being realised";
  LazySeq* self = nullptr;
  self = NewLazySeq(fn([&self](Args) -> Result {
    (void)self->First();
    return NIL;
  }));
  EXPECT_EQ(raisedText([&] { (void)self->First(); }), want);

  // Thunks whose values lead back round: a -> b -> a, and one giving itself.
  LazySeq* a = nullptr;
  LazySeq* b = NewLazySeq(fn([&a](Args) -> Result { return a; }));
  a = lazyOf(b);
  EXPECT_EQ(raisedText([&] { (void)a->Seq(); }), want);
  EXPECT_EQ(raisedText([&] { (void)b->Seq(); }), want);
  LazySeq* loop = nullptr;
  loop = NewLazySeq(fn([&loop](Args) -> Result { return loop; }));
  EXPECT_EQ(raisedText([&] { (void)loop->RawCount(); }), want);

  // Demanding through another lazy sequence that is being realised.
  LazySeq* p = nullptr;
  LazySeq* q = NewLazySeq(fn([&p](Args) -> Result {
    (void)p->First();
    return NIL;
  }));
  p = lazyOf(q);
  EXPECT_EQ(raisedText([&] { (void)p->First(); }), want);
}

TEST(LazySeq, DeepNestingRealisesIteratively) {
  constexpr int kDepth = 1000000;
  auto v = ints(1, 3);
  Value s = NewList(args(v));
  for (int i = 0; i < kDepth; i++) s = lazyOf(s);
  EXPECT_EQ(s.as<LazySeq>()->RawCount(), 2);
  EXPECT_EQ(str(s), "(1 2)");

  // Each level made only when the one above runs.
  struct Maker {
    static Result make(int depth) {
      if (depth == 0) return Value(EmptyList->Conj(InternKeyword("bottom")));
      return Value(NewLazySeq(fn([depth](Args) { return make(depth - 1); })));
    }
  };
  Value top = Maker::make(kDepth).val;
  EXPECT_EQ(str(top->First()), ":bottom");
}

TEST(LazySeq, LongChainsWalkIteratively) {
  // (cons 0 (lazy (cons 1 (lazy ...)))) a million long.
  struct Gen {
    static Value from(int64_t i) {
      if (i == 1000000) return Value();
      return NewLazySeq(fn([i](Args) -> Result { return Value(NewCons(MakeInt(i), from(i + 1).asObject())); }));
    }
  };
  Value s = Gen::from(0);
  EXPECT_EQ(s->RawCount(), 1000000);
  EXPECT_EQ(s->ValueAt(MakeInt(999999)).asInt(), 999999);
}

TEST(LazySeq, ConcurrentDemandsRunTheThunkOnce) {
  std::atomic<int> calls{0};
  LazySeq* l = NewLazySeq(fn([&calls](Args) -> Result {
    calls++;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return EmptyList->Conj(MakeInt(1));
  }));
  constexpr int kThreads = 8;
  std::atomic<int> done{0}, ones{0};
  for (int t = 0; t < kThreads; t++)
    spawnThread([l, &done, &ones] {
      if (l->First().asInt() == 1) ones++;
      done++;
    });
  while (done.load() < kThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(ones.load(), kThreads);
}

namespace {

std::atomic<int> stepCalls{0};

// A native step: the list (a b), or an error when a is not an Int.
Result pairStep(Value a, Value b) {
  stepCalls++;
  if (!a.isInt()) return Errorf("step expected an Int");
  Value items[] = {a, b};
  return NewListObj(Args(items, 2));
}

}  // namespace

TEST(LazySeq, NativeStepRunsOnceOverItsOperands) {
  stepCalls = 0;
  LazySeq* l = NewLazyStep(pairStep, MakeInt(1), MakeInt(2));
  EXPECT_FALSE(l->IsRealized());
  EXPECT_EQ(str(l), "(1 2)");
  EXPECT_EQ(l->RawCount(), 2);
  EXPECT_TRUE(l->IsRealized());
  EXPECT_EQ(stepCalls.load(), 1);
  // Its failure is kept, as a thunk's is: every demand raises it, the step
  // does not run again.
  LazySeq* bad = NewLazyStep(pairStep, NIL, NIL);
  for (int i = 0; i < 2; i++) {
    try {
      (void)bad->First();
      ADD_FAILURE() << "no failure";
    } catch (const thrownPanic& p) {
      EXPECT_EQ(p.err->Text(), "step expected an Int");
    }
  }
  EXPECT_EQ(stepCalls.load(), 2);
}

// A cell and its lazy rest share one block: the rest alone, held only
// through a pointer into the middle of that block, stays alive and intact
// across collections, and realises as a rest made apart would.
TEST(LazySeq, RestSharingTheCellsBlockOutlivesTheCell) {
  stepCalls = 0;
  Object* rest = NewConsOnLazyStep(MakeInt(0), pairStep, MakeInt(1), MakeInt(2))->More();
  for (int round = 0; round < 3; round++) {
    GC_gcollect();
    for (int i = 0; i < 10000; i++) (void)NewCons(MakeInt(i), nullptr);
  }
  ASSERT_EQ(rest->kind(), Kind::LazySeq);
  EXPECT_EQ(str(rest), "(1 2)");
  EXPECT_EQ(stepCalls.load(), 1);
}
