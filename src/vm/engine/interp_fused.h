// Superinstructions of the unchecked loop: pairs and short runs of
// instructions that compiled code emits back to back (two pushes; a
// comparison and the branch on it; a push and RETURN, INC or DEC; the pushes
// of a builtin and its arguments and the call), executed in one dispatch.
//
// (The LOAD_VAR of a checked chunk is known to name a var.)
//
// A JUMP whose target is RETURN is itself a RETURN in the copy, and so pairs
// with what comes before it.
//
// They exist only in a private copy of a checked chunk's words, where the
// opcode byte of a pair's first word names the pair; every other word stays
// as compiled, so addresses, operands and jumps into the middle of a pair
// are unchanged. A pair's handler covers its fast path only; anything else
// (an operand that is not an Int, an argument index out of range, a var
// that holds no builtin with a shortcut, a shortcut that declines) runs the
// first instruction's own handler, which carries on with the rest as
// written. A group changes nothing before it knows it completes, so that
// the fallback starts from the state the group found. The checked loop, and
// with it the trace and the profiler, always runs the compiled words.
#pragma once

#include <cstdint>

#include "vm/engine/opcodes.h"

namespace qk::vm {

// D: DUP_NTH, A: LOAD_ARG, K: LOAD_CONST, V: LOAD_VAR. The pushes are in
// the order of the kinds (DD, DA, DK, DV, AD, ...), as fusedPair counts.
#define QK_FUSED_OPS(X)                                                                    \
  X(PUSH2_DD) X(PUSH2_DA) X(PUSH2_DK) X(PUSH2_DV) X(PUSH2_AD) X(PUSH2_AA) X(PUSH2_AK)        \
  X(PUSH2_AV) X(PUSH2_KD) X(PUSH2_KA) X(PUSH2_KK) X(PUSH2_KV) X(PUSH2_VD) X(PUSH2_VA)        \
  X(PUSH2_VK) X(PUSH2_VV) X(LT_BF) X(LTE_BF) X(GT_BF) X(GTE_BF) X(EQ_BF) X(D_RET) X(A_RET)   \
  X(K_RET) X(D_INC) X(D_DEC) X(A_INC) X(A_DEC) X(D_ADD) X(A_ADD) X(K_ADD) X(D_SUB) X(A_SUB)  \
  X(K_SUB) X(ADD_RET) X(SUB_RET) X(MUL_RET) X(D_INVOKE1) X(D_INVOKE2) X(D_INVOKE3) X(A_INVOKE1)  \
  X(A_INVOKE2) X(A_INVOKE3) X(K_INVOKE1) X(K_INVOKE2) X(K_INVOKE3) QK_FUSED_GROUPS(X)

// Longer groups. Two pushes (the first of a slot or an argument, the second
// of a slot, an argument or a constant) and a comparison with the BRANCH_F
// on it, or an arithmetic operation; an Int operation and the RECUR right
// after it; a LOAD_VAR of a builtin, one or two pushes of its arguments and
// the INVOKE calling it (through the builtin's shortcut, see FastFn).
#define QK_FUSED_GROUP_CMP(X, P) X(P##_LT_BF) X(P##_LTE_BF) X(P##_GT_BF) X(P##_GTE_BF) X(P##_EQ_BF)
#define QK_FUSED_GROUP_ARITH(X, P) X(P##_ADD) X(P##_SUB) X(P##_MUL)
#define QK_FUSED_GROUP_PAIRS(G, X) G(X, DD) G(X, DA) G(X, DK) G(X, AD) G(X, AA) G(X, AK)
#define QK_FUSED_GROUPS(X)                                                                 \
  QK_FUSED_GROUP_PAIRS(QK_FUSED_GROUP_CMP, X)                                              \
  QK_FUSED_GROUP_PAIRS(QK_FUSED_GROUP_ARITH, X)                                            \
  X(ADD_RECUR) X(SUB_RECUR) X(CALL_D) X(CALL_A) X(CALL_K) X(CALL_DD) X(CALL_DA) X(CALL_DK)  \
  X(CALL_AD) X(CALL_AA) X(CALL_AK) X(CALL_KD) X(CALL_KA) X(CALL_KK) X(CALL_3)

// Bit 9 of a call group's first word, or of the push of a push and the
// INVOKE n after it (D_INVOKEn, A_INVOKEn, K_INVOKEn: the push gives the
// call's last argument, the callee and the others are on the stack
// already): the call is a TAIL_CALL, whose value ends the run. (The unchecked loop reads no annotation, and bit 8 is the
// last-use mark of a push.)
inline constexpr int32_t kGroupTailBit = 1 << 9;
// The same bit of a two-push arithmetic group's first word: a RECUR follows
// the operation, and the group runs it too.
inline constexpr int32_t kGroupRecurBit = 1 << 9;
// Bit 8 of a call group's first word (a LOAD_VAR, which never carries the
// last-use mark): the group's INVOKE is a hand-off producer (see below).
inline constexpr int32_t kGroupHandoffBit = 1 << 8;
// CALL_3 finds the kinds of its three pushes (D 0, A 1, K 2) in bits 10-11,
// 12-13 and 14-15 of its first word.
inline constexpr int kCall3KindShift = 10;

// Hand-off sites, marked in bits 10 and 11 of INVOKE and TAIL_CALL words.
// A consumer is a call of at least one argument whose instruction follows a
// plain INVOKE and is no jump or catch target: it is reached only from that
// INVOKE, so its last argument is the value that call returned, which
// nothing else has seen. That INVOKE is a producer. When the callee of a
// producer is a fresh producer (fresh_producer.h), its value is owned: the
// producer records, in the frame's handoffDepth, one more than the depth
// its own last argument came with (0 unless it is a consumer too), or 0
// for any other callee. A consumer whose callee is a native with an owned
// entry calls that entry with the depth, when it is at least 1.
inline constexpr int32_t kHandoffConsumerBit = 1 << 10;
inline constexpr int32_t kHandoffProducerBit = 1 << 11;

enum FusedOp : uint8_t {
  FUSED_BASE = kOpcodeCount - 1,
#define QK_FUSED_ENUM(name) FX_##name,
  QK_FUSED_OPS(QK_FUSED_ENUM)
#undef QK_FUSED_ENUM
  FUSED_END
};
inline constexpr int kLoopOpcodeCount = FUSED_END;
static_assert(kLoopOpcodeCount <= 256, "a loop opcode is one byte");

// Writes the n words of a chunk that passed the checks into out, with the
// pairs and the hand-off sites it finds marked.
void fuseCode(const int32_t* code, int64_t n, int32_t* out);

}  // namespace qk::vm
