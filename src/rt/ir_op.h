// The optimizer's op table: the 25 operations of its intermediate form, each
// with a display name, a stack effect, a purity and a terminator flag, and
// the interpreter opcode that carries it out. Static data; the "ir"
// namespace reads it by op number or by the keyword that names an op.
#pragma once

#include <cstdint>
#include <string_view>

namespace qk::rt {

using Op = uint16_t;

// X(constant, name, stackIn, stackOut, pure, terminator, opcode)
// stackIn -1: the count is carried by the instruction (calls).
#define QK_IR_OPS(X)                                          \
  X(OpInvalid, "INVALID", 0, 0, false, false, NOOP)           \
  X(OpConst, "Const", 0, 1, true, false, LOAD_CONST)          \
  X(OpLoadArg, "LoadArg", 0, 1, true, false, LOAD_ARG)        \
  X(OpLoadVar, "LoadVar", 0, 1, false, false, LOAD_VAR)       \
  X(OpLoadClosed, "LoadClosed", 0, 1, true, false, LOAD_CLOSEDOVER) \
  X(OpBlockArg, "BlockArg", 0, 1, true, false, NOOP)          \
  X(OpSetVar, "SetVar", 1, 1, false, false, NOOP)             \
  X(OpCall, "Call", -1, 1, false, false, INVOKE)              \
  X(OpTailCall, "TailCall", -1, 1, false, true, TAIL_CALL)    \
  X(OpAdd, "Add", 2, 1, true, false, ADD)                     \
  X(OpSub, "Sub", 2, 1, true, false, SUB)                     \
  X(OpMul, "Mul", 2, 1, true, false, MUL)                     \
  X(OpLt, "Lt", 2, 1, true, false, LT)                        \
  X(OpLte, "Lte", 2, 1, true, false, LTE)                     \
  X(OpGt, "Gt", 2, 1, true, false, GT)                        \
  X(OpGte, "Gte", 2, 1, true, false, GTE)                     \
  X(OpEq, "Eq", 2, 1, true, false, EQ)                        \
  X(OpInc, "Inc", 1, 1, true, false, INC)                     \
  X(OpDec, "Dec", 1, 1, true, false, DEC)                     \
  X(OpPop, "Pop", 1, 0, false, false, NOOP)                   \
  X(OpReturn, "Return", 1, 0, false, true, RETURN)            \
  X(OpBranch, "Branch", 0, 0, false, true, JUMP)              \
  X(OpBranchIf, "BranchIf", 1, 0, false, true, BRANCH_FALSE)  \
  X(OpMakeClosure, "MakeClosure", 1, 1, false, false, MAKE_CLOSURE) \
  X(OpPushClosed, "PushClosed", 2, 1, false, false, PUSH_CLOSEDOVER)

enum : Op {
#define QK_IR_OP_ENUM(c, ...) c,
  QK_IR_OPS(QK_IR_OP_ENUM)
#undef QK_IR_OP_ENUM
};

struct opInfo {
  std::string_view name;
  int stackIn;
  int stackOut;
  bool pure;
  bool terminator;
};

inline constexpr int kIROpCount = 0
#define QK_IR_OP_COUNT(...) +1
    QK_IR_OPS(QK_IR_OP_COUNT)
#undef QK_IR_OP_COUNT
    ;
static_assert(kIROpCount == 25);

// The row of an op; a number past the table reads as an all-zero row.
const opInfo& irOpInfo(Op op);

struct OpLookup {
  Op op;
  bool found;
};
// The op a keyword's text names: every "-" removed, then compared with the
// rows' names in order, ignoring case (simple case folding).
OpLookup OpByKeyword(std::string_view text);

// The interpreter opcode that carries out the op (0, NOOP, for the ops that
// have none and for numbers past the table).
int irOpToBytecode(Op op);

}  // namespace qk::rt
