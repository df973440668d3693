/*
 * Checks sequences that compute their elements on demand, namely ranges, repeats and iterations,
 * and the reduced wrapper next to them. The tests step through them and compare the outcome with
 * lists, by text, by element or by hash. At the end of a finite sequence Next gives null while
 * More gives the empty list. A step that cannot be computed raises its error, which the tests
 * catch as text.
 */
#include <gtest/gtest.h>

#include <limits>

#include "support/seq_test_util.h"
#include "vm/data/coll/array_vector.h"
#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/coll/iterate.h"
#include "vm/data/coll/range.h"
#include "vm/data/coll/reduced.h"
#include "vm/data/coll/repeat.h"
#include "vm/data/string.h"

using namespace qk::vm;
using namespace qk::vm::testing;

namespace {
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
}  // namespace

TEST(Range, CountsLooksUpAndPrints) {
  Object* r = NewRange(0, 5, 1);
  ASSERT_TRUE(Value(r).is<Range>());
  EXPECT_EQ(r->RawCount(), 5);
  EXPECT_EQ(str(r), "(0 1 2 3 4)");
  EXPECT_EQ(r->ValueAt(MakeInt(2)).asInt(), 2);
  // A float key is not converted: 1.0 gives nil although index 1 exists.
  for (Value k : {MakeInt(5), MakeInt(-1), Value::MakeFloat(1), NIL}) EXPECT_TRUE(r->ValueAt(k).isNil()) << str(k);
  EXPECT_EQ(str(r->Conj(InternKeyword("x"))), "(:x 0 1 2 3 4)");
  EXPECT_EQ(r->Empty().asObject(), EmptyList);
  EXPECT_EQ(r->Type(), RangeType);

  // An empty span, a zero step and a step that leads away from the end all give the shared empty
  // list, not a Range object.
  for (auto [s, e, st] : {std::tuple{5, 5, 1}, {0, 10, 0}, {0, 10, -1}}) EXPECT_EQ(NewRange(s, e, st), EmptyList);

  // After 1 the next step would be -2, beyond the excluded end 0, so the count is 4.
  Object* down = NewRange(10, 0, -3);
  EXPECT_EQ(str(NewList(args(elems(down)))), "(10 7 4 1)");
  EXPECT_EQ(down->RawCount(), 4);
  Object* last = down->Next()->Next()->Next();
  EXPECT_EQ(last->First().asInt(), 1);
  EXPECT_EQ(last->Next(), nullptr);
  EXPECT_EQ(last->More(), EmptyList);
}

// Near the Int limits a range ends where it should: stepping never wraps,
// and the count is the number of elements a walk finds.
TEST(Range, NeverWrapsAtTheLimits) {
  struct Case {
    int64_t start, end, step;
    int64_t count;
    int64_t lastElem;
  };
  // In each row but the fifth, one step past the last element leaves the Int range. From kMax - 10
  // by 3 the elements are kMax - 10, kMax - 7, kMax - 4 and kMax - 1; the next would be kMax + 2.
  // From -5 by kMax there is just kMax - 5 after the start.
  const Case cases[] = {
      {kMax - 2, kMax, 5, 1, kMax - 2},
      {kMax - 10, kMax, 3, 4, kMax - 1},
      {kMin + 2, kMin, -5, 1, kMin + 2},
      {kMin + 10, kMin, -3, 4, kMin + 1},
      {kMax - 3, kMax, 1, 3, kMax - 1},
      {-5, kMax, kMax, 2, kMax - 5},
      {5, kMin, kMin, 2, 5 + kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Sprintf("%d %d %d", c.start, c.end, c.step));
    Object* r = NewRange(c.start, c.end, c.step);
    EXPECT_EQ(r->RawCount(), c.count);
    auto walked = elems(r);
    ASSERT_EQ(static_cast<int64_t>(walked.size()), c.count);
    EXPECT_EQ(walked.back().asInt(), c.lastElem);
    EXPECT_EQ(r->ValueAt(MakeInt(c.count - 1)).asInt(), c.lastElem);
    EXPECT_TRUE(r->ValueAt(MakeInt(c.count)).isNil());
  }
  // More elements than the largest Int: the count saturates.
  EXPECT_EQ(NewRange(kMin, kMax, 1)->RawCount(), kMax);
  // The distance is 2^64 - 1, so a step of 2 gives 2^63 elements, one more than an Int can hold. A
  // step of 3 fits again, and its expected value is worked out in 128 bits because the distance
  // itself does not fit.
  EXPECT_EQ(NewRange(kMin, kMax, 2)->RawCount(), kMax);
  EXPECT_EQ(NewRange(kMin, kMax, 3)->RawCount(), (static_cast<__int128>(kMax) - kMin + 2) / 3);
  // The expected value is kMin + (kMax - 1), which is -2, written so that no partial sum
  // overflows.
  EXPECT_EQ(NewRange(kMin, kMax, 1)->ValueAt(MakeInt(kMax - 1)).asInt(), kMax - 2 + kMin + 1);
}

