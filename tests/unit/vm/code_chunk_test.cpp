/*
 * Assembles small chunks and checks that their words can be read, patched, listed, joined and
 * traced back to source. Operands are words of their own after the instruction, so positions,
 * lengths and source map entries count words, not instructions. Reads out of range answer an error
 * beside a zero word, and source lookups with no entry answer null.
 */
#include <gtest/gtest.h>

#include "support/chunk_asm.h"
#include "vm/data/lang_errors.h"
#include "vm/engine/source_map.h"

using namespace qk;
using namespace qk::vm;
using qk::vm::testing::Asm;

TEST(CodeChunk, OpcodeToString) {
  struct Case {
    int32_t word;
    const char* want;
  } cases[] = {
      {MakeInstr(OP_LOAD_CONST, 3), "3/LOAD_CONST      "},
      {MakeInstr(OP_RETURN, 65535), "65535/RETURN          "},
      {MakeInstr(OP_MAKE_MULTI_ARITY), "0/MAKE_MULTI_ARITY"},
      {MakeInstr(OP_BRANCH_TRUE), "0/BRANCH_T        "},
      {35, "???"},
      {static_cast<int32_t>(0x7fff00ff), "???"},
  };
  for (const auto& c : cases) EXPECT_EQ(OpcodeToString(c.word), c.want);
  EXPECT_EQ(opcodeMnemonicByByte(OP_BRANCH_FALSE), "BRANCH_F");
  EXPECT_EQ(opcodeMnemonicByByte(200), "???");
}

TEST(CodeChunk, GetAndPatch) {
  Asm m;
  // The instruction is word 0 and its operand word 1, so 2 is the first index out of range.
  m.op(OP_LOAD_CONST, {7});
  CodeChunk* c = m.chunk();
  EXPECT_EQ(c->Get(1).word, 7);
  EXPECT_EQ(c->Get(1).err, nullptr);
  for (int64_t i : {int64_t{2}, int64_t{-1}}) {
    CodeChunk::Word w = c->Get(i);
    EXPECT_EQ(w.word, 0);
    ASSERT_TRUE(w.err);
    EXPECT_EQ(w.err->Text(), "ExecutionError: bytecode fetch out of bounds");
  }
  c->Append32(int64_t{0x1'0000'0005});  // the low 32 bits
  EXPECT_EQ(c->Get32(2).word, 5);
  c->Update32(1, 9);
  EXPECT_EQ(c->Get(1).word, 9);
  EXPECT_EQ(c->Length(), 3);
}

TEST(CodeChunk, Listing) {
  Asm empty;
  EXPECT_EQ(empty.chunk()->Listing(), "code:\n");
  Asm m;
  int32_t k = m.k(MakeInt(42));
  m.op(OP_LOAD_ARG, {0});
  m.op(OP_RECUR, {4, 1, 0});
  m.op(OP_TRY_PUSH, {3, 0});
  m.op(OP_LOAD_CONST, {k});
  m.op(OP_RETURN);
  m.chunk()->Append32(99);  // undefined: one word
  m.chunk()->Append32(MakeInstr(OP_JUMP));  // its operand is missing: 0
  // Each position is the previous one plus the instruction's words: RECUR at 2 has three operands,
  // so TRY_PUSH is at 6. A constant load also shows the constant itself.
  EXPECT_EQ(m.chunk()->Listing(),
            "code:\n"
            "   0 : 0/LOAD_ARG         0\n"
            "   2 : 0/RECUR            4 1 0\n"
            "   6 : 0/TRY_PUSH         3 0\n"
            "   9 : 0/LOAD_CONST       0 <- 42\n"
            "   11 : 0/RETURN          \n"
            "   12 : ???\n"
            "   13 : 0/JUMP             0\n");
}

TEST(CodeChunk, AppendChunkShiftsTheSourceMap) {
  Asm a;
  for (int i = 0; i < 10; i++) a.op(OP_NOOP);
  CodeChunk* big = a.chunk(3);
  Asm b;
  b.op(OP_NOOP);
  b.op(OP_NOOP);
  // The entry starts at word 2 of this chunk. Appended after ten words it must start at 12. The
  // stack need becomes the larger of 3 and 7, not their sum.
  b.at("b.qk", 0, 0);
  for (int i = 0; i < 3; i++) b.op(OP_NOOP);
  CodeChunk* small = b.chunk(7);
  big->AppendChunk(small);
  EXPECT_EQ(big->Length(), 15);
  EXPECT_EQ(big->MaxStack(), 7);
  ASSERT_TRUE(big->GetSourceMap());
  auto entries = big->GetSourceMap()->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].StartIP, 12);

  Asm c;
  c.op(OP_NOOP);
  CodeChunk* plain = c.chunk();
  plain->AppendChunk(NewCodeChunk(c.pool()));
  EXPECT_EQ(plain->GetSourceMap(), nullptr);  // absent stays absent
}

TEST(CodeChunk, LookupSource) {
  Asm m;
  for (int start : {0, 4, 9}) {
    while (m.here() < start) m.op(OP_NOOP);
    // The line equals the start position, so the line found tells which entry answered. An entry
    // holds until the next one starts, and the last has no end: 8 gives 4 and 500 gives 9.
    m.at("f.qk", start, 0);
  }
  CodeChunk* c = m.chunk();
  struct Case {
    int64_t addr;
    int line;
  } cases[] = {{0, 0}, {3, 0}, {4, 4}, {8, 4}, {9, 9}, {500, 9}};
  for (const auto& k : cases) {
    const SourceInfo* s = c->LookupSource(k.addr);
    ASSERT_TRUE(s) << k.addr;
    EXPECT_EQ(s->Line, k.line) << k.addr;
  }
  Asm late;
  late.op(OP_NOOP);
  late.op(OP_NOOP);
  late.at("g.qk", 1, 1);
  // The only entry starts at word 2, so address 1 lies before it.
  EXPECT_EQ(late.chunk()->LookupSource(1), nullptr);
  EXPECT_EQ(Asm().chunk()->LookupSource(0), nullptr);
}
