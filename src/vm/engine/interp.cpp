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
// The unchecked twin also runs calls of checked compiled functions in place:
// the callee's frame becomes the current one and its RETURN resumes the
// caller, so such calls cost no host stack; an error that ends a callee's
// run reaches the caller as a failed call, wrapped and routed there, exactly
// as if the call had nested. Every other call nests on the host stack. The
// unchecked twin runs a private copy of the words with superinstructions
// (interp_fused.h).
//
// `ip` and `sp` live in locals; they are written back to the frame before
// anything that can fail, so errors and host faults carry exact positions.
// Everything off the fast paths lives in out-of-line helpers that write
// their result into a stack slot and return only an error, which keeps the
// loop's own host frame small.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

// Each handler keeps its own dispatch jump (merged jumps would share one
// branch-predictor entry among all instructions).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-crossjumping", "no-gcse")
#endif

#include "vm/data/num/arith.h"
#include "vm/engine/arg_handover.h"
#include "vm/engine/code_chunk.h"
#include "vm/engine/consts.h"
#include "vm/engine/error_recovery.h"
#include "vm/data/lang_errors.h"
#include "base/fmt.h"
#include "vm/engine/frame.h"
#include "vm/engine/frame_pool.h"
#include "vm/engine/fresh_producer.h"
#include "vm/engine/func.h"
#include "vm/data/hash.h"
#include "vm/engine/interp_fused.h"
#include "vm/engine/liveness.h"
#include "vm/engine/native_fn.h"
#include "vm/data/coll/list.h"
#include "vm/data/num/num_compare.h"
#include "vm/engine/opcodes.h"
#include "vm/engine/prepared_call.h"
#include "vm/engine/profiler.h"
#include "vm/data/string.h"
#include "vm/data/types.h"
#include "vm/engine/var.h"

namespace qk::vm {

namespace {

// A host fault of the loop itself (a malformed chunk): not an error of the
// run but a fault that unwinds to the nearest guard.
class VmFault : public std::exception {
 public:
  explicit VmFault(const char* m) : msg_(m) {}
  const char* what() const noexcept override { return msg_; }

