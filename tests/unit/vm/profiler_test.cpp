/*
 * Checks the opcode profiler by running small chunks, or recording opcodes by hand, and reading
 * the counts back as snapshots. Counts and the enabling flag are global, so a test has to start
 * from a reset and leave profiling off.
 */
#include <gtest/gtest.h>

#include "support/chunk_asm.h"
#include "vm/engine/profiler.h"

using namespace qk;
using namespace qk::vm;
using qk::vm::testing::Asm;
using qk::vm::testing::run;

namespace {

CodeChunk* constReturn() {
  Asm m;
  m.op(OP_LOAD_CONST, {m.k(MakeInt(1))});
  m.op(OP_RETURN);
  return m.chunk(4);
}

// The destructor also runs when a failed ASSERT returns early, so neither the flag nor the counts
// leak into the next test.
struct ProfilingOn {
  ProfilingOn() {
    ResetProfile();
    ProfilingEnabled.store(1);
  }
  ~ProfilingOn() {
    ProfilingEnabled.store(0);
    ResetProfile();
  }
};

}  // namespace

TEST(Profiler, OffCountsNothing) {
  ResetProfile();
  ASSERT_TRUE(run(constReturn()).ok());
  EXPECT_TRUE(ProfileSnapshot().empty());
  EXPECT_TRUE(PairSnapshot().empty());
}

TEST(Profiler, CountsOpcodesAndPairs) {
  CodeChunk* c = constReturn();
  ProfilingOn on;
  ASSERT_TRUE(run(c).ok());
  auto ops = ProfileSnapshot();
  ASSERT_EQ(ops.size(), 2u);
  for (const auto& r : ops) EXPECT_EQ(r.Count, 1u);
  EXPECT_EQ(ops[0].Name, "LOAD_CONST");
  EXPECT_EQ(ops[1].Name, "RETURN");
  auto pairs = PairSnapshot();
  // Two executed opcodes make two pairs, because the first one is paired with NOOP as its
  // predecessor.
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].PrevName, "NOOP");
  EXPECT_EQ(pairs[0].CurrName, "LOAD_CONST");
  EXPECT_EQ(pairs[1].PrevName, "LOAD_CONST");
  EXPECT_EQ(pairs[1].CurrName, "RETURN");
  // An undefined opcode is counted before it is refused.
  Asm bad;
  bad.chunk(4)->Append32(200);
  EXPECT_TRUE(run(bad.chunk(4)).err);
  bool counted = false;
  for (const auto& r : ProfileSnapshot())
    if (r.Opcode == 200) counted = r.Name == "???" && r.Count == 1;
  EXPECT_TRUE(counted);
  ResetProfile();
  EXPECT_TRUE(ProfileSnapshot().empty());
  EXPECT_TRUE(PairSnapshot().empty());
}

TEST(Profiler, OrdersByCountWithTheReportsExchange) {
  ProfilingOn on;
  // Counts 1, 2, 1, 2 for opcodes 0, 1, 2, 3.
  int counts[] = {1, 2, 1, 2};
  for (int op = 0; op < 4; op++)
    for (int i = 0; i < counts[op]; i++) RecordOpcode(0, static_cast<uint8_t>(op));
  auto rows = ProfileSnapshot();
  ASSERT_EQ(rows.size(), 4u);
  // Ties do not follow opcode order: 1 comes before 3, but 2 before 0. A stable sort would give 1,
  // 3, 0, 2 and fail here.
  int want[] = {1, 3, 2, 0};
  for (int i = 0; i < 4; i++) EXPECT_EQ(rows[static_cast<size_t>(i)].Opcode, want[i]);
  EXPECT_EQ(rows[0].Name, "LOAD_CONST");
  EXPECT_EQ(rows[1].Name, "INVOKE");
}
