// The instruction set: one table from which the interpreter's dispatch, the
// listing (OpcodeToString, CodeChunk::Debug), the profiler's names and the
// verifier's stack checks are all derived.
//
// An instruction word holds the opcode in bits 0-7, zero in bits 8-15 and the
// compiler's stack-depth annotation (modulo 65536) in bits 16-31. Operands
// follow as whole words. Jump offsets are relative to the instruction word.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qk::vm {

// How an instruction changes the stack, for the verifier.
//   Fixed:   pops `pops`, then pushes `pushes`.
//   NPlus:   pops operand0 + `pops` (operand0 below 0 counts as 0), pushes `pushes`.
//   Dup:     needs operand0 + 1 values, pushes one more.
//   Special: handled case by case (RECUR, RECUR_FN).
enum class StackRule : uint8_t { Fixed, NPlus, Dup, Special };

// Where control goes after an instruction.
//   Next: the following instruction; Branch: the offset target or the next;
//   Jump: the offset target only; End: leaves the frame (RETURN, THROW,
//   TAIL_CALL); Recur: backwards by operand0; Restart: address 0; Try: next,
//   and the catch target is reachable with the saved depth plus one.
enum class Flow : uint8_t { Next, Branch, Jump, End, Recur, Restart, Try };

// X(name, mnemonic, operand words, stack rule, pops, pushes, flow)
#define QK_OPCODES(X)                                                   \
  X(NOOP, "NOOP", 0, Fixed, 0, 0, Next)                                 \
  X(LOAD_CONST, "LOAD_CONST", 1, Fixed, 0, 1, Next)                     \
  X(LOAD_ARG, "LOAD_ARG", 1, Fixed, 0, 1, Next)                         \
  X(INVOKE, "INVOKE", 1, NPlus, 1, 1, Next)                             \
  X(RETURN, "RETURN", 0, Fixed, 1, 0, End)                              \
  X(BRANCH_TRUE, "BRANCH_T", 1, Fixed, 1, 0, Branch)                    \
  X(BRANCH_FALSE, "BRANCH_F", 1, Fixed, 1, 0, Branch)                   \
  X(JUMP, "JUMP", 1, Fixed, 0, 0, Jump)                                 \
  X(POP, "POP", 0, Fixed, 1, 0, Next)                                   \
  X(POP_N, "POP_N", 1, NPlus, 1, 1, Next)                               \
  X(DUP_NTH, "DUP_NTH", 1, Dup, 0, 0, Next)                             \
  X(SET_VAR, "SET_VAR", 0, Fixed, 2, 1, Next)                           \
  X(LOAD_VAR, "LOAD_VAR", 1, Fixed, 0, 1, Next)                         \
  X(MAKE_CLOSURE, "MAKE_CLOSURE", 0, Fixed, 1, 1, Next)                 \
  X(LOAD_CLOSEDOVER, "LOAD_CLOSEDOVER", 1, Fixed, 0, 1, Next)           \
  X(PUSH_CLOSEDOVER, "PUSH_CLOSEDOVER", 0, Fixed, 2, 1, Next)           \
  X(RECUR, "RECUR", 3, Special, 0, 0, Recur)                            \
  X(RECUR_FN, "RECUR_FN", 1, Special, 0, 0, Restart)                    \
  X(TRACE_ENABLE, "TRACE_ENABLE", 0, Fixed, 0, 0, Next)                 \
  X(TRACE_DISABLE, "TRACE_DISABLE", 0, Fixed, 0, 0, Next)               \
  X(MAKE_MULTI_ARITY, "MAKE_MULTI_ARITY", 1, NPlus, 0, 1, Next)         \
  X(TAIL_CALL, "TAIL_CALL", 1, NPlus, 1, 0, End)                        \
  X(TRY_PUSH, "TRY_PUSH", 2, Fixed, 0, 0, Try)                          \
  X(TRY_POP, "TRY_POP", 0, Fixed, 0, 0, Next)                           \
  X(THROW, "THROW", 0, Fixed, 1, 0, End)                                \
  X(ADD, "ADD", 0, Fixed, 2, 1, Next)                                   \
  X(SUB, "SUB", 0, Fixed, 2, 1, Next)                                   \
  X(MUL, "MUL", 0, Fixed, 2, 1, Next)                                   \
  X(LT, "LT", 0, Fixed, 2, 1, Next)                                     \
  X(LTE, "LTE", 0, Fixed, 2, 1, Next)                                   \
  X(GT, "GT", 0, Fixed, 2, 1, Next)                                     \
  X(GTE, "GTE", 0, Fixed, 2, 1, Next)                                   \
  X(EQ, "EQ", 0, Fixed, 2, 1, Next)                                     \
  X(INC, "INC", 0, Fixed, 1, 1, Next)                                   \
  X(DEC, "DEC", 0, Fixed, 1, 1, Next)

enum Opcode : uint8_t {
#define QK_OP_ENUM(name, mn, words, rule, pops, pushes, flow) OP_##name,
  QK_OPCODES(QK_OP_ENUM)
#undef QK_OP_ENUM
};

inline constexpr int kOpcodeCount = 0
#define QK_OP_COUNT(...) +1
    QK_OPCODES(QK_OP_COUNT)
#undef QK_OP_COUNT
    ;
static_assert(kOpcodeCount == 35);

struct OpInfo {
  const char* mnemonic;
  uint8_t operands;
  StackRule rule;
  uint8_t pops;
  uint8_t pushes;
  Flow flow;
};

inline constexpr OpInfo kOpInfo[kOpcodeCount] = {
#define QK_OP_INFO(name, mn, words, rule, pops, pushes, flow) \
  {mn, words, StackRule::rule, pops, pushes, Flow::flow},
    QK_OPCODES(QK_OP_INFO)
#undef QK_OP_INFO
};

// An instruction word: opcode and annotation.
constexpr int32_t MakeInstr(Opcode op, uint32_t depth = 0) {
  return static_cast<int32_t>((depth & 0xffffu) << 16 | op);
}
constexpr uint8_t opcodeOf(int32_t word) { return static_cast<uint8_t>(word & 0xff); }
constexpr uint32_t annotationOf(int32_t word) { return static_cast<uint32_t>(word) >> 16; }

// The mnemonic without padding; "???" for an undefined opcode byte.
std::string_view opcodeMnemonicByByte(uint8_t op);

// The display form of an instruction word: "%d/%-16s" of the annotation and
// the mnemonic, or "???" for an undefined opcode.
std::string OpcodeToString(int32_t word);

}  // namespace qk::vm