 private:
  const char* msg_;
};

[[noreturn, gnu::cold, gnu::noinline]] void fault(const char* msg) { throw VmFault(msg); }

std::atomic<uint64_t> closureTokens{0};

// ---- Tracing ----

void printArgs(std::string& out, const Frame* f) {
  out += '[';
  for (int32_t i = 0; i < f->argc; i++) {
    if (i) out += ' ';
    f->args[i].Print(out);
  }
  out += ']';
}

void writeOut(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

[[gnu::noinline]] void traceInstruction(const Frame* f, int64_t addr, int32_t word) {
  std::string out = Sprintf(";   stack [%d/%d]:\n", f->sp, f->code->MaxStack());
  for (int32_t i = 0; i < f->sp; i++) out += Sprintf(";   %4d: %s\n", i, f->stack[i]);
  out += '\n';
  out += Sprintf("# %d %s\n", addr, std::string_view(OpcodeToString(word)));
  writeOut(out);
}

// The heading of a traced run: a title, the arguments, the listing.
[[gnu::noinline]] void traceHeading(const Frame* f, const char* title) {
  std::string out = title;
  printArgs(out, f);
  out += '\n';
  out += f->code->Listing();
  writeOut(out);
}
void traceEnabled(const Frame* f) { traceHeading(f, "# tracing frame, args: "); }
void traceRun(const Frame* f) { traceHeading(f, "run"); }

// ---- Values on the stack ----

// Forgets the values of n stack slots nothing reads again (the arguments of
// a finished call, popped values, a finished run's stack), so that what they
// held, such as the head of a sequence being walked, is not kept alive.
inline void clearSlots(Value* p, int64_t n) {
  for (int64_t i = 0; i < n; i++) p[i] = Value();
}

// The slot to clear after a DUP_NTH of `slot` (the instruction word w): the
// slot itself at its last use, else the sink (a store either way, no
// branch).
[[gnu::always_inline]] inline Value* lastUseSlot(Value* slot, int32_t w, Value* sink) {
  return (w & kLastUseBit) ? slot : sink;
}

inline bool isNumImmediate(const Value& v) { return v.isInt() || v.isAnyFloat(); }
inline double asDouble(const Value& v) { return v.isInt() ? static_cast<double>(v.asInt()) : v.asFloat(); }
inline bool isFn(const Value& v) { return v.isObj() && v.asObject()->has(CAP_FN); }

// ---- Cold paths: each writes its result into a slot, returns an error ----

[[gnu::cold, gnu::noinline]] Error* execError(const char* msg) { return NewExecutionError(msg); }
[[gnu::cold, gnu::noinline]] Error* overflow() { return NewExecutionError("integer overflow"); }
[[gnu::cold, gnu::noinline]] Error* notAFunction(Value v) { return NewTypeError(v, "is not a function", nullptr); }
[[gnu::cold, gnu::noinline]] Error* thrown(Value v) { return NewThrownError(v); }

// A host fault raised inside an instruction's slow path (a lazy sequence
// realised by equality, a sorted collection comparing keys of two kinds, an
// allocation refused) becomes the error it carries, so that the instruction
// routes it to the frame's handlers like any error it returns. A fault
// without an error becomes an execution error at the instruction.
template <class F>
inline Error* catchFaults(const Frame* f, F&& op) {
  try {
    return op();
  } catch (...) {
    return errorFromCurrentException(f->code->LookupSource(f->ip));
  }
}

// ADD, SUB, MUL of operands other than two immediate numbers: a at slot[0],
// b at slot[1]; the result replaces a.
[[gnu::noinline]] Error* slowArith(const Frame* f, uint8_t op, Value* slot) {
  return catchFaults(f, [&]() -> Error* {
    Result r = op == OP_ADD ? NumAdd(slot[0], slot[1]) : op == OP_SUB ? NumSub(slot[0], slot[1]) : NumMul(slot[0], slot[1]);
    if (r.err) return r.err;
    slot[0] = r.val;
    return nullptr;
  });
}

[[gnu::noinline]] Error* slowCompare(const Frame* f, uint8_t op, Value* slot) {
  return catchFaults(f, [&]() -> Error* {
    Value a = slot[0], b = slot[1];
    BoolResult r = op == OP_LT ? NumLt(a, b) : op == OP_LTE ? NumLe(a, b) : op == OP_GT ? NumGt(a, b) : NumGe(a, b);
    if (r.err) return r.err;
    slot[0] = Value::Bool(r.val);
    return nullptr;
  });
}

// INC and DEC of anything but an Int or a float.
[[gnu::noinline]] Error* slowStep(const Frame* f, uint8_t op, Value* slot) {
  return catchFaults(f, [&]() -> Error* {
    Result r = op == OP_INC ? NumAdd(*slot, MakeInt(1)) : NumSub(*slot, MakeInt(1));
    if (r.err) return r.err;
    *slot = r.val;
    return nullptr;
  });
}

// Structural equality has no error result, but realising a lazy operand can
// fail: that failure is the instruction's error.
[[gnu::noinline]] Error* slowEquals(const Frame* f, Value* slot) {
  return catchFaults(f, [&]() -> Error* {
    slot[0] = Value::Bool(ValueEquals ? ValueEquals(slot[0], slot[1]) : valueEquiv(slot[0], slot[1]));
    return nullptr;
  });
}

// Invoke of a callee that is not a compiled function (a native function, a
// keyword, a collection, a var, a record, a multimethod ...). Such a callee
// may fail by a host fault instead of an error result; either way the call
// fails and is wrapped and routed in the calling frame. A native function
// guards its own call, so only the other callees are guarded here; it is
// handed the arguments (see arg_handover.h).
[[gnu::noinline]] Result invokeOther(Object* o, Args a) {
  if (o->kind() == Kind::NativeFn) [[likely]] {
    handOverArgs(a.data());
    return static_cast<NativeFn*>(o)->Invoke(a);
  }
  return guardHostFaults([&] { return o->Invoke(a); });
}

// The error a THROW of v raises again (see Frame::rethrowErr), or null;
// either way the remembered error is used up.
[[gnu::noinline]] Error* rethrowAgain(Frame* f, Value v) {
  Error* e = f->rethrowErr;
  f->rethrowErr = nullptr;
  return v.sameAs(f->rethrowVal) ? e : nullptr;
}

[[gnu::noinline]] Error* makeClosure(Frame* f, Value* slot) {
  if (!slot->is<Func>()) return execError("MAKE_CLOSURE invalid func on stack");
  if (f->closureToken == 0) f->closureToken = closureTokens.fetch_add(1, std::memory_order_relaxed) + 1;
  auto* c = new Closure(slot->as<Func>());
  c->makerToken = f->closureToken;
  *slot = c;
  return nullptr;
}

// The closure at slot[0] takes the value at slot[1].
[[gnu::noinline]] Error* pushClosedOver(Frame* f, Value* slot) {
  Value target = slot[0];
  if (target.Type() != FuncType) return execError("PUSH_CLOSEDOVER expected a Fn");
  // Only a closure this very run made may be filled: any other is shared.
  if (!target.is<Closure>() || f->closureToken == 0 || target.as<Closure>()->makerToken != f->closureToken)
    return execError("PUSH_CLOSEDOVER invalid closure on stack");
  target.as<Closure>()->AppendClosedOver(slot[1]);
  return nullptr;
}

[[gnu::noinline]] Error* multiArity(Value* slot, int32_t n) {
  Result r = makeMultiArity(Args(slot, static_cast<size_t>(n)));
  if (r.err) return NewExecutionError("MAKE_MULTI_ARITY failed")->Wrap(r.err);
  *slot = r.val;
  return nullptr;
}

Value* ownArgsFor(Frame* f, int32_t n) {
  if (f->ownArgsCap < n) {
    int32_t cap = n < 4 ? 4 : n;
    f->ownArgs = static_cast<Value*>(gcAlloc(static_cast<size_t>(cap) * sizeof(Value)));
    f->ownArgsCap = cap;
  }
  return f->ownArgs;
}

// A same-frame tail call of a plain function: shapes the arguments as a call
// would (into storage the frame owns, taken off the stack before the new
// code overwrites it) and switches the frame to the function's chunk.
[[gnu::noinline]] Error* reuseFrame(Frame* f, Func* fn, Args a) {
  int32_t arity = fn->arity();
  int32_t n = static_cast<int32_t>(a.size());
  bool variadic = fn->IsVariadic();
  if (variadic ? (arity < 1 || n < arity - 1) : n != arity) return arityError(fn, a.size());
  Value* dst = ownArgsFor(f, arity);
  if (!variadic) {
    for (int32_t i = 0; i < n; i++) copySlot(dst + i, a.data() + i);
  } else {
    size_t fixed = static_cast<size_t>(arity - 1);
    Object* rest = NewListObj(a.subspan(fixed));
    for (size_t i = 0; i < fixed; i++) dst[i] = a[i];
    dst[fixed] = rest;
  }
  f->setChunk(fn->Chunk());
  f->args = dst;
  f->argc = arity;
  f->argsOwned = true;
  return nullptr;
}

// The loop: the run's value, or (on failure) NIL with the error stored in
// *err. The value travels in registers, the rare error through memory.
template <bool C>
Value execute(Frame* f, ThreadState* ts, bool profiling, Error** err);

// Runs a set-up frame in the loop twin its chunk and the switches allow.
inline Value runSetUpFrame(Frame* f, ThreadState* ts, Error** err) {
  if (f->debug) [[unlikely]]
    traceRun(f);
  bool profiling = ProfilingEnabled.load(std::memory_order_relaxed) != 0;
  if (!f->debug && !profiling && f->code->runsUnchecked()) [[likely]]
    return execute<false>(f, ts, false, err);
  return execute<true>(f, ts, profiling, err);
}

// The same for a frame just set up by a call (its trace is off).
inline Value runFreshFrame(Frame* f, ThreadState* ts, Error** err) {
  bool profiling = ProfilingEnabled.load(std::memory_order_relaxed) != 0;
  if (!profiling && f->code->runsUnchecked()) [[likely]]
    return execute<false>(f, ts, false, err);
  return execute<true>(f, ts, profiling, err);
}

// The compiled function and captured values behind a Func or a Closure, or
// behind the fixed-arity variant of a multi-arity function for n arguments;
// false for any other callee. (A failing variant's error still gets the
// "calling" layer of the callee in its slot, the multi-arity function, as
// when its Invoke runs the variant.)
inline bool compiledParts(Object* o, size_t n, Func*& fn, Args& closed) {
  Kind k = o->kind();
  if (k == Kind::MultiArityFn) {
    Value v = static_cast<MultiArityFn*>(o)->Fixed(n);
    if (!v.isObj()) return false;
    o = v.asObject();
    k = o->kind();
  }
  if (k == Kind::Func) {
    fn = static_cast<Func*>(o);
    return true;
  }
  if (k != Kind::Closure) return false;
  auto* c = static_cast<Closure*>(o);
  fn = c->Fn();
  closed = c->ClosedOvers();
  return true;
}

// Whether a native function given these arguments may walk a lazy
// sequence (one of them is lazy or a cons cell). Its frames are then laid
// over zeroed memory: the frames of earlier helpers leave pointers behind in
// slots the native's frames never write, and such a stale pointer to a cell
// it has passed would keep everything realised after it alive.
inline bool mayWalk(Args a) {
  for (const Value& v : a)
    if (v.isObj() && v.asObject() && (v.asObject()->kind() == Kind::LazySeq || v.asObject()->kind() == Kind::Cons))
      return true;
  return false;
}

// A pooled frame set up to run fn over n arguments at args.
// The arguments are the window of the calling instruction's stack, which the
// callee owns.
[[gnu::always_inline]] inline Frame* frameFor(ThreadState* ts, Func* fn, Args closed, const Value* args, size_t n) {
  Frame* nf = setUpFrame(ts, fn->Chunk(), args, n);
  nf->argsOwned = true;
  if (!closed.empty()) {
    nf->closedOvers = closed.data();
    nf->closedCount = static_cast<int32_t>(closed.size());
  }
  return nf;
}

// Calls the function at slot[0] with the n values above it; the result
// replaces the function. A compiled function with a fixed arity that matches
// runs right here in a pooled frame; everything else (rest arguments, arity
// errors, an exhausted stack) takes the general path.
[[gnu::always_inline]] inline Error* callInto(ThreadState* ts, Value* slot, size_t n) {
  Object* o = slot->asObject();
  Args a(slot + 1, n);
  Result r(NIL);
  Func* fn;
  Args closed;
  if (compiledParts(o, n, fn, closed)) {
    if (fn->IsVariadic() || n != static_cast<size_t>(fn->arity()) || stackLow(ts) ||
        ts->depth >= ts->callLimit.load(std::memory_order_relaxed)) [[unlikely]] {
      r = invokeCompiled(fn, closed, a);
    } else {
      Frame* nf = frameFor(ts, fn, closed, a.data(), n);
      Error* e = nullptr;
      // A host fault passing through leaves the count to the enclosing
      // run's guard.
      ts->depth++;
      Value v = runFreshFrame(nf, ts, &e);
      ts->depth--;
      dropFrame(ts, nf);
      if (e) [[unlikely]]
        return e;
      *slot = v;
      clearSlots(slot + 1, static_cast<int64_t>(n));
      return nullptr;
    }
  } else {
    if (o->kind() == Kind::NativeFn && mayWalk(a)) clearDeadStack();
    r = invokeOther(o, a);
  }
  if (r.err) [[unlikely]]
    return r.err;
  *slot = r.val;
  clearSlots(slot + 1, static_cast<int64_t>(n));
  return nullptr;
}

// A consumer's call of a native's owned entry (see kHandoffConsumerBit),
// guarded as callInto guards the entry; the result replaces the function.
// False when the entry declines (see OwnedFn): nothing happened, and the
// call is to be made the ordinary way.
[[gnu::noinline]] bool callOwned(NativeFn* fn, Value* slot, size_t n, int depth, Error** err) {
  Args a(slot + 1, n);
  if (mayWalk(a)) clearDeadStack();
  handOverArgs(a.data());
  Result r = fn->InvokeOwned(a, depth);
  if (r.err) [[unlikely]] {
    *err = r.err;
    return true;
  }
  if (r.val.isAbsent()) return false;
  *slot = r.val;
  clearSlots(slot + 1, static_cast<int64_t>(n));
  return true;
}

// The owned entry a consumer calls in place of the callee's entry, or null.
inline NativeFn* ownedCallee(const Value* fslot) {
  Object* o = fslot->asObject();
  if (o->kind() != Kind::NativeFn) return nullptr;
  auto* nf = static_cast<NativeFn*>(o);
  return nf->Owned() ? nf : nullptr;
}

// The work of a CALL_3 group (see kCall3KindShift) at ip, out of line so
// that the loop's own frame stays small: the shortcut's value over the three
// pushes, with their last uses cleared, or the absent value when the group
// must run as written (an argument out of range, a declined call, a fault).
[[gnu::noinline]] Value callWithThreePushes(FastFn3 fn, int32_t word, const int32_t* ip, Value* sp, Frame* f,
                                            const Value* kv) {
  Value v[3];
  for (int i = 0; i < 3; i++) {
    int32_t x = ip[3 + 2 * i];
    switch ((word >> (kCall3KindShift + 2 * i)) & 3) {
      case 0: v[i] = sp[i - x]; break;
      case 1:
        if (static_cast<uint32_t>(x) >= static_cast<uint32_t>(f->argc)) return Value();
        v[i] = f->args[x];
        break;
      default: v[i] = kv[x]; break;
    }
  }
  Value r;
  try {
    r = fn(v[0], v[1], v[2]);
  } catch (...) {
    return Value();
  }
  if (r.isAbsent()) return r;
  for (int i = 0; i < 3; i++) {
    int32_t x = ip[3 + 2 * i];
    if (!(ip[2 + 2 * i] & kLastUseBit)) continue;
    switch ((word >> (kCall3KindShift + 2 * i)) & 3) {
      case 0: sp[i - x] = Value(); break;
      case 1:
        if (f->argsOwned) const_cast<Value*>(f->args)[x] = Value();
        break;
      default: break;
    }
  }
  return r;
}

[[gnu::noinline]] Error* callError(Value callee, Error* err, const CodeChunk* chunk, int64_t addr) {
  return wrapCallError(callee, err, chunk->LookupSource(addr));
}

// Defined labels, in opcode order, for the dispatch table.
#define QK_LABEL(name, ...) &&L_##name,
#define QK_FUSED_LABEL(name) &&LX_##name,

template <bool C>
Value execute(Frame* f, ThreadState* ts, bool profiling, Error** errOut) {
  static const void* const labels[kLoopOpcodeCount] = {QK_OPCODES(QK_LABEL) QK_FUSED_OPS(QK_FUSED_LABEL)};

  const CodeChunk* chunk;
  const int32_t* base;
  const int32_t* end = nullptr;  // the checked twin's bound
  const int32_t* ip;
  Value* stk;
  Value* sp;
  Value* stkEnd = nullptr;  // the checked twin's bound
  // The checked twin reads the chunk's pool, the unchecked one its copy of
  // the constants its words name (CodeChunk::loopConsts).
  const Consts* consts = nullptr;
  int64_t constsc = 0;
  const Value* kv = nullptr;
  uint8_t prevOp = 0;
  // The instruction word the checked twin dispatched on; the unchecked twin
  // reads it again where it needs more than the opcode (WORD), which leaves
  // a register free for the loop's other state.
  int32_t word = 0;
  Error* err;
  Value retv;
  // Where the clearing of a slot that is not at its last use goes.
  Value sink;
  // Calls of checked compiled functions run in place: the callee's frame
  // becomes `f` and RETURN comes back to its parent, so only `entry`'s
  // return leaves this function. If a host fault unwinds through, the
  // frames run in place are abandoned and the nesting count goes back.
  Frame* const entry = f;
  struct DepthGuard {
    ThreadState* ts;
    int64_t depth;
    ~DepthGuard() { ts->depth = depth; }
  } depthGuard{ts, ts->depth};
  // The thread's current frame is this run's until it ends; the frame
  // that was current (the one whose call led here) becomes its parent, so
  // that the CPU sampler can walk every frame of the thread.
  struct CurrentGuard {
    ThreadState* ts;
    Frame* outer;
    ~CurrentGuard() { ts->current = outer; }
  } currentGuard{ts, ts->current};
  f->parent = currentGuard.outer;
  ts->current = f;

#define LOAD_STATE()                          \
  do {                                        \
    chunk = f->code;                          \
    base = C ? chunk->Code().data() : chunk->loopCode(); \
    ip = base + f->ip;                        \
    stk = f->stack;                           \
    sp = stk + f->sp;                         \
    if constexpr (C) {                        \
      stkEnd = stk + f->stackLen;             \
      end = base + chunk->Length();           \
      consts = chunk->Consts();               \
      constsc = consts ? consts->count() : 0; \
    } else {                                  \
      kv = chunk->loopConsts();               \
    }                                         \
  } while (0)
// The constant an operand names: an index of the pool in the checked twin,
// of the chunk's copy in the unchecked one.
#define CONST_AT(idx) (C ? consts->get(idx) : kv[idx])
#define WORD (C ? word : *ip)
#define ADDR() (ip - base)
#define SAVE_IP() (f->ip = static_cast<int32_t>(ADDR()))
#define SAVE_STATE() (SAVE_IP(), f->sp = static_cast<int32_t>(sp - stk))
// Checked twin only: a fault of the loop.
#define FAULT(msg)            \
  do {                        \
    SAVE_STATE();             \
    fault(msg);               \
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
#define END_ERR(e)   \
  do {               \
    err = (e);       \
    goto fail;       \
  } while (0)
#define EXEC_ERR(msg) END_ERR(execError(msg))
// Routes an error to the innermost handler (the value a catch receives is
// made from the error), or ends the run with it.
#define ROUTE(e)                                     \
  do {                                               \
    err = (e);                                       \
    goto route;                                      \
  } while (0)

// A loop back-edge: where a pending interrupt of the thread is taken.
#define BACK_EDGE()                                                      \
  do {                                                                   \
    if (interruptPending(ts)) [[unlikely]]                               \
      goto interrupted;                                                  \
  } while (0)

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
      goto* labels[opcodeOf(*ip)];                                       \
    }                                                                    \
  } while (0)

// Continues the frame's run in the checked twin from the saved state; its
// end is this frame's end.
#define SWITCH_TO_CHECKED()                          \
  do {                                               \
    if constexpr (!C) {                              \
      SAVE_STATE();                                  \
      err = nullptr;                                 \
      retv = execute<true>(f, ts, false, &err);      \
      if (err) goto fail;                            \
      goto done;                                     \
    }                                                \
  } while (0)

  LOAD_STATE();
  DISPATCH();

// Continues at the handler the error was routed to.
#define AT_HANDLER()     \
  do {                   \
    ip = base + f->ip;   \
    sp = stk + f->sp;    \
    DISPATCH();          \
  } while (0)
// Leaves a frame run in place for its parent, at the call; SLOT gets the
// callee's slot in the parent's stack.
#define BACK_TO_CALLER(SLOT)      \
  do {                            \
    Frame* caller_ = f->parent;   \
    SLOT = f->resultSlot;         \
    dropFrame(ts, f);             \
    ts->depth--;                  \
    f = caller_;                  \
    ts->current = f;              \
    LOAD_STATE();                 \
  } while (0)

interrupted:
  ROUTE(takeInterrupt(ts, chunk->LookupSource(ADDR())));

route:
  SAVE_STATE();
  if constexpr (!C) f->handoffDepth = 0;
  if (!f->handleError(err)) goto fail;
  AT_HANDLER();

// The frame's run ended with err: a frame run in place hands it to its
// parent as a failed call, wrapped and routed there.
fail:
  clearSlots(stk, sp - stk);
  if constexpr (!C) {
    while (f != entry) {
      Value* slot;
      BACK_TO_CALLER(slot);
      err = callError(*slot, err, chunk, ADDR());
      f->handoffDepth = 0;
      if (f->handleError(err)) AT_HANDLER();
      clearSlots(stk, sp - stk);
    }
  }
  *errOut = err;
  return NIL;

// The frame's run ended with retv.
done:
  clearSlots(stk, sp - stk);
  if constexpr (!C) {
    if (f != entry) {
      Value* slot;
      BACK_TO_CALLER(slot);
      *slot = retv;
      sp = slot + 1;
      clearSlots(sp, ip[1]);
      ip += 2;
      DISPATCH();
    }
  }
  return retv;

// The count operand n of the instruction; below 0 is a fault.
#define COUNT_OPERAND(n)                          \
  OPERANDS(1);                                    \
  int32_t n = ip[1];                              \
  if constexpr (C)                                \
    if (n < 0) FAULT("invalid stack slot")

L_NOOP:
  ip += 1;
  DISPATCH();

L_LOAD_CONST: {
  OPERANDS(1);
  int64_t idx = ip[1];
  if constexpr (C)
    if (idx < 0 || idx >= constsc) EXEC_ERR("const lookup out of bounds");
  ROOM(1);
  *sp++ = CONST_AT(idx);
  ip += 2;
  DISPATCH();
}

// Pushes element ip[1] of an array of n values, or ends the run.
#define PUSH_ELEMENT(ARRAY, N, MSG)                 \
  do {                                              \
    OPERANDS(1);                                    \
    int32_t idx = ip[1];                            \
    if (idx < 0 || idx >= (N)) [[unlikely]]         \
      EXEC_ERR(MSG);                                \
    ROOM(1);                                        \
    copySlot(sp++, (ARRAY) + idx);                  \
    ip += 2;                                        \
    DISPATCH();                                     \
  } while (0)

// The unchecked loop clears an argument the frame owns at its last use.
L_LOAD_ARG: {
  OPERANDS(1);
  int32_t idx = ip[1];
  if (idx < 0 || idx >= f->argc) [[unlikely]]
    EXEC_ERR("argument lookup out of bounds");
  ROOM(1);
  copySlot(sp++, f->args + idx);
  if constexpr (!C)
    if ((WORD & kLastUseBit) && f->argsOwned) const_cast<Value*>(f->args)[idx] = Value();
  ip += 2;
  DISPATCH();
}

// The callee of INVOKE n or TAIL_CALL n: fslot, with the n arguments above
// it (n below 0 counts as 0). A callee that is not a function ends the run.
#define CALLEE()                                  \
  OPERANDS(1);                                    \
  int32_t n = ip[1];                              \
  if (n < 0) n = 0;                               \
  NEED(n + 1);                                    \
  Value* fslot = sp - n - 1;                      \
  if (!isFn(*fslot)) [[unlikely]]                 \
    END_ERR(notAFunction(*fslot));                \
  SAVE_IP()

// In the unchecked loop, a builtin's shortcut for this many arguments, when
// it has one and the operands suit it, costs a plain call; ON_VALUE(r)
// takes its value.
#define NATIVE_SHORTCUT(ON_VALUE)                                                                   \
  if constexpr (!C) {                                                                               \
    if (fslot->asObject()->kind() == Kind::NativeFn) {                                              \
      if (FastFn fast = static_cast<NativeFn*>(fslot->asObject())->Fast(static_cast<size_t>(n)); fast.any) { \
        Value r;                                                                                    \
        try {                                                                                       \
          r = n == 1   ? fast.f1(fslot[1])                                                          \
              : n == 2 ? fast.f2(fslot[1], fslot[2])                                                \
                       : fast.f3(fslot[1], fslot[2], fslot[3]);                                     \
        } catch (...) {                                                                             \
          Error* e = errorFromCurrentException();                                                   \
          ROUTE(callError(*fslot, e, chunk, ADDR()));                                               \
        }                                                                                           \
        if (!r.isAbsent()) [[likely]]                                                               \
          ON_VALUE(r);                                                                              \
      }                                                                                             \
    }                                                                                               \
  }
// In the unchecked loop, a hand-off site (see kHandoffConsumerBit): a
// producer records the depth of its value for the call after it, reading
// first the depth its own last argument came with; a consumer given an owned
// value calls its callee's owned entry, and ON_DONE goes on after the call
// (or, when the entry declines, the call is made as any other).
#define HANDOFF(ON_DONE)                                                                  \
  if constexpr (!C) {                                                                     \
    if (WORD & (kHandoffConsumerBit | kHandoffProducerBit)) [[unlikely]] {                \
      int32_t d_ = (WORD & kHandoffConsumerBit) ? f->handoffDepth : 0;                    \
      if (WORD & kHandoffProducerBit) f->handoffDepth = IsFreshProducer(fslot->asObject()) ? d_ + 1 : 0; \
      if (d_ > 0) {                                                                       \
        if (NativeFn* owned_ = ownedCallee(fslot)) {                                      \
          Value callee_ = *fslot;                                                         \
          Error* e_ = nullptr;                                                            \
          if (callOwned(owned_, fslot, static_cast<size_t>(n), d_, &e_)) {                \
            if (e_) [[unlikely]]                                                          \
              ROUTE(callError(callee_, e_, chunk, ADDR()));                               \
            ON_DONE;                                                                      \
          }                                                                               \
        }                                                                                 \
      }                                                                                   \
    }                                                                                     \
  }
#define INVOKE_DONE()   \
  do {                  \
    sp = fslot + 1;     \
    ip += 2;            \
    DISPATCH();         \
  } while (0)
#define TAIL_DONE()     \
  do {                  \
    retv = *fslot;      \
    goto done;          \
  } while (0)
#define INVOKE_VALUE(r)        \
  do {                         \
    *fslot = r;                \
    clearSlots(fslot + 1, n);  \
    sp = fslot + 1;            \
    ip += 2;                   \
    DISPATCH();                \
  } while (0)
#define TAIL_VALUE(r) \
  do {                \
    retv = r;         \
    goto done;        \
  } while (0)

// Runs a call of a checked compiled function (fn, with the captured values
// closed) in place: its frame, set up over the n arguments above fslot,
// becomes the current one, and its return resumes this one.
#define CALL_IN_PLACE(fn, closed)                                          \
  do {                                                                     \
    CodeChunk* cc_ = (fn)->Chunk();                                        \
    Frame* nf = frameFor(ts, fn, closed, fslot + 1, static_cast<size_t>(n)); \
    nf->parent = f;                                                        \
    nf->resultSlot = fslot;                                                \
    ts->depth++;                                                           \
    f = nf;                                                                \
    ts->current = f;                                                       \
    chunk = cc_;                                                           \
    base = cc_->loopCode();                                                \
    kv = cc_->loopConsts();                                                \
    ip = base;                                                             \
    stk = f->stack;                                                        \
    sp = stk;                                                              \
    DISPATCH();                                                            \
  } while (0)
// Whether the loop may run a call of fn with n arguments in place.
#define IN_PLACE(fn)                                                                       \
  (!(fn)->IsVariadic() && n == (fn)->arity() && (fn)->Chunk()->runsUnchecked() &&         \
   ts->depth < ts->callLimit.load(std::memory_order_relaxed) &&                            \
   ProfilingEnabled.load(std::memory_order_relaxed) == 0)

L_INVOKE: {
  if constexpr (!C) {
    // The common call, a plain compiled function at no hand-off site, first.
    int32_t n = ip[1] < 0 ? 0 : ip[1];
    Value* fslot = sp - n - 1;
    if (fslot->is<Func>() && !(WORD & (kHandoffConsumerBit | kHandoffProducerBit))) [[likely]] {
      Func* fn = fslot->as<Func>();
      if (IN_PLACE(fn)) [[likely]] {
        SAVE_IP();
        CALL_IN_PLACE(fn, Args());
      }
    }
  }
  CALLEE();
  HANDOFF(INVOKE_DONE());
  NATIVE_SHORTCUT(INVOKE_VALUE);
  if constexpr (!C) {
    Func* fn;
    Args closed;
    if (compiledParts(fslot->asObject(), static_cast<size_t>(n), fn, closed)) {
      if (IN_PLACE(fn)) [[likely]]
        CALL_IN_PLACE(fn, closed);
      if (ts->depth >= ts->callLimit.load(std::memory_order_relaxed)) [[unlikely]]
        ROUTE(callError(*fslot, callRefused(ts), chunk, ADDR()));
    }
  }
  Value callee = *fslot;
  if (Error* e = callInto(ts, fslot, static_cast<size_t>(n))) [[unlikely]]
    ROUTE(callError(callee, e, chunk, ADDR()));
  sp = fslot + 1;
  ip += 2;
  DISPATCH();
}

L_RETURN:
  NEED(1);
  retv = sp[-1];
  goto done;

L_BRANCH_TRUE: {
  OPERANDS(1);
  NEED(1);
  bool holds = IsTruthy(*--sp);
  *sp = Value();
  if (holds) JUMP_TO(ADDR() + ip[1]);
  else ip += 2;
  DISPATCH();
}

L_BRANCH_FALSE: {
  OPERANDS(1);
  NEED(1);
  bool holds = IsTruthy(*--sp);
  *sp = Value();
  if (!holds) JUMP_TO(ADDR() + ip[1]);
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
  *sp = Value();
  ip += 1;
  DISPATCH();

L_POP_N: {
  COUNT_OPERAND(n);
  NEED(n + 1);
  copySlot(sp - 1 - n, sp - 1);
  sp -= n;
  clearSlots(sp, n);
  ip += 2;
  DISPATCH();
}

L_DUP_NTH: {
  COUNT_OPERAND(n);
  NEED(n + 1);
  ROOM(1);
  copySlot(sp, sp - 1 - n);
  // The unchecked loop moves a local at its last use.
  if constexpr (!C) *lastUseSlot(sp - 1 - n, WORD, &sink) = Value();
  ++sp;
  ip += 2;
  DISPATCH();
}

L_SET_VAR: {
  NEED(2);
  --sp;
  if (!sp[-1].is<Var>()) EXEC_ERR("SET_VAR invalid Var");
  sp[-1].as<Var>()->SetRoot(*sp);
  ip += 1;
  DISPATCH();
}

L_LOAD_VAR: {
  OPERANDS(1);
  int64_t idx = ip[1];
  if constexpr (C)
    if (idx < 0 || idx >= constsc) EXEC_ERR("const lookup out of bounds");
  Value c = CONST_AT(idx);
  if constexpr (C)
    if (!c.is<Var>()) FAULT("LOAD_VAR constant is not a var");
  ROOM(1);
  *sp++ = static_cast<Var*>(c.asObject())->Deref();
  ip += 2;
  DISPATCH();
}

L_MAKE_CLOSURE:
  if constexpr (C)
    if (sp == stk) EXEC_ERR("MAKE_CLOSURE stack underflow");
  if (Error* e = makeClosure(f, sp - 1)) END_ERR(e);
  ip += 1;
  DISPATCH();

L_LOAD_CLOSEDOVER:
  PUSH_ELEMENT(f->closedOvers, f->closedCount, "closed over lookup out of bounds");

L_PUSH_CLOSEDOVER:
  if constexpr (C)
    if (DEPTH() < 2) EXEC_ERR("PUSH_CLOSEDOVER stack overflow");
  if (Error* e = pushClosedOver(f, sp - 2)) END_ERR(e);
  --sp;
  *sp = Value();
  ip += 1;
  DISPATCH();

L_RECUR: {
  BACK_EDGE();
  OPERANDS(3);
  int32_t off = ip[1], n = ip[2], k = ip[3];
  if constexpr (C)
    if (n < 0 || k < 0) FAULT("invalid stack slot");
  NEED(2 * static_cast<int64_t>(n) + k);
  Value* dst = sp - k - 2 * static_cast<int64_t>(n);
  Value* src = sp - n;
  for (int32_t i = 0; i < n; i++) copySlot(dst + i, src + i);
  sp = dst + n;
  JUMP_TO(ADDR() - static_cast<int64_t>(off));
  SAVE_IP();  // a loop's position for the CPU sampler (see RECUR_AT)
  DISPATCH();
}

L_RECUR_FN: {
  BACK_EDGE();
  COUNT_OPERAND(n);
  NEED(n);
  // The new arguments go to an array the frame owns, never the borrowed one.
  Value* dst = ownArgsFor(f, n);
  for (int32_t i = 0; i < n; i++) copySlot(dst + i, sp + i - n);
  f->args = dst;
  f->argc = n;
  f->argsOwned = true;
  sp = stk;
  ip = base;
  f->ip = 0;
  DISPATCH();
}

L_TRACE_ENABLE:
  SAVE_STATE();
  traceEnabled(f);
  f->debug = true;
  ip += 1;
  SWITCH_TO_CHECKED();
  DISPATCH();

L_TRACE_DISABLE:
  f->debug = false;
  ip += 1;
  DISPATCH();

L_MAKE_MULTI_ARITY: {
  COUNT_OPERAND(n);
  NEED(n);
  ROOM(1 - n);
  sp -= n;
  SAVE_STATE();
  if (Error* e = multiArity(sp, n)) END_ERR(e);
  ++sp;
  ip += 2;
  DISPATCH();
}

L_TAIL_CALL: {
  CALLEE();
  HANDOFF(TAIL_DONE());
  NATIVE_SHORTCUT(TAIL_VALUE);
  Value callee = *fslot;
  // A plain function reuses this frame, unless a try handler is active: the
  // handler's addresses belong to this chunk, so the call then nests.
  if (callee.is<Func>() && f->handlers.empty()) {
    BACK_EDGE();
    if (Error* e = reuseFrame(f, callee.as<Func>(), Args(fslot + 1, static_cast<size_t>(n)))) [[unlikely]]
      ROUTE(callError(callee, e, chunk, ADDR()));
    if constexpr (!C) {
      if (!f->code->runsUnchecked()) {
        // The frame is set up at address 0 of the new chunk.
        err = nullptr;
        retv = execute<true>(f, ts, false, &err);
        if (err) goto fail;
        goto done;
      }
    }
    LOAD_STATE();
    DISPATCH();
  }
  if (Error* e = callInto(ts, fslot, static_cast<size_t>(n))) [[unlikely]]
    ROUTE(callError(callee, e, chunk, ADDR()));
  retv = *fslot;
  goto done;
}

L_TRY_PUSH: {
  OPERANDS(2);
  int64_t addr = ADDR();
  int32_t fin = ip[2];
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
  --sp;
  // The error path of a finally throwing again the value it received: the
  // error goes on as it came, with its layers.
  Error* again = nullptr;
  if (f->rethrowErr) [[unlikely]]
    again = rethrowAgain(f, *sp);
  if (f->handlers.empty()) END_ERR(again ? again : thrown(*sp));
  exHandler h = f->handlers.back();
  f->handlers.pop_back();
  if (again && h.finallyIP >= 0) {
    f->rethrowErr = again;
    f->rethrowVal = *sp;
  }
  if constexpr (C)
    if (h.savedSP < 0 || h.savedSP >= stkEnd - stk) FAULT("stack overflow");
  copySlot(stk + h.savedSP, sp);
  sp = stk + h.savedSP + 1;
  JUMP_TO(h.catchIP);
  DISPATCH();
}

// The end of a binary instruction: operands other than two immediate
// numbers go to the generic operation; then the result replaces a.
#define BINARY_REST(OPC, SLOW)                                             \
  else {                                                                   \
    SAVE_STATE();                                                          \
    if (Error* e = SLOW(f, OPC, sp - 2)) ROUTE(e);                            \
  }                                                                        \
  --sp;                                                                    \
  ip += 1;                                                                 \
  DISPATCH()

#define ARITH(OPC, BUILTIN)                                                \
  do {                                                                     \
    NEED(2);                                                               \
    const Value& b = sp[-1];                                               \
    const Value& a = sp[-2];                                               \
    if (a.isInt() && b.isInt()) [[likely]] {                               \
      int64_t r;                                                           \
      if (BUILTIN(a.asInt(), b.asInt(), &r)) [[unlikely]]                  \
        ROUTE(overflow());                                                 \
      sp[-2] = Value::MakeInt(r);                                          \
    } else if (isNumImmediate(a) && isNumImmediate(b)) {                   \
      double x = asDouble(a), y = asDouble(b);                             \
      sp[-2] = Value::MakeFloat(OPC == OP_ADD ? x + y : OPC == OP_SUB ? x - y : x * y); \
    }                                                                      \
    BINARY_REST(OPC, slowArith);                                           \
  } while (0)

L_ADD:
  ARITH(OP_ADD, __builtin_add_overflow);
L_SUB:
  ARITH(OP_SUB, __builtin_sub_overflow);
L_MUL:
  ARITH(OP_MUL, __builtin_mul_overflow);

#define COMPARE(OPC, CMP)                                                  \
  do {                                                                     \
    NEED(2);                                                               \
    const Value& b = sp[-1];                                               \
    const Value& a = sp[-2];                                               \
    if (a.isInt() && b.isInt()) [[likely]] {                               \
      sp[-2] = Value::Bool(a.asInt() CMP b.asInt());                       \
    } else if (isNumImmediate(a) && isNumImmediate(b)) {                   \
      sp[-2] = Value::Bool(asDouble(a) CMP asDouble(b));                   \
    }                                                                      \
    BINARY_REST(OPC, slowCompare);                                         \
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
  const Value& b = sp[-1];
  const Value& a = sp[-2];
  if (a.isInt() && b.isInt()) sp[-2] = Value::Bool(a.asInt() == b.asInt());
  else if (a.is<Keyword>() && b.is<Keyword>()) sp[-2] = Value::Bool(a.asObject() == b.asObject());  // interned
  else {
    SAVE_STATE();
    if (Error* e = slowEquals(f, sp - 2)) ROUTE(e);
  }
  --sp;
  ip += 1;
  DISPATCH();
}

#define STEP(DELTA, LIMIT, OPC)                                            \
  do {                                                                     \
    NEED(1);                                                               \
    const Value& a = sp[-1];                                               \
    if (a.isInt()) [[likely]] {                                            \
      if (a.asInt() == (LIMIT)) [[unlikely]]                               \
        ROUTE(overflow());                                                 \
      sp[-1] = Value::MakeInt(a.asInt() + (DELTA));                        \
    } else if (a.isAnyFloat()) {                                           \
      sp[-1] = Value::MakeFloat(a.asFloat() + (DELTA));                    \
    } else {                                                               \
      SAVE_STATE();                                                        \
      if (Error* e = slowStep(f, OPC, sp - 1)) ROUTE(e);                      \
    }                                                                      \
    ip += 1;                                                               \
    DISPATCH();                                                            \
  } while (0)

L_INC:
  STEP(1, INT64_MAX, OP_INC);
L_DEC:
  STEP(-1, INT64_MIN, OP_DEC);

// ---- Superinstructions (unchecked loop only; see interp_fused.h) ----
//
// PUSH: the value an instruction of kind D, A or K with operand X would
// push onto a stack whose top is TOP, into slot DST; A falls back to the
// first instruction's own handler when the index is out of range.
#define PUSH_D(DST, X, TOP, FALLBACK) copySlot(DST, (TOP) - 1 - (X))
#define PUSH_A(DST, X, TOP, FALLBACK)                              \
  do {                                                             \
    if (static_cast<uint32_t>(X) >= static_cast<uint32_t>(f->argc)) \
      goto FALLBACK;                                               \
    copySlot(DST, f->args + (X));                                  \
  } while (0)
#define PUSH_K(DST, X, TOP, FALLBACK) (*(DST) = kv[X])
#define PUSH_V(DST, X, TOP, FALLBACK) (*(DST) = static_cast<Var*>(kv[X].asObject())->Deref())
// DROP: what a last use (a mark in the instruction word W) clears once the
// whole pair has run (a pair that falls back to the first instruction's
// handler has changed nothing yet).
#define DROP_D(X, TOP, W) (*lastUseSlot((TOP) - 1 - (X), W, &sink) = Value())
#define DROP_A(X, TOP, W)                                          \
  do {                                                             \
    if (((W) & kLastUseBit) && f->argsOwned) const_cast<Value*>(f->args)[X] = Value(); \
  } while (0)
#define DROP_K(X, TOP, W) ((void)0)
#define DROP_V(X, TOP, W) ((void)0)
#define FIRST_D L_DUP_NTH
#define FIRST_A L_LOAD_ARG
#define FIRST_K L_LOAD_CONST
#define FIRST_V L_LOAD_VAR

#define FUSED_PUSH2(NAME, K1, K2)                                  \
  LX_##NAME : {                                                    \
    int32_t x = ip[1], y = ip[3];                                  \
    PUSH_##K1(sp, x, sp, FIRST_##K1);                              \
    PUSH_##K2(sp + 1, y, sp + 1, FIRST_##K1);                      \
    DROP_##K1(x, sp, WORD);                                        \
    DROP_##K2(y, sp + 1, ip[2]);                                   \
    sp += 2;                                                       \
    ip += 4;                                                       \
    DISPATCH();                                                    \
  }
FUSED_PUSH2(PUSH2_DD, D, D)
FUSED_PUSH2(PUSH2_DA, D, A)
FUSED_PUSH2(PUSH2_DK, D, K)
FUSED_PUSH2(PUSH2_DV, D, V)
FUSED_PUSH2(PUSH2_AD, A, D)
FUSED_PUSH2(PUSH2_AA, A, A)
FUSED_PUSH2(PUSH2_AK, A, K)
FUSED_PUSH2(PUSH2_AV, A, V)
FUSED_PUSH2(PUSH2_KD, K, D)
FUSED_PUSH2(PUSH2_KA, K, A)
FUSED_PUSH2(PUSH2_KK, K, K)
FUSED_PUSH2(PUSH2_KV, K, V)
FUSED_PUSH2(PUSH2_VD, V, D)
FUSED_PUSH2(PUSH2_VA, V, A)
FUSED_PUSH2(PUSH2_VK, V, K)
FUSED_PUSH2(PUSH2_VV, V, V)

// A comparison of two Ints and the BRANCH_F right after it.
#define FUSED_CMP_BF(NAME, CMP, FIRST)                             \
  LX_##NAME : {                                                    \
    const Value& b = sp[-1];                                       \
    const Value& a = sp[-2];                                       \
    if (!(a.isInt() && b.isInt())) goto FIRST;                     \
    bool holds = a.asInt() CMP b.asInt();                          \
    sp -= 2;                                                       \
    if (holds) ip += 3;                                            \
    else ip += 1 + ip[2];                                          \
    DISPATCH();                                                    \
  }
FUSED_CMP_BF(LT_BF, <, L_LT)
FUSED_CMP_BF(LTE_BF, <=, L_LTE)
FUSED_CMP_BF(GT_BF, >, L_GT)
FUSED_CMP_BF(GTE_BF, >=, L_GTE)
FUSED_CMP_BF(EQ_BF, ==, L_EQ)

#define FUSED_RET(NAME, K)                                         \
  LX_##NAME : {                                                    \
    int32_t x = ip[1];                                             \
    PUSH_##K(&retv, x, sp, FIRST_##K);                             \
    goto done;                                                     \
  }
FUSED_RET(D_RET, D)
FUSED_RET(A_RET, A)
FUSED_RET(K_RET, K)

// A push of an Int and the INC or DEC of it.
#define FUSED_STEP(NAME, K, DELTA, LIMIT)                          \
  LX_##NAME : {                                                    \
    int32_t x = ip[1];                                             \
    PUSH_##K(sp, x, sp, FIRST_##K);                                \
    if (!sp->isInt() || sp->asInt() == (LIMIT)) goto FIRST_##K;    \
    *sp = Value::MakeInt(sp->asInt() + (DELTA));                   \
    DROP_##K(x, sp, WORD);                                         \
    ++sp;                                                          \
    ip += 3;                                                       \
    DISPATCH();                                                    \
  }