TEST(Range, Infinite) {
  InfiniteRange* r = NewInfiniteRange(0, 1);
  // An endless range prints a placeholder, since listing its elements would not finish.
  EXPECT_EQ(str(r), "(range ...)");
  Object* s = r;
  for (int i = 0; i < 1000; i++) s = s->Next();
  EXPECT_EQ(s->First().asInt(), 1000);
  EXPECT_EQ(r->Type(), RangeType);
  EXPECT_EQ(str(r->Cons(MakeInt(-1))->First()), "-1");
  Object* nearEnd = NewInfiniteRange(kMax - 1, 1)->Next();
  EXPECT_EQ(nearEnd->First().asInt(), kMax);
  // The largest Int is still a readable element; the error comes with the step beyond it, through
  // Next here and through More for a negative step below.
  EXPECT_EQ(raisedText([&] { (void)nearEnd->Next(); }), "integer overflow");
  EXPECT_EQ(raisedText([&] { (void)NewInfiniteRange(kMin, -1)->More(); }), "integer overflow");
}

TEST(Repeat, FiniteAndEndless) {
  Value a = InternKeyword("a");
  Repeat* r = NewRepeat(a, 3);
  EXPECT_EQ(str(r), "(:a :a :a)");
  EXPECT_EQ(r->RawCount(), 3);
  EXPECT_EQ(r->Next()->Next()->More(), EmptyList);
  EXPECT_EQ(r->Next()->Next()->Next(), nullptr);
  Object* c = r->Cons(MakeInt(0));
  EXPECT_TRUE(Value(c).is<List>());
  EXPECT_EQ(c->RawCount(), 4);
  EXPECT_EQ(str(c), "(0 :a :a :a)");

  // A count of -1 makes the repeat endless. RawCount hands the -1 on, and printing shows an empty
  // list instead of looping.
  Repeat* endless = NewRepeat(a, -1);
  EXPECT_EQ(endless->RawCount(), -1);
  EXPECT_EQ(str(endless), "()");
  // The endless repeat also accepts an element in front, after which the walk continues into the
  // repeat itself.
  Object* s = endless->Cons(MakeInt(0));
  EXPECT_EQ(s->First().asInt(), 0);
  s = s->Next();
  for (int i = 0; i < 100; i++, s = s->Next()) ASSERT_EQ(str(s->First()), ":a");
  EXPECT_EQ(str(NewRepeat(a, 0)), "()");
  EXPECT_TRUE(NewRepeat(a, 0)->First().isNil());
}

