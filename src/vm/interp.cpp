// The interpreter loop.
//
// One loop body, compiled twice. The unchecked twin runs chunks that passed
// the verifier's checks once (CodeChunk::runsUnchecked): their stack depths,
// jump targets and constant indices are proven, so it checks only what
// depends on the run (argument and captured-value counts, operand types).
// The checked twin checks every fetch, stack access and jump, and also
// carries the trace and the opcode profiler. A run switches from the
// unchecked to the checked twin when its trace is switched on or a tail call
// moves it to a chunk that did not pass the checks.
//
// `ip` and `sp` live in locals; they are written back to the frame before
// anything that can fail, so errors and host faults carry exact positions.
#include <atomic>
#include <cstdio>
#include <exception>

#include "vm/arith.h"
#include "vm/code_chunk.h"
#include "vm/consts.h"
#include "vm/errors.h"
#include "vm/fmt.h"
#include "vm/frame.h"
#include "vm/func.h"
#include "vm/hash.h"
#include "vm/list.h"
#include "vm/num_compare.h"
#include "vm/opcodes.h"
#include "vm/profiler.h"
#include "vm/string.h"
#include "vm/types.h"
#include "vm/var.h"

namespace qk::vm {

namespace {

// A host fault of the loop itself (a malformed chunk): not an error of the
// run but a fault that unwinds to the nearest guard.
class VmFault : public std::exception {
 public:
  // Keeps the pointer without copying the text, so the message must outlive the exception; the
  // loop passes string literals.
  explicit VmFault(const char* m) : msg_(m) {}
  const char* what() const noexcept override { return msg_; }