FUSED_STEP(D_INC, D, 1, INT64_MAX)
FUSED_STEP(D_DEC, D, -1, INT64_MIN)
FUSED_STEP(A_INC, A, 1, INT64_MAX)
FUSED_STEP(A_DEC, A, -1, INT64_MIN)

// A push and the ADD or SUB of the pushed Int to the Int beneath it.
#define FUSED_PUSH_ARITH(NAME, K, BUILTIN)                         \
  LX_##NAME : {                                                    \
    int32_t x = ip[1];                                             \
    PUSH_##K(sp, x, sp, FIRST_##K);                                \
    int64_t r;                                                     \
    if (!sp[-1].isInt() || !sp->isInt() || BUILTIN(sp[-1].asInt(), sp->asInt(), &r)) goto FIRST_##K; \
    sp[-1] = Value::MakeInt(r);                                    \
    DROP_##K(x, sp, WORD);                                         \
    ip += 3;                                                       \
    DISPATCH();                                                    \
  }
FUSED_PUSH_ARITH(D_ADD, D, __builtin_add_overflow)
FUSED_PUSH_ARITH(A_ADD, A, __builtin_add_overflow)
FUSED_PUSH_ARITH(K_ADD, K, __builtin_add_overflow)
FUSED_PUSH_ARITH(D_SUB, D, __builtin_sub_overflow)
FUSED_PUSH_ARITH(A_SUB, A, __builtin_sub_overflow)
FUSED_PUSH_ARITH(K_SUB, K, __builtin_sub_overflow)

