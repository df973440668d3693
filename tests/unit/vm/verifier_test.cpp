/*
 * Feeds hand-assembled bytecode to the verifier and checks its answer. Each chunk is built from
 * raw words and a constant pool, VerifyChunk walks it, and the result is either "ok" or an error
 * text naming the address and the reason. Acceptance also marks the chunk as fit to run unchecked
 * and records its depth, while a refused chunk must not get that mark.
 */
#include <gtest/gtest.h>

#include "support/chunk_asm.h"
#include "vm/engine/namespace.h"
#include "vm/engine/var.h"
#include "vm/engine/verifier.h"

using namespace qk;
using namespace qk::vm;
using qk::vm::testing::Asm;

namespace {

// The first chunk() call creates the chunk that receives the words, and the second must hand back
// that same chunk.
CodeChunk* words(std::initializer_list<int32_t> ws, int maxStack, Consts* pool = nullptr) {
  Asm m(pool);
  m.chunk(maxStack)->Append(ws);
  return m.chunk(maxStack);
}

// Folds success into the text "ok", so one string comparison covers both outcomes.
std::string verdict(CodeChunk* c) {
  Error* e = VerifyChunk(c, "test/chunk");
  return e ? e->Text() : "ok";
}

constexpr int32_t W(Opcode o) { return MakeInstr(o); }

}  // namespace

TEST(Verifier, AcceptsWellFormedChunks) {
  Consts* pool = NewConsts();
  // Operands refer to constants by their index in the pool, so the chunks must be built with the
  // same pool that interned them.
  int32_t kv = static_cast<int32_t>(pool->Intern(NewVar(nullptr, "user", "x")));
  int32_t k1 = static_cast<int32_t>(pool->Intern(MakeInt(1)));
  // A try whose catch joins the normal path at one depth, and a var load.
  CodeChunk* withTry = words({W(OP_LOAD_CONST), k1,   // 0: depth 1
                              W(OP_TRY_PUSH), 8, 0,   // 2: catch at 10 with depth 2
                              W(OP_LOAD_VAR), kv,     // 5
                              W(OP_TRY_POP),          // 7
                              W(OP_JUMP), 3,          // 8: to 11
                              W(OP_NOOP),             // 10: the catch
                              W(OP_POP_N), 1,         // 11
                              W(OP_RETURN)},          // 13
                             2, pool);
  EXPECT_EQ(verdict(withTry), "ok");
  // A loop: RECUR goes back to 2 with the loop value's depth.
  CodeChunk* loop = words({W(OP_LOAD_CONST), k1,   // 0
                           W(OP_DUP_NTH), 0,       // 2
                           W(OP_BRANCH_FALSE), 8,  // 4: to 12
                           W(OP_LOAD_CONST), k1,   // 6
                           W(OP_RECUR), 6, 1, 0,   // 8: to 2
                           W(OP_RETURN)},          // 12
                          2, pool);
  EXPECT_EQ(verdict(loop), "ok");
  EXPECT_TRUE(loop->runsUnchecked());
  // The deepest point is 2, reached after DUP_NTH and again after the second LOAD_CONST.
  EXPECT_EQ(loop->checkedDepth(), 2);
}

TEST(Verifier, Refusals) {
  Consts* pool = NewConsts();
  // An Int in the pool: a valid constant index, but not one LOAD_VAR may use.
  int32_t notVar = static_cast<int32_t>(pool->Intern(MakeInt(5)));
  struct Case {
    const char* why;
    // Offsets may be negative: BRANCH_TRUE at 2 with -1 lands on 1, the operand of LOAD_ARG. In
    // the inconsistent case the branch at 2 reaches 6 with depth 0, while falling through the load
    // at 4 arrives there with depth 1.
    std::initializer_list<int32_t> ws;
    // A chunk gets at least 4 slots while it is walked, so with a maxStack of 0 the first four
    // loads pass and the fifth, at address 8, is refused.
    int maxStack;
  } cases[] = {
      {"at address 0: empty chunk", {}, 4},
      {"at address 1: unknown opcode", {W(OP_NOOP), 35}, 4},
      {"at address 0: operand past the end of the chunk", {W(OP_LOAD_ARG)}, 4},
      {"at address 0: execution runs off the end of the chunk", {W(OP_NOOP)}, 4},
      {"at address 0: stack underflow", {W(OP_POP), W(OP_RETURN)}, 4},
      {"at address 0: constant index outside the pool", {W(OP_LOAD_CONST), 9, W(OP_RETURN)}, 4},
      {"at address 0: LOAD_VAR constant is not a var", {W(OP_LOAD_VAR), notVar, W(OP_RETURN)}, 4},
      {"at address 0: jump target outside the chunk", {W(OP_JUMP), 7}, 4},
      {"at address 2: jump target inside an instruction", {W(OP_LOAD_ARG), 0, W(OP_BRANCH_TRUE), -1, W(OP_NOOP), W(OP_RETURN)}, 4},
      {"at address 8: stack deeper than maxStack",
       {W(OP_LOAD_ARG), 0, W(OP_LOAD_ARG), 0, W(OP_LOAD_ARG), 0, W(OP_LOAD_ARG), 0, W(OP_LOAD_ARG), 0,
        W(OP_RETURN)},
       0},
      {"at address 4: inconsistent stack depth",
       {W(OP_LOAD_ARG), 0, W(OP_BRANCH_TRUE), 4, W(OP_LOAD_ARG), 0, W(OP_RETURN)},
       4},
      {"at address 2: negative count", {W(OP_LOAD_ARG), 0, W(OP_POP_N), -1, W(OP_RETURN)}, 4},
      {"at address 0: negative index", {W(OP_LOAD_ARG), -2, W(OP_RETURN)}, 4},
      {"at address 2: stack underflow", {W(OP_LOAD_ARG), 0, W(OP_RECUR), 2, 1, 0}, 4},
      {"at address 0: jump target outside the chunk", {W(OP_TRY_PUSH), 40, 0, W(OP_RETURN)}, 4},
  };
  for (const auto& c : cases) {
    CodeChunk* chunk = words(c.ws, c.maxStack, pool);
    EXPECT_EQ(verdict(chunk), std::string("ExecutionError: invalid bytecode in test/chunk ") + c.why);
    // The mark lets a chunk skip run-time checks, so a refusal must never leave it set.
    EXPECT_FALSE(chunk->runsUnchecked());
  }
  // A chunk that fits a frame's 4 slots but not its own maxStack.
  CodeChunk* tight = words({W(OP_LOAD_ARG), 0, W(OP_LOAD_ARG), 0, W(OP_POP), W(OP_RETURN)}, 1, pool);
  // The two loads reach depth 2, within the 4 slots but above the declared 1; the message has no
  // address because it concerns the whole chunk.
  EXPECT_EQ(verdict(tight), "ExecutionError: invalid bytecode in test/chunk: stack depth 2 exceeds maxStack 1");
}
