#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "vm/data/num/bigint.h"
#include "vm/engine/consts.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/engine/record.h"
#include "vm/data/string.h"
#include "base/thread.h"

using namespace qk;
using namespace qk::vm;

TEST(Consts, InternSharesOnlyEquivalentConstantsOfOneType) {
  Consts* p = NewConsts();
  int64_t one = p->Intern(MakeInt(1));
  EXPECT_EQ(p->Intern(MakeInt(1)), one);
  int64_t oneF = p->Intern(Value::MakeFloat(1.0));
  int64_t oneS = p->Intern(NewString("1"));
  EXPECT_NE(oneF, one);
  EXPECT_NE(oneS, oneF);
  EXPECT_NE(oneS, one);
  // 0.0 and -0.0 are equivalent keys but hash apart.
  EXPECT_NE(p->Intern(Value::MakeFloat(0.0)), p->Intern(Value::MakeFloat(-0.0)));
  EXPECT_EQ(p->Intern(NewString("ab")), p->Intern(NewString("ab")));
  // Identity kinds: two equal big integers, two equal records are two constants.
  BigInt* b1 = NewBigIntFromString("123456789012345678901234567890");
  BigInt* b2 = NewBigIntFromString("123456789012345678901234567890");
  EXPECT_NE(p->Intern(b1), p->Intern(b2));
  EXPECT_EQ(p->Intern(b1), p->Intern(b1));
  Value fields[] = {NewSymbol("a")};
  RecordType* rt = NewRecordType("R", fields);
  Value kv[] = {InternKeyword("a"), MakeInt(1)};
  Record* r1 = NewRecord(rt, NewArrayMap(kv));
  Record* r2 = NewRecord(rt, NewArrayMap(kv));
  EXPECT_NE(p->Intern(r1), p->Intern(r2));
  EXPECT_EQ(p->Intern(r1), p->Intern(r1));
}

TEST(Consts, AppendKeepsDuplicates) {
  Consts* p = NewConsts();
  int64_t first = p->Append(InternKeyword("k"));
  int64_t second = p->Append(InternKeyword("k"));
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(p->Intern(InternKeyword("k")), first);
}

// A module's pool is filled with Append; the constants are indexed only when
// a lookup first needs them, by Intern in the pool itself or in a child.
TEST(Consts, AppendedConstantsAreFoundByLaterLookups) {
  Consts* root = NewConsts();
  for (int i = 0; i < 100; i++) root->Append(MakeInt(i));
  Consts* child = NewChildConsts(root);
  EXPECT_EQ(child->Intern(MakeInt(42)), 42);
  EXPECT_EQ(child->Intern(MakeInt(1000)), 100);
  // Appends after the first lookup, then an Intern in between.
  root->Append(InternKeyword("a"));
  EXPECT_EQ(root->Intern(MakeInt(7)), 7);
  root->Append(InternKeyword("b"));
  EXPECT_EQ(root->Intern(InternKeyword("a")), 100);
  EXPECT_EQ(root->Intern(InternKeyword("b")), 101);
  EXPECT_EQ(root->Intern(InternKeyword("c")), 102);
  EXPECT_EQ(root->count(), 103);
}

TEST(Consts, IndexGrowsAndKeepsIndices) {
  Consts* p = NewConsts();
  for (int i = 0; i < 12; i++) EXPECT_EQ(p->Intern(MakeInt(i * 1000)), i);
  EXPECT_EQ(p->bucketCount(), 16u);
  p->Intern(MakeInt(-1));
  EXPECT_EQ(p->bucketCount(), 32u);
  for (int i = 0; i < 12; i++) EXPECT_EQ(p->Intern(MakeInt(i * 1000)), i);
  // Many constants across storage segments.
  for (int i = 0; i < 5000; i++) p->Intern(MakeInt(1'000'000 + i));
  for (int i = 0; i < 5000; i++) EXPECT_EQ(p->get(p->Intern(MakeInt(1'000'000 + i))).asInt(), 1'000'000 + i);
}

TEST(Consts, ChildPools) {
  Consts* root = NewConsts();
  for (int i = 0; i < 10; i++) root->Intern(MakeInt(i + 100));
  Consts* child = NewChildConsts(root);
  EXPECT_EQ(child->Base(), 10);
  EXPECT_EQ(child->Parent(), root);
  EXPECT_EQ(child->Intern(InternKeyword("new")), 10);
  EXPECT_EQ(child->Intern(MakeInt(103)), 3);
  EXPECT_EQ(child->count(), 11);
  EXPECT_EQ(child->get(3).asInt(), 103);
  GcVector<Value> all = child->AllValues();
  ASSERT_EQ(all.size(), 11u);
  for (int64_t i = 0; i < 11; i++) EXPECT_TRUE(all[static_cast<size_t>(i)].sameAs(child->get(i)));
  EXPECT_EQ(root->AllValues().size(), 10u);
  EXPECT_EQ(child->Values().size(), 1u);
  // A constant the parent gains after the child was made lies in the
  // child's index range: the child must not hand out that index.
  int64_t late = root->Intern(InternKeyword("late"));
  EXPECT_EQ(late, 10);
  int64_t mine = child->Intern(InternKeyword("late"));
  EXPECT_EQ(child->get(mine).String(), ":late");
  EXPECT_EQ(child->AllValues().size(), static_cast<size_t>(child->count()));
}

TEST(Consts, ReadersSeeStableConstantsWhileAWriterAppends) {
  Consts* p = NewConsts();
  p->Intern(MakeInt(0));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<int> readers{0};
  for (int t = 0; t < 3; t++) {
    readers++;
    spawnThread([&] {
      while (!done.load()) {
        int64_t n = p->count();
        for (int64_t i = 0; i < n; i += 7)
          if (p->get(i).asInt() != i) bad++;
      }
      readers--;
    });
  }
  for (int i = 1; i < 200000; i++) p->Append(MakeInt(i));
  done = true;
  while (readers.load() > 0) {
  }
  EXPECT_EQ(bad.load(), 0);
}