// An Int operation whose result the frame returns.
#define FUSED_ARITH_RET(NAME, BUILTIN, FIRST)                      \
  LX_##NAME : {                                                    \
    int64_t r;                                                     \
    if (!sp[-2].isInt() || !sp[-1].isInt() || BUILTIN(sp[-2].asInt(), sp[-1].asInt(), &r)) goto FIRST; \
    retv = Value::MakeInt(r);                                      \
    sp -= 2; /* Ints: nothing to clear */                          \
    goto done;                                                     \
  }
FUSED_ARITH_RET(ADD_RET, __builtin_add_overflow, L_ADD)
FUSED_ARITH_RET(SUB_RET, __builtin_sub_overflow, L_SUB)
FUSED_ARITH_RET(MUL_RET, __builtin_mul_overflow, L_MUL)

// A push and the INVOKE N (1 to 3) or TAIL_CALL N right after it: a
// builtin's shortcut runs on the N - 1 arguments on the stack and the value
// the push would push; any other callee gets the push and the call as
// written, without a dispatch between them.
#define PUSHED_CALL1(ff, fslot, last) ff.f1(last)
#define PUSHED_CALL2(ff, fslot, last) ff.f2(fslot[1], last)
#define PUSHED_CALL3(ff, fslot, last) ff.f3(fslot[1], fslot[2], last)
#define FUSED_PUSH_INVOKE(NAME, K, N)                              \
  LX_##NAME : {                                                    \
    int32_t x = ip[1];                                             \
    Value* fslot = sp - (N);                                       \
    if (fslot->is<NativeFn>()) {                                   \
      if (FastFn ff = fslot->as<NativeFn>()->Fast(N); ff.any) {    \
        Value last;                                                \
        PUSH_##K(&last, x, sp, FIRST_##K);                         \
        Value r;                                                   \
        try {                                                      \
          r = PUSHED_CALL##N(ff, fslot, last);                     \
        } catch (...) {                                            \
          goto FIRST_##K;                                          \
        }                                                          \
        if (r.isAbsent()) goto FIRST_##K;                          \
        DROP_##K(x, sp, WORD);                                     \
        if (WORD & kGroupTailBit) {                                \
          retv = r;                                                \
          goto done;                                               \
        }                                                          \
        *fslot = r;                                                \
        clearSlots(fslot + 1, (N) - 1);                            \
        sp = fslot + 1;                                            \
        ip += 4;                                                   \
        DISPATCH();                                                \
      }                                                            \
    }                                                              \
    PUSH_##K(sp, x, sp, FIRST_##K);                                \
    DROP_##K(x, sp, WORD);                                         \
    ++sp;                                                          \
    ip += 2;                                                       \
    if (opcodeOf(*ip) == OP_TAIL_CALL) goto L_TAIL_CALL;           \
    goto L_INVOKE;                                                 \
  }