 private:
  const char* msg_;
};

// Source of the tokens that tell which run made a closure. fetch_add returns the old value and the
// user adds 1, so the first token is 1 and 0 stays free to mean "none yet".
std::atomic<uint64_t> closureTokens{0};

// Separates arguments with one space: 1, 2 and 3 give [1 2 3], and no arguments give [].
void printArgs(std::string& out, const Frame* f) {
  out += '[';
  for (int32_t i = 0; i < f->argc; i++) {
    if (i) out += ' ';
    f->args[i].Print(out);
  }
  out += ']';
}

// Writes by length, so a zero byte in the text does not cut it short, and flushes so that the
// trace is out before the next instruction can fail.
void writeOut(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// Reads the depth from f->sp and not from the loop's local, so the state must be saved before the
// call. Slots are listed from the bottom of the stack upwards.
void traceInstruction(const Frame* f, int64_t addr, int32_t word) {
  std::string out = Sprintf(";   stack [%d/%d]:\n", f->sp, f->code->MaxStack());
  for (int32_t i = 0; i < f->sp; i++) out += Sprintf(";   %4d: %s\n", i, f->stack[i]);
  out += '\n';
  out += Sprintf("# %d %s\n", addr, std::string_view(OpcodeToString(word)));
  writeOut(out);
}

void traceEnabled(const Frame* f) {
  std::string out = "# tracing frame, args: ";
  printArgs(out, f);
  out += '\n';
  out += f->code->Listing();
  writeOut(out);
}

Error* overflow() { return NewExecutionError("integer overflow"); }

bool isNumImmediate(Value v) { return v.isInt() || v.isAnyFloat(); }
// Needs a value that passed isNumImmediate. An Int beyond 2^53 in magnitude may be rounded here,
// so mixed arithmetic and comparison have double precision.
double asDouble(Value v) { return v.isInt() ? static_cast<double>(v.asInt()) : v.asFloat(); }

// The generic operations behind the instructions' fast paths, for operands
// other than two Ints or two immediate numbers.
[[gnu::noinline]] Result slowArith(uint8_t op, Value a, Value b) {
  // Whatever is not ADD or SUB is multiplied, so callers must pass one of the three arithmetic
  // opcodes. INC and DEC arrive as ADD and SUB with a second operand of 1.
  switch (op) {
    case OP_ADD: return NumAdd(a, b);
    case OP_SUB: return NumSub(a, b);
    default: return NumMul(a, b);
  }
}

[[gnu::noinline]] Result slowCompare(uint8_t op, Value a, Value b) {
  BoolResult r = op == OP_LT ? NumLt(a, b) : op == OP_LTE ? NumLe(a, b) : op == OP_GT ? NumGt(a, b) : NumGe(a, b);
  if (r.err) return r.err;
  return Value::Bool(r.val);
}

[[gnu::noinline]] bool slowEquals(Value a, Value b) {
  // ValueEquals is a hook that may be unset; valueEquiv answers as long as it is null.
  if (ValueEquals) return ValueEquals(a, b);
  return valueEquiv(a, b);
}

// Calls any function value; compiled functions go straight to their frame.
inline Result callValue(Object* o, Args a) {
  // A plain function has no captured values and gets an empty span; a closure passes its own along
  // with the function it wraps. Other callables go through their Invoke.
  switch (o->kind()) {
    case Kind::Func: return invokeCompiled(static_cast<Func*>(o), {}, a);
    case Kind::Closure: {
      auto* c = static_cast<Closure*>(o);
      return invokeCompiled(c->Fn(), c->ClosedOvers(), a);
    }
    default: return o->Invoke(a);
  }
}

inline bool isFn(Value v) { return v.isObj() && v.asObject()->has(CAP_FN); }

// Gives an array of at least n slots, reusing the frame's own when it is large enough. The
// smallest allocation is 4: n = 2 allocates 4 slots, n = 6 allocates 6. Growing does not carry
// over the old contents, so the caller must still have its source values elsewhere, as both
// callers do on the stack.
Value* ownArgsFor(Frame* f, int32_t n) {
  if (f->ownArgsCap < n) {
    int32_t cap = n < 4 ? 4 : n;
    f->ownArgs = static_cast<Value*>(gcAlloc(static_cast<size_t>(cap) * sizeof(Value)));
    f->ownArgsCap = cap;
  }
  return f->ownArgs;
}

template <bool C>
Result execute(Frame* f, bool profiling);

// Defined labels, in opcode order, for the dispatch table.
#define QK_LABEL(name, ...) &&L_##name,

template <bool C>
Result execute(Frame* f, bool profiling) {
  // Indexed by opcode number, so the order of QK_OPCODES must match the opcode values, and an
  // opcode added there needs an L_ label below.
  static const void* const labels[kOpcodeCount] = {QK_OPCODES(QK_LABEL)};

  CodeChunk* chunk;
  const int32_t* base;
  const int32_t* end;
  const int32_t* ip;
  Value* stk;
  Value* sp;
  Value* stkEnd;
  const Consts* consts;
  int64_t constsc;
  // The profiler records pairs of opcodes; the first instruction of a run is recorded with 0 as
  // its predecessor.
  uint8_t prevOp = 0;
  int32_t word = 0;

// Refreshes all the cached pointers from the frame. It must run again after the frame changes
// chunk, because base, end, the stack bounds and the constants would otherwise still describe the
// old one.
#define LOAD_STATE()                          \
  do {                                        \
    chunk = f->code;                          \
    base = chunk->Code().data();              \
    end = base + chunk->Length();             \
    ip = base + f->ip;                        \
    stk = f->stack;                           \
    sp = stk + f->sp;                         \
    stkEnd = stk + f->stackLen;               \
    consts = f->consts;                       \
    constsc = f->constsc;                     \
  } while (0)
// Handlers move ip on as their last step, so until then this is the address of the instruction
// being run, not of the next one.
#define ADDR() (ip - base)
#define SAVE_IP() (f->ip = static_cast<int32_t>(ADDR()))
#define SAVE_STATE() (SAVE_IP(), f->sp = static_cast<int32_t>(sp - stk))
// Checked twin only: a fault of the loop.
#define FAULT(msg)            \
  do {                        \
    SAVE_STATE();             \
    throw VmFault(msg);       \
  } while (0)
#define DEPTH() (sp - stk)
#define NEED(k)                                                          \
  do {                                                                   \
    if constexpr (C)                                                     \
      if (DEPTH() < (k)) FAULT("stack underflow");                       \
  } while (0)
#define ROOM(k)                                                          \
  do {                                                                   \
    if constexpr (C)                                                     \
      if (stkEnd - sp < (k)) FAULT("stack overflow");                    \
  } while (0)
// The opcode word itself counts towards end - ip, hence <=: with one operand and ip on the last
// word, end - ip is 1 and the fetch is refused.
#define OPERANDS(k)                                                      \
  do {                                                                   \
    if constexpr (C)                                                     \
      if (end - ip <= (k)) FAULT("bytecode fetch out of bounds");        \
  } while (0)
// A jump target, checked in the checked twin before it becomes ip.
#define JUMP_TO(target)                                                  \
  do {                                                                   \
    int64_t t_ = (target);                                               \
    if constexpr (C)                                                     \
      if (t_ < 0 || t_ >= end - base) FAULT("jump outside the chunk");   \
    ip = base + t_;                                                      \
  } while (0)
// Leaves the run at once without looking at f->handlers; an error that a handler of this frame may
// catch goes through ROUTE instead.
#define END_ERR(e) return Result(NIL, (e))
#define EXEC_ERR(msg) END_ERR(NewExecutionError(msg))
// Routes an error to the innermost handler (the value a catch receives is
// made from the error), or ends the run with it.
#define ROUTE(e)                                     \
  do {                                               \
    Error* e_ = (e);                                 \
    SAVE_STATE();                                    \
    if (!f->handleError(e_)) END_ERR(e_);            \
    ip = base + f->ip;                               \
    sp = stk + f->sp;                                \
    DISPATCH();                                      \
  } while (0)

// Ends each handler with its own indirect jump. The checked twin saves the state before tracing,
// because the trace reads the frame, and rejects an opcode outside the table before indexing
// labels with it.
#define DISPATCH()                                                       \
  do {                                                                   \
    if constexpr (C) {                                                   \
      if (ip >= end) FAULT("bytecode fetch out of bounds");              \
      word = *ip;                                                        \
      uint8_t op_ = opcodeOf(word);                                      \
      if (f->debug) {                                                    \
        SAVE_STATE();                                                    \
        traceInstruction(f, ADDR(), word);                               \
      }                                                                  \
      if (profiling) {                                                   \
        RecordOpcode(prevOp, op_);                                       \
        prevOp = op_;                                                    \
      }                                                                  \
      if (op_ >= kOpcodeCount) EXEC_ERR("unknown instruction");          \
      goto* labels[op_];                                                 \
    } else {                                                             \
      word = *ip;                                                        \
      goto* labels[opcodeOf(word)];                                      \
    }                                                                    \
  } while (0)

// Continues the run in the checked twin from the saved state.
#define SWITCH_TO_CHECKED()                          \
  do {                                               \
    if constexpr (!C) {                              \
      SAVE_STATE();                                  \
      return execute<true>(f, false);                \
    }                                                \
  } while (0)

  // The position comes from the frame, so a run can begin in mid-chunk; this is how the checked
  // twin takes over from the unchecked one.
  LOAD_STATE();
  DISPATCH();

L_NOOP:
  ip += 1;
  DISPATCH();

L_LOAD_CONST: {
  OPERANDS(1);
  int64_t idx = ip[1];
  if constexpr (C)
    if (idx < 0 || idx >= constsc) EXEC_ERR("const lookup out of bounds");
  ROOM(1);
  *sp++ = consts->get(idx);
  ip += 2;
  DISPATCH();
}

L_LOAD_ARG: {
  OPERANDS(1);
  int32_t idx = ip[1];
  if (idx < 0 || idx >= f->argc) [[unlikely]]
    EXEC_ERR("argument lookup out of bounds");
  ROOM(1);
  *sp++ = f->args[idx];
  ip += 2;
  DISPATCH();
}

L_INVOKE: {
  OPERANDS(1);
  int32_t n = ip[1];
  // A negative count is taken as 0 in both twins, so the top of the stack is then the function.
  if (n < 0) n = 0;
  NEED(n + 1);
  // The function lies below its arguments. With depth 5 and n = 2 it is in slot 2 and the
  // arguments are in slots 3 and 4.
  Value* fslot = sp - n - 1;
  Value fv = *fslot;
  if (!isFn(fv)) [[unlikely]]
    END_ERR(NewTypeError(fv, "is not a function", nullptr));
  SAVE_IP();
  // The arguments are a view of this stack, not a copy, so the slots must stay untouched until the
  // call returns.
  Result r = callValue(fv.asObject(), Args(fslot + 1, static_cast<size_t>(n)));
  if (r.err) [[unlikely]]
    ROUTE(wrapCallError(fv, r.err, chunk->LookupSource(ADDR())));
  // The result takes the function's slot, which drops the arguments with it: depth 5 with n = 2
  // becomes 3.
  sp = fslot;
  *sp++ = r.val;
  ip += 2;
  DISPATCH();
}

L_RETURN:
  NEED(1);
  return Result(sp[-1]);

L_BRANCH_TRUE: {
  OPERANDS(1);
  NEED(1);
  // The condition is popped whether or not the branch is taken. The offset counts from the
  // branch's own address: at 10 with operand 6 it goes to 16, and falls through to 12.
  if (IsTruthy(*--sp)) JUMP_TO(ADDR() + ip[1]);
  else ip += 2;
  DISPATCH();
}

L_BRANCH_FALSE: {
  OPERANDS(1);
  NEED(1);
  if (!IsTruthy(*--sp)) JUMP_TO(ADDR() + ip[1]);
  else ip += 2;
  DISPATCH();
}

L_JUMP:
  OPERANDS(1);
  JUMP_TO(ADDR() + ip[1]);
  DISPATCH();

L_POP:
  NEED(1);
  --sp;
  ip += 1;
  DISPATCH();

L_POP_N: {
  OPERANDS(1);
  int32_t n = ip[1];
  if constexpr (C)
    if (n < 0) FAULT("invalid stack slot");
  NEED(n + 1);
  Value top = sp[-1];
  // Drops n values from under the top one: a b c d with n = 2 becomes a d.
  sp -= n;
  sp[-1] = top;
  ip += 2;
  DISPATCH();
}

L_DUP_NTH: {
  OPERANDS(1);
  int32_t n = ip[1];
  if constexpr (C)
    if (n < 0) FAULT("invalid stack slot");
  NEED(n + 1);
  ROOM(1);
  // Counts down from the top, so 0 copies the top itself and n = 2 on a b c d pushes b.
  Value v = sp[-1 - n];
  *sp++ = v;
  ip += 2;
  DISPATCH();
}

L_SET_VAR: {
  NEED(2);
  // Pops the value but leaves the Var on the stack as the instruction's result.
  Value v = *--sp;
  Value target = sp[-1];
  if (!target.is<Var>()) EXEC_ERR("SET_VAR invalid Var");
  target.as<Var>()->SetRoot(v);
  ip += 1;
  DISPATCH();
}

L_LOAD_VAR: {
  OPERANDS(1);
  int64_t idx = ip[1];
  if constexpr (C)
    if (idx < 0 || idx >= constsc) EXEC_ERR("const lookup out of bounds");
  // The constant is the Var and not its value, so Deref runs again each time the instruction does.
  Value c = consts->get(idx);
  if constexpr (C)
    if (!c.is<Var>()) FAULT("LOAD_VAR constant is not a var");
  ROOM(1);
  *sp++ = static_cast<Var*>(c.asObject())->Deref();
  ip += 2;
  DISPATCH();
}

L_MAKE_CLOSURE: {
  if constexpr (C)
    if (sp == stk) EXEC_ERR("MAKE_CLOSURE stack underflow");
  Value top = sp[-1];
  if (!top.is<Func>()) EXEC_ERR("MAKE_CLOSURE invalid func on stack");
  // The token is drawn on the first closure, so a run that makes none leaves the shared counter
  // alone. Relaxed order is enough because the number has to be unique and orders nothing else.
  if (f->closureToken == 0) f->closureToken = closureTokens.fetch_add(1, std::memory_order_relaxed) + 1;
  // A new closure is made each time, so two passes through a loop do not share captured values. It
  // replaces the function on top of the stack, ready for PUSH_CLOSEDOVER.
  auto* c = new Closure(top.as<Func>());
  c->makerToken = f->closureToken;
  sp[-1] = c;
  ip += 1;
  DISPATCH();
}

L_LOAD_CLOSEDOVER: {
  OPERANDS(1);
  int32_t idx = ip[1];
  if (idx < 0 || idx >= f->closedCount) [[unlikely]]
    EXEC_ERR("closed over lookup out of bounds");
  ROOM(1);
  *sp++ = f->closedOvers[idx];
  ip += 2;
  DISPATCH();
}

L_PUSH_CLOSEDOVER: {
  if constexpr (C)
    if (DEPTH() < 2) EXEC_ERR("PUSH_CLOSEDOVER stack overflow");
  // Pops the value and leaves the closure on top, so a series of these instructions can fill it
  // one value at a time.
  Value v = *--sp;
  Value target = sp[-1];
  if (target.Type() != FuncType) EXEC_ERR("PUSH_CLOSEDOVER expected a Fn");
  // Only a closure this very run made may be filled: any other is shared.
  if (!target.is<Closure>() || f->closureToken == 0 || target.as<Closure>()->makerToken != f->closureToken)
    EXEC_ERR("PUSH_CLOSEDOVER invalid closure on stack");
  target.as<Closure>()->AppendClosedOver(v);
  ip += 1;
  DISPATCH();
}

L_RECUR: {
  OPERANDS(3);
  int32_t off = ip[1], n = ip[2], k = ip[3];
  if constexpr (C)
    if (n < 0 || k < 0) FAULT("invalid stack slot");
  NEED(2 * static_cast<int64_t>(n) + k);
  // From the bottom, the stack holds n old loop values, k other slots and n new values. With n = 2
  // and k = 1, a b x c d becomes c d: dst is slot 0, src is slot 3 and the depth ends at 2.
  Value* dst = sp - k - 2 * static_cast<int64_t>(n);
  Value* src = sp - n;
  // src starts n + k slots above dst, so the two ranges cannot overlap and a plain forward copy is
  // enough.
  for (int32_t i = 0; i < n; i++) dst[i] = src[i];
  sp = dst + n;
  // The offset is subtracted here, unlike in the branches: at address 40, an operand of 30 goes to
  // 10.
  JUMP_TO(ADDR() - static_cast<int64_t>(off));
  DISPATCH();
}

L_RECUR_FN: {
  OPERANDS(1);
  int32_t n = ip[1];
  if constexpr (C)
    if (n < 0) FAULT("invalid stack slot");
  NEED(n);
  // The new arguments go to an array the frame owns, never the borrowed one.
  Value* dst = ownArgsFor(f, n);
  // Takes the top n values in the order they were pushed, while sp still marks their end; for n =
  // 2 these are sp[-2] and sp[-1].
  for (int32_t i = 0; i < n; i++) dst[i] = sp[i - n];
  f->args = dst;
  f->argc = n;
  // Restarts the same chunk with an empty stack. The captured values stay in the frame, so the
  // next round sees the same ones.
  sp = stk;
  ip = base;
  DISPATCH();
}

L_TRACE_ENABLE:
  SAVE_STATE();
  traceEnabled(f);
  f->debug = true;
  // Step past this instruction before switching, or the checked twin would start by running it
  // again. In the checked twin the switch expands to nothing and the dispatch below carries on.
  ip += 1;
  SWITCH_TO_CHECKED();
  DISPATCH();

L_TRACE_DISABLE:
  // Stops the printing but does not go back to the unchecked twin; the rest of this run stays
  // checked.
  f->debug = false;
  ip += 1;
  DISPATCH();

L_MAKE_MULTI_ARITY: {
  OPERANDS(1);
  int32_t n = ip[1];
  if constexpr (C)
    if (n < 0) FAULT("invalid stack slot");
  NEED(n);
  sp -= n;
  SAVE_STATE();
  // The popped slots still hold the functions, since nothing is pushed before the call has read
  // them.
  Result r = makeMultiArity(Args(sp, static_cast<size_t>(n)));
  if (r.err) END_ERR(NewExecutionError("MAKE_MULTI_ARITY failed")->Wrap(r.err));
  *sp++ = r.val;
  ip += 2;
  DISPATCH();
}

L_TAIL_CALL: {
  OPERANDS(1);
  int32_t n = ip[1];
  if (n < 0) n = 0;
  NEED(n + 1);
  Value* fslot = sp - n - 1;
  Value fv = *fslot;
  if (!isFn(fv)) [[unlikely]]
    END_ERR(NewTypeError(fv, "is not a function", nullptr));
  SAVE_IP();
  Args a(fslot + 1, static_cast<size_t>(n));
  // A plain function reuses this frame, unless a try handler is active: the
  // handler's addresses belong to this chunk, so the call then nests.
  if (fv.is<Func>() && f->handlers.empty()) {
    Func* fn = fv.as<Func>();
    int32_t arity = fn->arity();
    bool variadic = fn->IsVariadic();
    // The arity of a variadic function counts its rest parameter. Arity 3 means two fixed
    // parameters and a rest, so two arguments are enough, while a plain function of arity 3 takes
    // exactly three.
    if (variadic ? (arity < 1 || n < arity - 1) : n != arity) [[unlikely]]
      ROUTE(wrapCallError(fv, arityError(fn, static_cast<size_t>(n)), chunk->LookupSource(ADDR())));
    // Take the arguments off the stack before the new code overwrites it.
    Value* dst = ownArgsFor(f, arity);
    if (!variadic) {
      // The source is the stack and not f->args, so this is right even when f->args already is the
      // frame's own array.
      for (int32_t i = 0; i < n; i++) dst[i] = a[static_cast<size_t>(i)];
    } else {
      // With arity 3 and five arguments, fixed is 2: the first two are copied and the last three
      // become one list in slot 2. With two arguments the list is made from an empty span.
      size_t fixed = static_cast<size_t>(arity - 1);
      Object* rest = NewListObj(a.subspan(fixed));
      for (size_t i = 0; i < fixed; i++) dst[i] = a[i];
      dst[fixed] = rest;
    }
    CodeChunk* next = fn->Chunk();
    f->setChunk(next);
    f->args = dst;
    f->argc = arity;
    // ip and sp are read back from the frame, so this relies on setChunk having put them at the
    // start of the new chunk.
    LOAD_STATE();
    if constexpr (!C)
      if (!next->runsUnchecked()) SWITCH_TO_CHECKED();
    DISPATCH();
  }
  // Reached by closures and other callables, and by plain functions while a handler is active. An
  // error can then still go to that handler.
  Result r = callValue(fv.asObject(), a);
  if (r.err) [[unlikely]]
    ROUTE(wrapCallError(fv, r.err, chunk->LookupSource(ADDR())));
  // A tail call's value is the value of the whole run, so it is returned without touching the
  // stack.
  return Result(r.val);
}

L_TRY_PUSH: {
  OPERANDS(2);
  int64_t addr = ADDR();
  int32_t fin = ip[2];
  // The operands are relative to this instruction and are stored as absolute addresses: at address
  // 20, operands 15 and 0 give 35 and -1, where -1 stands for an absent second target. The depth
  // is kept so that a throw can cut the stack back to it.
  f->handlers.push_back(exHandler{addr + ip[1], fin ? addr + fin : -1, static_cast<int32_t>(DEPTH())});
  ip += 3;
  DISPATCH();
}

L_TRY_POP:
  if (!f->handlers.empty()) f->handlers.pop_back();
  ip += 1;
  DISPATCH();

L_THROW: {
  NEED(1);
  Value v = *--sp;
  // With no handler here the value leaves as an error; a calling frame that used INVOKE then
  // routes it to its own handlers.
  if (f->handlers.empty()) END_ERR(NewThrownError(v));
  exHandler h = f->handlers.back();
  // Removed before the jump, so a throw from inside the catch code goes to the next handler out
  // and not back to this one.
  f->handlers.pop_back();
  if constexpr (C)
    if (h.savedSP < 0 || h.savedSP >= stkEnd - stk) FAULT("stack overflow");
  // Drops whatever the try body had pushed. If the handler was pushed at depth 3 and the throw
  // comes at depth 7, the catch code starts at depth 4 with the value on top.
  sp = stk + h.savedSP;
  *sp++ = v;
  JUMP_TO(h.catchIP);
  DISPATCH();
}

// The left operand was pushed first: 7 then 2 gives 5 for SUB. Two Ints give an exact Int or an
// overflow error that a handler can catch, without wrapping; an Int with a float is computed as
// doubles, so 1 and 0.5 add to 1.5. sp drops after the result is stored, so the operands are still
// on the stack when an error is routed.
#define ARITH(OPC, BUILTIN)                                                \
  do {                                                                     \
    NEED(2);                                                               \
    Value b = sp[-1], a = sp[-2];                                          \
    if (a.isInt() && b.isInt()) [[likely]] {                               \
      int64_t r;                                                           \
      if (BUILTIN(a.asInt(), b.asInt(), &r)) [[unlikely]]                  \
        ROUTE(overflow());                                                 \
      sp[-2] = Value::MakeInt(r);                                          \
    } else if (isNumImmediate(a) && isNumImmediate(b)) {                   \
      double x = asDouble(a), y = asDouble(b);                             \
      sp[-2] = Value::MakeFloat(OPC == OP_ADD ? x + y : OPC == OP_SUB ? x - y : x * y); \
    } else {                                                               \
      SAVE_STATE();                                                        \
      Result r = slowArith(OPC, a, b);                                     \
      if (r.err) ROUTE(r.err);                                             \
      sp[-2] = r.val;                                                      \
    }                                                                      \
    --sp;                                                                  \
    ip += 1;                                                               \
    DISPATCH();                                                            \
  } while (0)

L_ADD:
  ARITH(OP_ADD, __builtin_add_overflow);
L_SUB:
  ARITH(OP_SUB, __builtin_sub_overflow);
L_MUL:
  ARITH(OP_MUL, __builtin_mul_overflow);

// Two Ints are compared exactly, whereas a mixed pair is compared as doubles, where a large Int
// may be rounded first. A NaN makes all four comparisons false.
#define COMPARE(OPC, CMP)                                                  \
  do {                                                                     \
    NEED(2);                                                               \
    Value b = sp[-1], a = sp[-2];                                          \
    if (a.isInt() && b.isInt()) [[likely]] {                               \
      sp[-2] = Value::Bool(a.asInt() CMP b.asInt());                       \
    } else if (isNumImmediate(a) && isNumImmediate(b)) {                   \
      sp[-2] = Value::Bool(asDouble(a) CMP asDouble(b));                   \
    } else {                                                               \
      SAVE_STATE();                                                        \
      Result r = slowCompare(OPC, a, b);                                   \
      if (r.err) ROUTE(r.err);                                             \
      sp[-2] = r.val;                                                      \
    }                                                                      \
    --sp;                                                                  \
    ip += 1;                                                               \
    DISPATCH();                                                            \
  } while (0)

L_LT:
  COMPARE(OP_LT, <);
L_LTE:
  COMPARE(OP_LTE, <=);
L_GT:
  COMPARE(OP_GT, >);
L_GTE:
  COMPARE(OP_GTE, >=);

L_EQ: {
  NEED(2);
  Value b = sp[-1], a = sp[-2];
  bool eq;
  // An Int and a float go to slowEquals: unlike COMPARE, this has no shortcut through doubles. It
  // also has no error path, since equality yields a plain bool.
  if (a.isInt() && b.isInt()) eq = a.asInt() == b.asInt();
  else if (a.is<Keyword>() && b.is<Keyword>()) eq = a.asObject() == b.asObject();  // interned
  else {
    SAVE_STATE();
    eq = slowEquals(a, b);
  }
  sp[-2] = Value::Bool(eq);
  --sp;
  ip += 1;
  DISPATCH();
}

// The limit is tested before the addition because signed overflow is undefined in C++. The slow
// path passes a positive 1 and lets OPC give the direction, so DEC subtracts 1 and does not add
// -1.
#define STEP(DELTA, LIMIT, OPC)                                            \
  do {                                                                     \
    NEED(1);                                                               \
    Value a = sp[-1];                                                      \
    if (a.isInt()) [[likely]] {                                            \
      if (a.asInt() == (LIMIT)) [[unlikely]]                               \
        ROUTE(overflow());                                                 \
      sp[-1] = Value::MakeInt(a.asInt() + (DELTA));                        \
    } else if (a.isAnyFloat()) {                                           \
      sp[-1] = Value::MakeFloat(a.asFloat() + (DELTA));                    \
    } else {                                                               \
      SAVE_STATE();                                                        \
      Result r = slowArith(OPC, a, Value::MakeInt(1));                     \
      if (r.err) ROUTE(r.err);                                             \
      sp[-1] = r.val;                                                      \
    }                                                                      \
    ip += 1;                                                               \
    DISPATCH();                                                            \
  } while (0)

L_INC:
  STEP(1, INT64_MAX, OP_ADD);
L_DEC:
  STEP(-1, INT64_MIN, OP_SUB);

#undef LOAD_STATE
#undef ADDR
#undef SAVE_IP
#undef SAVE_STATE
#undef FAULT
#undef DEPTH
#undef NEED
#undef ROOM
#undef OPERANDS
#undef JUMP_TO
#undef END_ERR
#undef EXEC_ERR
#undef ROUTE
#undef DISPATCH
#undef SWITCH_TO_CHECKED
#undef ARITH
#undef COMPARE
#undef STEP
}

#undef QK_LABEL

}  // namespace

Result Frame::Run() {
  if (debug) {
    std::string out = "run";
    printArgs(out, this);
    out += '\n';
    out += code->Listing();
    writeOut(out);
  }
  // Read once per run, so profiling switched on later does not affect a run already under way. The
  // unchecked twin starts only with profiling off, which is why its switch to the checked twin
  // passes false.
  bool profiling = ProfilingEnabled.load(std::memory_order_relaxed) != 0;
  if (!debug && !profiling && code->runsUnchecked()) [[likely]]
    return execute<false>(this, false);
  return execute<true>(this, profiling);
}

}  // namespace qk::vm
