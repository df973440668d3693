#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "support/chunk_asm.h"
#include "vm/engine/liveness.h"
#include "vm/engine/verifier.h"

using namespace qk;
using namespace qk::vm;
using qk::vm::testing::Asm;

namespace {

constexpr int32_t W(Opcode o) { return MakeInstr(o); }

// The addresses whose DUP_NTH or LOAD_ARG the pass marks as a last use.
std::vector<int> lastUses(const std::vector<int32_t>& ws, int maxStack) {
  Consts* pool = NewConsts();
  pool->Intern(MakeInt(1));
  Asm m(pool);
  CodeChunk* c = m.chunk(maxStack);
  c->Append(std::span<const int32_t>(ws));
  std::vector<int32_t> depths;
  EXPECT_TRUE(checkChunk(c, &depths).ok);
  std::vector<int32_t> out(c->Code().begin(), c->Code().end());
  markLastUses(c->Code().data(), c->Length(), depths, out.data());
  std::vector<int> marked;
  for (size_t a = 0; a < out.size(); a++)
    if ((out[a] & kLastUseBit) && !(c->Code()[a] & kLastUseBit)) marked.push_back(static_cast<int>(a));
  return marked;
}

}  // namespace

TEST(Liveness, LastReadsOfLocalsAndArguments) {
  struct Case {
    const char* what;
    std::vector<int32_t> code;
    int maxStack;
    std::vector<int> marked;
  };
  const Case cases[] = {
      {"a local read once, then dropped",
       {W(OP_LOAD_CONST), 0, W(OP_DUP_NTH), 0, W(OP_POP_N), 1, W(OP_RETURN)}, 2, {2}},
      {"a local read twice: only the second read is the last",
       {W(OP_LOAD_CONST), 0, W(OP_DUP_NTH), 0, W(OP_DUP_NTH), 1, W(OP_ADD), W(OP_POP_N), 1, W(OP_RETURN)}, 3, {4}},
      {"an argument read twice",
       {W(OP_LOAD_ARG), 0, W(OP_LOAD_ARG), 0, W(OP_ADD), W(OP_RETURN)}, 2, {2}},
      // The test at 2 reads the local, the body at 6 reads it for the new
      // value (RECUR writes it again) and the exit at 13 reads it.
      {"a loop local",
       {W(OP_LOAD_CONST), 0,    // 0
        W(OP_DUP_NTH), 0,       // 2
        W(OP_BRANCH_FALSE), 9,  // 4: to 13
        W(OP_DUP_NTH), 0,       // 6
        W(OP_INC),              // 8
        W(OP_RECUR), 7, 1, 0,   // 9: to 2
        W(OP_DUP_NTH), 0,       // 13
        W(OP_RETURN)},          // 15
       2, {6, 13}},
      {"RECUR_FN replaces the arguments, so the read before it is the last",
       {W(OP_LOAD_ARG), 0,      // 0
        W(OP_BRANCH_FALSE), 6,  // 2: to 8
        W(OP_LOAD_ARG), 0,      // 4
        W(OP_RECUR_FN), 1,      // 6
        W(OP_LOAD_CONST), 0,    // 8
        W(OP_RETURN)},          // 10
       1, {4}},
      // Only the handler reads the local after the try body's read; a slot a
      // handler reads counts as read after every instruction of the chunk.
      {"a local a catch reads",
       {W(OP_LOAD_CONST), 0,     // 0: depth 1
        W(OP_TRY_PUSH), 10, 0,   // 2: catch at 12 with depth 2
        W(OP_DUP_NTH), 0,        // 5
        W(OP_POP),               // 7
        W(OP_TRY_POP),           // 8
        W(OP_LOAD_CONST), 0,     // 9
        W(OP_RETURN),            // 11
        W(OP_POP),               // 12: the catch drops the error
        W(OP_DUP_NTH), 0,        // 13
        W(OP_RETURN)},           // 15
       2, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(lastUses(c.code, c.maxStack), c.marked) << c.what;
}