FUSED_PUSH_INVOKE(D_INVOKE1, D, 1)
FUSED_PUSH_INVOKE(D_INVOKE2, D, 2)
FUSED_PUSH_INVOKE(D_INVOKE3, D, 3)
FUSED_PUSH_INVOKE(A_INVOKE1, A, 1)
FUSED_PUSH_INVOKE(A_INVOKE2, A, 2)
FUSED_PUSH_INVOKE(A_INVOKE3, A, 3)
FUSED_PUSH_INVOKE(K_INVOKE1, K, 1)
FUSED_PUSH_INVOKE(K_INVOKE2, K, 2)
FUSED_PUSH_INVOKE(K_INVOKE3, K, 3)

// ---- Groups (see QK_FUSED_GROUPS) ----
//
// GET: the value a push of kind D, A or K with operand X, at position POS of
// a group (0: its first push, which lands at sp), would push, into V. A D
// at position POS reads a slot below the group's pushes (fuseCode checks
// that its operand is at least POS).
#define GET_D(V, X, POS, FALLBACK) Value V = sp[(POS) - 1 - (X)]
#define GET_A(V, X, POS, FALLBACK)                                 \
  if (static_cast<uint32_t>(X) >= static_cast<uint32_t>(f->argc))  \
    goto FALLBACK;                                                 \
  Value V = f->args[X]
