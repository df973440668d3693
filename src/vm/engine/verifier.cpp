/*
 * Walks a chunk's code without running it, tracking how deep the stack is at each address but not
 * the values on it. Instruction starts are marked first, because step reads operand words without
 * a bounds check and flowTo needs the marks to judge targets. From address 0, step works out the
 * depth an instruction leaves, and flowTo records it at each successor and queues those reached
 * for the first time. The first failure ends the walk; its address and reason stay in the
 * Checker's fields, from which checkChunk fills the outcome that VerifyChunk turns into an error.
 */
#include "vm/engine/verifier.h"

#include <utility>
#include <vector>

#include "vm/engine/code_chunk.h"
#include "vm/engine/consts.h"
#include "vm/data/lang_errors.h"
#include "base/fmt.h"
#include "vm/engine/opcodes.h"
#include "vm/engine/var.h"

namespace qk::vm {

namespace {

struct Checker {
  const CodeChunk* chunk;
  const int32_t* code;
  int64_t n;
  int capacity;
  std::vector<uint8_t> isStart;
  std::vector<int32_t> depthAt;  // -1: not reached yet
  std::vector<int64_t> work;
  int maxDepth = 0;
  int64_t failAddr = 0;
  const char* why = nullptr;

  bool fail(int64_t addr, const char* w) {
    failAddr = addr;
    why = w;
    return false;
  }

  // Control reaches `target` from `from` with depth d.
  bool flowTo(int64_t from, int64_t target, int64_t d) {
    if (target < 0 || target >= n) return fail(from, "jump target outside the chunk");
    if (!isStart[static_cast<size_t>(target)]) return fail(from, "jump target inside an instruction");
    // The depth is compared as 64-bit before it is stored; since capacity is an int, the narrowing
    // casts below lose nothing.
    if (d > capacity) return fail(from, "stack deeper than maxStack");
    int32_t& slot = depthAt[static_cast<size_t>(target)];
    // The first arrival fixes the depth and queues the address. A later one must agree and queues
    // nothing, so each address is stepped at most once and loops in the code can't keep the walk
    // going.
    if (slot < 0) {
      slot = static_cast<int32_t>(d);
      if (d > maxDepth) maxDepth = static_cast<int>(d);
      work.push_back(target);
      return true;
    }
    if (slot != d) return fail(from, "inconsistent stack depth");
    return true;
  }

  bool boundaries() {
    for (int64_t addr = 0; addr < n;) {
      uint8_t op = opcodeOf(code[addr]);
      if (op >= kOpcodeCount) return fail(addr, "unknown opcode");
      int64_t words = kOpInfo[op].operands;
      // The last operand word must itself lie inside the chunk: with n = 2, a one-operand
      // instruction fits at address 0 (0 + 1 < 2) but not at address 1.
      if (addr + words >= n) return fail(addr, "operand past the end of the chunk");
      isStart[static_cast<size_t>(addr)] = 1;
      addr += 1 + words;
    }
    return true;
  }