TEST(Iterate, StepsAndFailsLoudly) {
  Value inc = fn([](Args a) -> Result { return MakeInt(a[0].asInt() + 1); });
  Iterate* it = NewIterate(inc, MakeInt(0));
  Object* s = it->Cons(MakeInt(-1));
  // Stops after five elements by counting, because the iteration has no end of its own.
  auto firstFive = [&] {
    GcVector<Value> out;
    Object* x = s;
    for (int i = 0; i < 5; i++, x = x->Next()) out.push_back(x->First());
    return out;
  };
  EXPECT_EQ(str(NewList(args(firstFive()))), "(-1 0 1 2 3)");
  // Printing shows the function and the current value, here 1 after one step, and does not walk
  // on.
  EXPECT_EQ(str(it->Next()), Sprintf("<quenk.lang.Iterate %s 1>", inc));

  // Failing on the second step: two elements, then the function's error
  // (ending quietly would pass the failure off as the end).
  Value failing = fn([](Args a) -> Result {
    if (a[0].asInt() == 1) return Errorf("step failed");
    return MakeInt(a[0].asInt() + 1);
  });
  Object* f = NewIterate(failing, MakeInt(0));
  EXPECT_EQ(f->First().asInt(), 0);
  // Element 1 was computed from 0 and can be read; the failure belongs to the step that starts
  // from 1.
  Object* second = f->Next();
  EXPECT_EQ(second->First().asInt(), 1);
  EXPECT_EQ(raisedText([&] { (void)second->Next(); }), "step failed");
  EXPECT_EQ(raisedText([&] { (void)second->More(); }), "step failed");
}

TEST(Reduced, WrapsAndDerefs) {
  Reduced* r = NewReduced(MakeInt(5));
  EXPECT_EQ(str(r), "#reduced<5>");
  EXPECT_EQ(r->Deref().asInt(), 5);
  EXPECT_TRUE(IsReduced(r));
  EXPECT_FALSE(IsReduced(MakeInt(5)));
  EXPECT_EQ(r->Type(), ReducedType);
  EXPECT_TRUE(r->has(CAP_REFERENCE));
  EXPECT_FALSE(ReducedType->Box(HostValue::ofInt(1)).ok());
}

TEST(GeneratedSeqs, TypeObjects) {
  // These two type objects report themselves as their own type, whereas the range and reduced
  // types report TypeType.
  EXPECT_EQ(RepeatType->Type(), RepeatType);
  EXPECT_EQ(IterateType->Type(), IterateType);
  EXPECT_EQ(RangeType->Type(), TypeType);
  EXPECT_EQ(ReducedType->Type(), TypeType);
  EXPECT_EQ(RangeType->Name(), "quenk.lang.Range");
  EXPECT_FALSE(RangeType->Box(HostValue::ofInt(1)).ok());
  EXPECT_EQ(RepeatType->Unbox().k, HostValue::K::None);
}

// Sequential values without a hash of their own hash as the list of their
// elements, so that equal sequences hash alike.
TEST(GeneratedSeqs, HashLikeTheirElements) {
  auto vals = ints(0, 3);
  uint32_t want = hashValue(NewList(args(vals)));
  EXPECT_EQ(hashValue(NewRange(0, 3, 1)), want);
  // The vector starts at -1, so its Next is the sequence 0, 1, 2 and must hash like the list of
  // those three.
  EXPECT_EQ(hashValue(NewArrayVector(args(ints(-1, 3)))->Next()), want);
  EXPECT_EQ(hashValue(NewRepeat(MakeInt(7), 2)), hashValue(NewList(GcVector<Value>{MakeInt(7), MakeInt(7)})));
  Value inc = fn([](Args a) -> Result {
    // Failing at 2 is what brings the hashing of this iteration to an end.
    if (a[0].asInt() == 2) return Errorf("stop");
    return MakeInt(a[0].asInt() + 1);
  });
  // An iteration is endless; hashing one that fails reports the failure.
  EXPECT_EQ(raisedText([&] { (void)hashValue(NewIterate(inc, MakeInt(0))); }), "stop");
}