#define GET_K(V, X, POS, FALLBACK) Value V = kv[X]
// The same for a value passed on whole (to a call), read word by word (see
// copySlot).
#define WGET_D(V, X, POS, FALLBACK) Value V = loadSlot(sp + ((POS) - 1 - (X)))
#define WGET_A(V, X, POS, FALLBACK)                                \
  if (static_cast<uint32_t>(X) >= static_cast<uint32_t>(f->argc))  \
    goto FALLBACK;                                                 \
  Value V = loadSlot(f->args + (X))
#define WGET_K(V, X, POS, FALLBACK) Value V = kv[X]
// DROPG: what the last use (marked in the word W) of such a push clears
// once the group has run.
#define DROPG_D(X, POS, W)        \
  if ((W) & kLastUseBit)          \
  sp[(POS) - 1 - (X)] = Value()
#define DROPG_A(X, POS, W)                           \
  if (((W) & kLastUseBit) && f->argsOwned)           \
  const_cast<Value*>(f->args)[X] = Value()
#define DROPG_K(X, POS, W) ((void)0)

// Two pushes, a comparison of the two Ints and the BRANCH_F on it. (Ints
// keep nothing alive: a last use among the pushes needs no clearing.)
#define GROUP_CMP_BF(NAME, K1, K2, CMP)                            \
  LX_##NAME : {                                                    \
    GET_##K1(a_, ip[1], 0, FIRST_##K1);                            \
    GET_##K2(b_, ip[3], 1, FIRST_##K1);                            \
    if (!(a_.isInt() && b_.isInt())) goto FIRST_##K1;              \
    if (a_.asInt() CMP b_.asInt()) ip += 7;                        \
    else ip += 5 + ip[6];                                          \
    DISPATCH();                                                    \
  }