  bool step(int64_t addr) {
    int64_t d = depthAt[static_cast<size_t>(addr)];
    uint8_t op = opcodeOf(code[addr]);
    const OpInfo& info = kOpInfo[op];
    int64_t a0 = info.operands > 0 ? code[addr + 1] : 0;
    int64_t a1 = info.operands > 1 ? code[addr + 2] : 0;
    int64_t a2 = info.operands > 2 ? code[addr + 3] : 0;
    int64_t next = addr + 1 + info.operands;
    auto need = [&](int64_t k) { return d >= k ? true : fail(addr, "stack underflow"); };
    auto fallThrough = [&](int64_t nd) {
      if (next >= n) return fail(addr, "execution runs off the end of the chunk");
      return flowTo(addr, next, nd);
    };
    vm::Consts* pool = chunk->Consts();
    switch (op) {
      case OP_LOAD_CONST:
      case OP_LOAD_VAR:
        if (!pool || a0 < 0 || a0 >= pool->count()) return fail(addr, "constant index outside the pool");
        if (op == OP_LOAD_VAR && !pool->get(a0).is<Var>()) return fail(addr, "LOAD_VAR constant is not a var");
        return fallThrough(d + 1);
      case OP_LOAD_ARG:
      case OP_LOAD_CLOSEDOVER:
        if (a0 < 0) return fail(addr, "negative index");
        return fallThrough(d + 1);
      case OP_INVOKE:
      case OP_TAIL_CALL: {
        // Callee and k arguments come off and one result goes on, so depth 5 with k = 2 leaves 3.
        // A negative operand counts as no arguments. A tail call has no successor here, so its
        // path ends.
        int64_t k = a0 < 0 ? 0 : a0;
        if (!need(k + 1)) return false;
        return op == OP_INVOKE ? fallThrough(d - k) : true;
      }
      case OP_POP_N:
        if (a0 < 0) return fail(addr, "negative count");
        return need(a0 + 1) && fallThrough(d - a0);
      case OP_DUP_NTH:
        if (a0 < 0) return fail(addr, "negative slot");
        return need(a0 + 1) && fallThrough(d + 1);
      case OP_MAKE_MULTI_ARITY:
        if (a0 < 0) return fail(addr, "negative count");
        return need(a0) && fallThrough(d - a0 + 1);
      case OP_RECUR:
        if (a1 < 0 || a2 < 0) return fail(addr, "negative count");
        // With a1 = 2 and a2 = 1 at least 5 values must be present, though only 3 come off. The
        // jump distance is subtracted, unlike that of the branches.
        if (!need(2 * a1 + a2)) return false;
        return flowTo(addr, addr - a0, d - a1 - a2);
      case OP_RECUR_FN:
        if (a0 < 0) return fail(addr, "negative count");
        // Control restarts at address 0 with an empty stack, matching the depth that run records
        // there.
        return need(a0) && flowTo(addr, 0, 0);
      case OP_BRANCH_TRUE:
      case OP_BRANCH_FALSE:
        return need(1) && flowTo(addr, addr + a0, d - 1) && fallThrough(d - 1);
      case OP_JUMP:
        return flowTo(addr, addr + a0, d);
      case OP_TRY_PUSH:
        if (a1 != 0 && (addr + a1 < 0 || addr + a1 > n)) return fail(addr, "finally address outside the chunk");
        return flowTo(addr, addr + a0, d + 1) && fallThrough(d);
      default:
        break;
    }
    // The fixed rules: RETURN, THROW, POP, SET_VAR, the closure operations,
    // arithmetic and the no-ops.
    if (!need(info.pops)) return false;
    if (info.flow == Flow::End) return true;
    return fallThrough(d - info.pops + info.pushes);
  }

  bool run() {
    if (n == 0) return fail(0, "empty chunk");
    if (!boundaries()) return false;
    depthAt[0] = 0;
    work.push_back(0);
    while (!work.empty()) {
      int64_t a = work.back();
      work.pop_back();
      if (!step(a)) return false;
    }
    return true;
  }
};

}  // namespace

VerifyOutcome checkChunk(const CodeChunk* chunk, std::vector<int32_t>* depths) {
  const GcVector<int32_t>& code = chunk->Code();
  Checker c{chunk, code.data(), static_cast<int64_t>(code.size()), chunk->MaxStack() < 4 ? 4 : chunk->MaxStack(),
            std::vector<uint8_t>(code.size()), std::vector<int32_t>(code.size(), -1), {}};
  // The capacity passed in is at least 4, so a chunk with a smaller maxStack can succeed here with
  // a depth above it; callers must compare the two themselves. On failure depths is left
  // untouched.
  bool ok = c.run();
  if (ok && depths) *depths = std::move(c.depthAt);
  return {ok, c.maxDepth, c.failAddr, c.why};
}

Error* VerifyChunk(const CodeChunk* chunk, std::string_view name) {
  VerifyOutcome v = checkChunk(chunk);
  // Catches what the raised capacity lets by: maxStack 2 with a reached depth of 3 is refused
  // here, without an address.
  if (v.ok && v.depth > chunk->MaxStack())
    return NewExecutionError(
        Sprintf("invalid bytecode in %s: stack depth %d exceeds maxStack %d", name, v.depth, chunk->MaxStack()));
  if (v.ok) return nullptr;
  return NewExecutionError(Sprintf("invalid bytecode in %s at address %d: %s", name, v.addr, v.why));
}

}  // namespace qk::vm