#define GROUP_CMP_BF_ALL(K1, K2)                                   \
  GROUP_CMP_BF(K1##K2##_LT_BF, K1, K2, <)                    \
  GROUP_CMP_BF(K1##K2##_LTE_BF, K1, K2, <=)                 \
  GROUP_CMP_BF(K1##K2##_GT_BF, K1, K2, >)                    \
  GROUP_CMP_BF(K1##K2##_GTE_BF, K1, K2, >=)                 \
  GROUP_CMP_BF(K1##K2##_EQ_BF, K1, K2, ==)
GROUP_CMP_BF_ALL(D, D)
GROUP_CMP_BF_ALL(D, A)
GROUP_CMP_BF_ALL(D, K)
GROUP_CMP_BF_ALL(A, D)
GROUP_CMP_BF_ALL(A, A)
GROUP_CMP_BF_ALL(A, K)

// The RECUR at ip (in the loop copy), its values on the stack. Every
// back-edge (a RECUR in any form, RECUR_FN) stores the loop head's position
// in the frame: the CPU sampler reads a running frame's position from there,
// so that a loop making no calls (or only calls that store nothing) is
// charged to its own lines rather than to its frame's last call.
#define RECUR_AT(IP)                                               \
  do {                                                             \
    BACK_EDGE();                                                   \
    int32_t off = (IP)[1], n = (IP)[2], k = (IP)[3];               \
    Value* dst = sp - k - 2 * static_cast<int64_t>(n);             \
    Value* src = sp - n;                                           \
    if (n == 2) { /* the common loop of two bindings */            \
      copySlot(dst, src);                                          \
      copySlot(dst + 1, src + 1);                                  \
    } else {                                                       \
      for (int32_t i = 0; i < n; i++) copySlot(dst + i, src + i);  \
    }                                                              \
    sp = dst + n;                                                  \
    ip = (IP) - off;                                               \
    SAVE_IP();                                                     \
  } while (0)

// Two pushes and the ADD, SUB or MUL of the two Ints (and the RECUR after
// it, see kGroupRecurBit).
#define GROUP_ARITH(NAME, K1, K2, BUILTIN)                         \
  LX_##NAME : {                                                    \
    GET_##K1(a_, ip[1], 0, FIRST_##K1);                            \
    GET_##K2(b_, ip[3], 1, FIRST_##K1);                            \
    int64_t r;                                                     \
    if (!(a_.isInt() && b_.isInt()) || BUILTIN(a_.asInt(), b_.asInt(), &r)) goto FIRST_##K1; \
    *sp++ = Value::MakeInt(r);                                     \
    if (WORD & kGroupRecurBit) RECUR_AT(ip + 5);                   \
    else ip += 5;                                                  \
    DISPATCH();                                                    \
  }
#define GROUP_ARITH_ALL(K1, K2)                                    \
  GROUP_ARITH(K1##K2##_ADD, K1, K2, __builtin_add_overflow)        \
  GROUP_ARITH(K1##K2##_SUB, K1, K2, __builtin_sub_overflow)        \
  GROUP_ARITH(K1##K2##_MUL, K1, K2, __builtin_mul_overflow)
GROUP_ARITH_ALL(D, D)
GROUP_ARITH_ALL(D, A)
GROUP_ARITH_ALL(D, K)
GROUP_ARITH_ALL(A, D)
GROUP_ARITH_ALL(A, A)
GROUP_ARITH_ALL(A, K)

// An Int operation and the RECUR after it (operands at ip[2..4]).
#define GROUP_ARITH_RECUR(NAME, BUILTIN, FIRST)                    \
  LX_##NAME : {                                                    \
    int64_t r;                                                     \
    if (!(sp[-2].isInt() && sp[-1].isInt()) || BUILTIN(sp[-2].asInt(), sp[-1].asInt(), &r)) goto FIRST; \
    sp[-2] = Value::MakeInt(r);                                    \
    --sp;                                                          \
    RECUR_AT(ip + 1);                                              \
    DISPATCH();                                                    \
  }
GROUP_ARITH_RECUR(ADD_RECUR, __builtin_add_overflow, L_ADD)
GROUP_ARITH_RECUR(SUB_RECUR, __builtin_sub_overflow, L_SUB)

// LOAD_VAR of a builtin, the pushes of its arguments and the INVOKE: the
// builtin's shortcut runs on the values the pushes would push. Anything
// else, a declined call or a host fault included, runs the instructions as
// written (the shortcut changes nothing, so running it again is safe),
// which then call or fail as they always do.
#define CALLEE_FAST(N, FN)                                         \
  CALLEE_FAST_OF(N, FN, static_cast<Var*>(kv[ip[1]].asObject())->Deref())
#define CALLEE_FAST_OF(N, FN, CALLEE)                              \
  Value c_ = CALLEE;                                               \
  if (!c_.is<NativeFn>()) goto L_LOAD_VAR;                         \
  auto FN = static_cast<NativeFn*>(c_.asObject())->Fast(N).f##N;   \
  if (!FN) goto L_LOAD_VAR
// The call's value: pushed, or for a TAIL_CALL (kGroupTailBit) the run's.
// A builtin with a shortcut is no fresh producer: a group whose INVOKE is a
// hand-off producer records that for the call after it.
#define CALL_RESULT(R, WORDS)              \
  if (WORD & kGroupTailBit) {              \
    retv = R;                              \
    goto done;                             \
  }                                        \
  if (WORD & kGroupHandoffBit) f->handoffDepth = 0; \
  *sp++ = R;                               \
  ip += (WORDS)
// A compiled function as the callee: the pushes as written, then the call
// (of N arguments, over WORDS words of the group) without a dispatch between.
// An INVOKE at no hand-off site runs in place right here, as INVOKE would.
#define PUSHED_COMPILED(N, WORDS)                                  \
  do {                                                             \
    sp += (N) + 1;                                                 \
    ip += (WORDS) - 2;                                             \
    if (opcodeOf(*ip) == OP_TAIL_CALL) goto L_TAIL_CALL;           \
    if (!(*ip & (kHandoffConsumerBit | kHandoffProducerBit))) {    \
      Func* fn = v_.as<Func>();                                    \
      constexpr int32_t n = (N);                                   \
      Value* fslot = sp - ((N) + 1);                               \
      if (IN_PLACE(fn)) [[likely]] {                               \
        SAVE_IP();                                                 \
        CALL_IN_PLACE(fn, Args());                                 \
      }                                                            \
    }                                                              \
    goto L_INVOKE;                                                 \
  } while (0)
#define GROUP_CALL1(NAME, K1)                                      \
  LX_##NAME : {                                                    \
    Value v_ = static_cast<Var*>(kv[ip[1]].asObject())->Deref();   \
    if (v_.is<Func>()) {                                           \
      WGET_##K1(a_, ip[3], 1, L_LOAD_VAR);                          \
      DROPG_##K1(ip[3], 1, ip[2]);                                 \
      sp[0] = v_;                                                  \
      sp[1] = a_;                                                  \
      PUSHED_COMPILED(1, 6);                                       \
    }                                                              \
    CALLEE_FAST_OF(1, fn_, v_);                                    \
    WGET_##K1(a_, ip[3], 1, L_LOAD_VAR);                            \
    Value r_;                                                      \
    try {                                                          \
      r_ = fn_(a_);                                                \
    } catch (...) {                                                \
      goto L_LOAD_VAR;                                             \
    }                                                              \
    if (r_.isAbsent()) goto L_LOAD_VAR;                            \
    DROPG_##K1(ip[3], 1, ip[2]);                                   \
    CALL_RESULT(r_, 6);                                            \
    DISPATCH();                                                    \
  }
#define GROUP_CALL2(NAME, K1, K2)                                  \
  LX_##NAME : {                                                    \
    Value v_ = static_cast<Var*>(kv[ip[1]].asObject())->Deref();   \
    if (v_.is<Func>()) {                                           \
      WGET_##K1(a_, ip[3], 1, L_LOAD_VAR);                          \
      WGET_##K2(b_, ip[5], 2, L_LOAD_VAR);                          \
      DROPG_##K1(ip[3], 1, ip[2]);                                 \
      DROPG_##K2(ip[5], 2, ip[4]);                                 \
      sp[0] = v_;                                                  \
      sp[1] = a_;                                                  \
      sp[2] = b_;                                                  \
      PUSHED_COMPILED(2, 8);                                       \
    }                                                              \
    CALLEE_FAST_OF(2, fn_, v_);                                    \
    WGET_##K1(a_, ip[3], 1, L_LOAD_VAR);                            \
    WGET_##K2(b_, ip[5], 2, L_LOAD_VAR);                            \
    Value r_;                                                      \
    try {                                                          \
      r_ = fn_(a_, b_);                                            \
    } catch (...) {                                                \
      goto L_LOAD_VAR;                                             \
    }                                                              \
    if (r_.isAbsent()) goto L_LOAD_VAR;                            \
    DROPG_##K1(ip[3], 1, ip[2]);                                   \
    DROPG_##K2(ip[5], 2, ip[4]);                                   \
    CALL_RESULT(r_, 8);                                            \
    DISPATCH();                                                    \
  }
GROUP_CALL1(CALL_D, D)
GROUP_CALL1(CALL_A, A)
GROUP_CALL1(CALL_K, K)
GROUP_CALL2(CALL_DD, D, D)
GROUP_CALL2(CALL_DA, D, A)
GROUP_CALL2(CALL_DK, D, K)
GROUP_CALL2(CALL_AD, A, D)
GROUP_CALL2(CALL_AA, A, A)
GROUP_CALL2(CALL_AK, A, K)
GROUP_CALL2(CALL_KD, K, D)
GROUP_CALL2(CALL_KA, K, A)
GROUP_CALL2(CALL_KK, K, K)

// Three pushes of any kinds (see kCall3KindShift).
LX_CALL_3: {
  CALLEE_FAST(3, fn_);
  Value r_ = callWithThreePushes(fn_, WORD, ip, sp, f, kv);
  if (r_.isAbsent()) goto L_LOAD_VAR;
  CALL_RESULT(r_, 10);
  DISPATCH();
}

#undef GET_D
#undef GET_A
#undef GET_K
#undef WGET_D
#undef WGET_A
#undef WGET_K
#undef DROPG_D
#undef DROPG_A
#undef DROPG_K
#undef GROUP_CMP_BF
#undef GROUP_CMP_BF_ALL
#undef GROUP_ARITH
#undef GROUP_ARITH_ALL
#undef GROUP_ARITH_RECUR
#undef RECUR_AT
#undef CALLEE_FAST
#undef CALLEE_FAST_OF
#undef PUSHED_COMPILED
#undef CALL_RESULT
#undef GROUP_CALL1
#undef GROUP_CALL2

#undef PUSH_D
#undef PUSH_A
#undef PUSH_K
#undef PUSH_V
#undef DROP_D
#undef DROP_A
#undef DROP_K
#undef DROP_V
#undef FIRST_D
#undef FIRST_A
#undef FIRST_K
#undef FIRST_V
#undef FUSED_PUSH2
#undef FUSED_CMP_BF
#undef FUSED_RET
#undef FUSED_STEP
#undef FUSED_PUSH_ARITH
#undef FUSED_ARITH_RET
#undef FUSED_PUSH_INVOKE
#undef PUSHED_CALL1
#undef PUSHED_CALL2
#undef PUSHED_CALL3

#undef LOAD_STATE
#undef ADDR
#undef WORD
#undef CONST_AT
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
#undef BACK_EDGE
#undef COUNT_OPERAND
#undef CALLEE
#undef CALL_IN_PLACE
#undef IN_PLACE
#undef AT_HANDLER
#undef BACK_TO_CALLER
#undef DISPATCH
#undef SWITCH_TO_CHECKED
#undef ARITH
#undef BINARY_REST
#undef PUSH_ELEMENT
#undef COMPARE
#undef STEP
#undef NATIVE_SHORTCUT
#undef HANDOFF
#undef INVOKE_DONE
#undef TAIL_DONE
#undef INVOKE_VALUE
#undef TAIL_VALUE
}

#undef QK_LABEL
#undef QK_FUSED_LABEL

// A pair of instructions as one superinstruction, or 0.
uint8_t fusedPair(uint8_t first, uint8_t second) {
  auto kind = [](uint8_t op) {
    switch (op) {
      case OP_DUP_NTH: return 0;
      case OP_LOAD_ARG: return 1;
      case OP_LOAD_CONST: return 2;
      case OP_LOAD_VAR: return 3;
      default: return -1;
    }
  };
  int k1 = kind(first), k2 = kind(second);
  if (k1 >= 0 && k2 >= 0) return static_cast<uint8_t>(FX_PUSH2_DD + 4 * k1 + k2);
  if (second == OP_BRANCH_FALSE) {
    switch (first) {
      case OP_LT: return FX_LT_BF;
      case OP_LTE: return FX_LTE_BF;
      case OP_GT: return FX_GT_BF;
      case OP_GTE: return FX_GTE_BF;
      case OP_EQ: return FX_EQ_BF;
      default: return 0;
    }
  }
  if (second == OP_RETURN && k1 >= 0 && k1 < 3) return static_cast<uint8_t>(FX_D_RET + k1);
  if ((second == OP_INC || second == OP_DEC) && (k1 == 0 || k1 == 1))
    return static_cast<uint8_t>((k1 == 0 ? FX_D_INC : FX_A_INC) + (second == OP_DEC ? 1 : 0));
  if ((second == OP_ADD || second == OP_SUB) && k1 >= 0 && k1 < 3)
    return static_cast<uint8_t>((second == OP_ADD ? FX_D_ADD : FX_D_SUB) + k1);
  if (second == OP_RETURN) {
    switch (first) {
      case OP_ADD: return FX_ADD_RET;
      case OP_SUB: return FX_SUB_RET;
      case OP_MUL: return FX_MUL_RET;
      default: return 0;
    }
  }
  return 0;
}

}  // namespace

void fuseCode(const int32_t* code, int64_t n, int32_t* out) {
  for (int64_t i = 0; i < n; i++) out[i] = code[i];
  // A jump to a RETURN returns right away (the operand word stays, unread).
  for (int64_t a = 0; a < n;) {
    uint8_t op = opcodeOf(code[a]);
    if (op == OP_JUMP) {
      int64_t t = a + code[a + 1];
      if (t >= 0 && t < n && opcodeOf(code[t]) == OP_RETURN)
        out[a] = static_cast<int32_t>((static_cast<uint32_t>(code[a]) & ~0xffu) | OP_RETURN);
    }
    a += 1 + (op < kOpcodeCount ? kOpInfo[op].operands : 0);
  }
  // The instructions in order, with the opcodes the groups are found in.
  std::vector<int64_t> at;
  std::vector<uint8_t> ops;
  for (int64_t a = 0; a < n;) {
    uint8_t op = opcodeOf(code[a]);
    at.push_back(a);
    ops.push_back(opcodeOf(out[a]));
    a += 1 + (op < kOpcodeCount ? kOpInfo[op].operands : 0);
  }
  size_t count = at.size();
  auto opAt = [&](size_t i) -> int { return i < count ? ops[i] : -1; };
  auto operandAt = [&](size_t i) { return code[at[i] + 1]; };
  // A push of kind D (0), A (1) or K (2) that may stand at position pos of
  // a group: a DUP_NTH there must read below the group's own pushes.
  auto source = [&](size_t i, int pos) -> int {
    switch (opAt(i)) {
      case OP_DUP_NTH: return operandAt(i) >= pos ? 0 : -1;
      case OP_LOAD_ARG: return 1;
      case OP_LOAD_CONST: return 2;
      default: return -1;
    }
  };
  // The call group starting at instruction i, or 0.
  auto callGroup = [&](size_t i) -> uint8_t {
    if (opAt(i) != OP_LOAD_VAR) return 0;
    int s1 = source(i + 1, 1);
    if (s1 < 0) return 0;
    auto calls = [&](size_t j, int n) {
      return (opAt(j) == OP_INVOKE || opAt(j) == OP_TAIL_CALL) && operandAt(j) == n;
    };
    if (calls(i + 2, 1)) return static_cast<uint8_t>(FX_CALL_D + s1);
    int s2 = source(i + 2, 2);
    if (s2 < 0) return 0;
    if (calls(i + 3, 2)) return static_cast<uint8_t>(FX_CALL_DD + 3 * s1 + s2);
    if (source(i + 3, 3) >= 0 && calls(i + 4, 3)) return FX_CALL_3;
    return 0;
  };
  // The instruction ending the call group at i.
  auto callEnd = [&](size_t i) {
    size_t j = i + 2;
    while (opAt(j) != OP_INVOKE && opAt(j) != OP_TAIL_CALL) j++;
    return j;
  };
  // Two pushes and what follows them, or 0.
  auto pushGroup = [&](size_t i) -> uint8_t {
    int s1 = source(i, 0), s2 = source(i + 1, 1);
    if (s1 < 0 || s1 > 1 || s2 < 0) return 0;
    int pair = 3 * s1 + s2;  // DD DA DK AD AA AK
    static constexpr uint8_t cmps[6][5] = {
        {FX_DD_LT_BF, FX_DD_LTE_BF, FX_DD_GT_BF, FX_DD_GTE_BF, FX_DD_EQ_BF},
        {FX_DA_LT_BF, FX_DA_LTE_BF, FX_DA_GT_BF, FX_DA_GTE_BF, FX_DA_EQ_BF},
        {FX_DK_LT_BF, FX_DK_LTE_BF, FX_DK_GT_BF, FX_DK_GTE_BF, FX_DK_EQ_BF},
        {FX_AD_LT_BF, FX_AD_LTE_BF, FX_AD_GT_BF, FX_AD_GTE_BF, FX_AD_EQ_BF},
        {FX_AA_LT_BF, FX_AA_LTE_BF, FX_AA_GT_BF, FX_AA_GTE_BF, FX_AA_EQ_BF},
        {FX_AK_LT_BF, FX_AK_LTE_BF, FX_AK_GT_BF, FX_AK_GTE_BF, FX_AK_EQ_BF}};
    static constexpr uint8_t ariths[6][3] = {{FX_DD_ADD, FX_DD_SUB, FX_DD_MUL}, {FX_DA_ADD, FX_DA_SUB, FX_DA_MUL},
                                             {FX_DK_ADD, FX_DK_SUB, FX_DK_MUL}, {FX_AD_ADD, FX_AD_SUB, FX_AD_MUL},
                                             {FX_AA_ADD, FX_AA_SUB, FX_AA_MUL}, {FX_AK_ADD, FX_AK_SUB, FX_AK_MUL}};
    switch (opAt(i + 2)) {
      case OP_ADD: return ariths[pair][0];
      case OP_SUB: return ariths[pair][1];
      case OP_MUL: return ariths[pair][2];
      case OP_LT:
      case OP_LTE:
      case OP_GT:
      case OP_GTE:
      case OP_EQ:
        if (opAt(i + 3) != OP_BRANCH_FALSE) return 0;
        return cmps[pair][opAt(i + 2) == OP_LT    ? 0
                          : opAt(i + 2) == OP_LTE ? 1
                          : opAt(i + 2) == OP_GT  ? 2
                          : opAt(i + 2) == OP_GTE ? 3
                                                  : 4];
      default: return 0;
    }
  };
  // Every instruction gets the longest group or pair that starts there (a
  // jump may land on any of them), except that a pair never takes the
  // LOAD_VAR that starts a call group.
  for (size_t i = 0; i < count; i++) {
    uint8_t fused = callGroup(i);
    if (!fused) fused = pushGroup(i);
    if (!fused && (ops[i] == OP_ADD || ops[i] == OP_SUB) && opAt(i + 1) == OP_RECUR)
      fused = ops[i] == OP_ADD ? FX_ADD_RECUR : FX_SUB_RECUR;
    if (!fused && source(i, 0) >= 0 && (opAt(i + 1) == OP_INVOKE || opAt(i + 1) == OP_TAIL_CALL) &&
        operandAt(i + 1) >= 1 && operandAt(i + 1) <= 3)
      fused = static_cast<uint8_t>(FX_D_INVOKE1 + 3 * source(i, 0) + operandAt(i + 1) - 1);
    if (!fused && i + 1 < count && ops[i + 1] < kOpcodeCount && !(ops[i + 1] == OP_LOAD_VAR && callGroup(i + 1)))
      fused = fusedPair(ops[i], ops[i + 1]);
    if (!fused) continue;
    uint32_t w = (static_cast<uint32_t>(code[at[i]]) & ~0xffu) | fused;
    if (fused >= FX_DD_ADD && fused <= FX_AK_MUL && opAt(i + 3) == OP_RECUR) w |= kGroupRecurBit;
    if (fused >= FX_D_INVOKE1 && fused <= FX_K_INVOKE3 && opAt(i + 1) == OP_TAIL_CALL) w |= kGroupTailBit;
    if (fused >= FX_CALL_D && fused <= FX_CALL_3) {
      if (opAt(callEnd(i)) == OP_TAIL_CALL) w |= kGroupTailBit;
      if (fused == FX_CALL_3)
        for (int k = 0; k < 3; k++) w |= static_cast<uint32_t>(source(i + 1 + k, 1 + k)) << (kCall3KindShift + 2 * k);
    }
    out[at[i]] = static_cast<int32_t>(w);
  }
  // Hand-off sites (see kHandoffConsumerBit). Every address control can
  // reach other than from the instruction before it is a target; a finally
  // address counts too, though the loop reaches it only in line.
  std::vector<bool> target(static_cast<size_t>(n), false);
  auto mark = [&](int64_t t) {
    if (t >= 0 && t < n) target[static_cast<size_t>(t)] = true;
  };
  for (size_t i = 0; i < count; i++) {
    int64_t a = at[i];
    uint8_t op = opcodeOf(code[a]);
    if (op >= kOpcodeCount) continue;
    switch (kOpInfo[op].flow) {
      case Flow::Branch:
      case Flow::Jump: mark(a + code[a + 1]); break;
      case Flow::Try:
        mark(a + code[a + 1]);
        if (code[a + 2]) mark(a + code[a + 2]);
        break;
      case Flow::Recur: mark(a - code[a + 1]); break;
      case Flow::Restart: mark(0); break;
      default: break;
    }
  }
  for (size_t i = 1; i < count; i++) {
    int64_t a = at[i];
    uint8_t op = opcodeOf(code[a]);
    if ((op != OP_INVOKE && op != OP_TAIL_CALL) || code[a + 1] < 1 || target[static_cast<size_t>(a)]) continue;
    if (opcodeOf(code[at[i - 1]]) != OP_INVOKE) continue;
    out[a] |= kHandoffConsumerBit;
    out[at[i - 1]] |= kHandoffProducerBit;
    // A producer runs as written after its push (a consumer follows a call,
    // never a push).
    if (i >= 2) {
      uint8_t pop = opcodeOf(out[at[i - 2]]);
      if (pop >= FX_D_INVOKE1 && pop <= FX_K_INVOKE3) out[at[i - 2]] = code[at[i - 2]];
    }
    // A call group ending in that INVOKE starts at most four instructions
    // earlier, with a LOAD_VAR.
    for (size_t back = 2; back <= 4 && back <= i; back++) {
      size_t g = i - back;
      uint8_t gop = opcodeOf(out[at[g]]);
      if (gop >= FX_CALL_D && gop <= FX_CALL_3 && callEnd(g) == i - 1) out[at[g]] |= kGroupHandoffBit;
    }
  }
}

namespace {

// The frame of a call of a variadic function: its own array of the fixed
// arguments, then the rest as a list; null when too few are given.
[[gnu::noinline]] Frame* variadicFrame(ThreadState* ts, Func* fn, Args args) {
  int arity = fn->arity();
  if (arity < 1 || args.size() < static_cast<size_t>(arity - 1)) return nullptr;
  size_t fixed = static_cast<size_t>(arity - 1);
  auto* packed = static_cast<Value*>(gcAlloc(static_cast<size_t>(arity) * sizeof(Value)));
  for (size_t i = 0; i < fixed; i++) packed[i] = args[i];
  packed[fixed] = NewListObj(args.subspan(fixed));
  return setUpFrame(ts, fn->Chunk(), packed, static_cast<size_t>(arity));
}

}  // namespace

// A compiled function called from host code (a native such as map's or
// reduce's step, Invoke of a Func or a Closure) runs in a pooled frame one
// level deeper, straight in the loop twin its chunk allows. The one named
// result is built in the caller's result slot: a copy of it would read back
// as one block the halves the loop has just written, which stalls every
// call.
Result invokeCompiled(Func* fn, Args closedOvers, Args args) {
  ThreadState* ts = threadState();
  if (stackLow(ts)) [[unlikely]]
    return stackExhausted();
  if (ts->depth >= ts->callLimit.load(std::memory_order_relaxed)) [[unlikely]]
    return callRefused(ts);
  size_t k = args.size();
  Frame* f;
  if (!fn->IsVariadic() && k == static_cast<size_t>(fn->arity())) [[likely]] {
    f = setUpFrame(ts, fn->Chunk(), args.data(), k);
  } else {
    f = fn->IsVariadic() ? variadicFrame(ts, fn, args) : nullptr;
    if (!f) return arityError(fn, k);
  }
  if (!closedOvers.empty()) {
    f->closedOvers = closedOvers.data();
    f->closedCount = static_cast<int32_t>(closedOvers.size());
  }
  struct Nesting {
    ThreadState* ts;
    int64_t depth;
    ~Nesting() { ts->depth = depth; }
  } nesting{ts, ts->depth++};
  Error* err = nullptr;
  Value v = runFreshFrame(f, ts, &err);
  dropFrame(ts, f);
  if (err) [[unlikely]]
    return Result(NIL, err);
  return v;
}

void PreparedCall::Prepare(Value fn, size_t n) {
  if (frame_) release();
  callee_ = fn;
  fn_ = nullptr;
  closure_ = nullptr;
  Object* o = fn.asObject();
  if (!o || n < 1 || n > kMaxArgs) return;
  if (o->kind() == Kind::MultiArityFn) {
    Value v = static_cast<MultiArityFn*>(o)->Fixed(n);
    if (!v.isObj()) return;
    o = v.asObject();
  }
  Func* f;
  Closure* c = nullptr;
  if (o->kind() == Kind::Func) {
    f = static_cast<Func*>(o);
  } else if (o->kind() == Kind::Closure) {
    c = static_cast<Closure*>(o);
    f = c->Fn();
  } else {
    return;
  }
  if (f->IsVariadic() || static_cast<size_t>(f->arity()) != n) return;
  fn_ = f;
  closure_ = c;
  chunk_ = f->Chunk();
  ts_ = threadState();
  argc_ = static_cast<int32_t>(n);
  stackLen_ = chunk_->MaxStack() < 4 ? 4 : chunk_->MaxStack();
  unchecked_ = chunk_->runsUnchecked();
}

// invokeCompiled's checks; the first call sets the frame up.
Result PreparedCall::firstOrRefused() {
  ThreadState* ts = ts_;
  Error* refused = nullptr;
  if (stackLow(ts))
    refused = stackExhausted();
  else if (ts->depth >= ts->callLimit.load(std::memory_order_relaxed))
    refused = callRefused(ts);
  if (refused) {
    clearArgs();
    return Result(NIL, refused);
  }
  frame_ = setUpFrame(ts, chunk_, args_, static_cast<size_t>(argc_));
  return run();
}

Value runCallFrame(Frame* f, ThreadState* ts, Error** err) { return runFreshFrame(f, ts, err); }
Value runUncheckedFrame(Frame* f, ThreadState* ts, Error** err) { return execute<false>(f, ts, false, err); }

void PreparedCall::release() {
  dropFrame(ts_, frame_);
  frame_ = nullptr;
}

Result runFrame(Frame* f, ThreadState* ts) {
  Error* err = nullptr;
  Value v = runSetUpFrame(f, ts, &err);
  if (err) return Result(NIL, err);
  return v;
}

Result Frame::Run() { return runFrame(this, threadState()); }

}  // namespace qk::vm
