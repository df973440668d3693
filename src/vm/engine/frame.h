// Frame: one activation of a code chunk: its value stack, borrowed arguments,
// the captured values of the closure being run and its try handlers. Run is
// the interpreter loop (interp.cpp).
//
// Every call runs its callee's chunk in a fresh frame (the loop runs calls of
// checked compiled functions in place, the others nest on the host stack);
// only a tail call of a plain compiled function reuses the current frame.
// Frames come from a pool of idle frames kept per thread (at most 256), so a
// call allocates nothing in the steady state. Runs of compiled functions
// nest at most kMaxCallDepth deep on a thread.
//
// Arguments are borrowed: on entry `args` is the caller's array (for a call
// instruction, the window of the caller's stack holding the arguments),
// written only when the frame owns it (argsOwned), to clear an argument
// after its last use. RECUR_FN and same-frame tail calls store new arguments
// in an array the frame owns.
#pragma once

#include <cstdint>
#include <string>

#include "vm/data/source_info.h"
#include "vm/data/value.h"

namespace qk::vm {

class CodeChunk;
class Func;

struct exHandler {
  int64_t catchIP;
  int64_t finallyIP;  // -1: none (the compiler places finally code inline)
  int32_t savedSP;
};

class Frame : public GcObject {
 public:
  // The interpreter loop: the value of RETURN (or of a tail-called function)
  // and no error, or NIL and the error.
  Result Run();
  // Run with host faults turned into errors.
  Result RunProtected();
  // Routes an error to the innermost handler; false when there is none.
  bool handleError(Error* err);

  Value* stack = nullptr;
  int32_t stackLen = 0;  // the capacity this chunk runs with: max(maxStack, 4)
  int32_t stackCap = 0;  // the storage's size (kept for reuse)
  const Value* args = nullptr;
  int32_t argc = 0;
  // Whether nothing reads the arguments but this run: the window of a call
  // instruction's stack, or the frame's own array. Such arguments are
  // cleared at their last use, so that a sequence the function walks is not
  // kept alive by the slot it came in.
  bool argsOwned = false;
  Value* ownArgs = nullptr;  // storage for arguments the frame replaced
  int32_t ownArgsCap = 0;
  const Value* closedOvers = nullptr;
  int32_t closedCount = 0;
  CodeChunk* code = nullptr;
  // The position. While the frame runs the loop keeps its own copy, stored
  // here before a call (other than a builtin's shortcut) or anything that
  // can fail, and at every back-edge: what the CPU sampler reads of a
  // running frame.
  int32_t ip = 0;
  int32_t sp = 0;
  // The unchecked loop only: the depth a hand-off producer recorded for the
  // call right after it (see kHandoffConsumerBit in interp_fused.h). Every
  // run of a producer writes it before that call reads it.
  int32_t handoffDepth = 0;
  bool debug = false;
  // Set by the first MAKE_CLOSURE of a run: the closures this run may fill.
  uint64_t closureToken = 0;
  GcVector<exHandler> handlers;
  // The error last routed to a handler with finally code, and the value its
  // error path received. That path runs the finally forms and THROWs the
  // value again; a THROW of that very value raises the error itself, so it
  // leaves with the "calling" layers it had gathered.
  Error* rethrowErr = nullptr;
  Value rethrowVal;
  // The calling frame: for a call the loop runs in place, the frame it
  // returns to (and the slot of the callee, which the result replaces);
  // for any other run, the frame that was running on the thread when it
  // started (the CPU sampler walks this chain).
  Frame* parent = nullptr;
  Value* resultSlot = nullptr;

  // Sets the frame up for a chunk (stack of max(maxStack, 4) slots).
  [[gnu::always_inline]] void setChunk(CodeChunk* chunk);

 private:
  void growStack(int needed);
};

Frame* NewFrame(CodeChunk* chunk, Args args);
Frame* NewDebugFrame(CodeChunk* chunk, Args args);
// Drops the frame's references and returns it to this thread's pool.
void ReleaseFrame(Frame* f);
void releaseFrame(Frame* f);
// Idle frames in this thread's pool (for tests).
size_t framePoolSize();
inline constexpr size_t framePoolCap = 256;

// Runs a compiled function (Invoke of Func and Closure): checks and shapes
// the arguments, runs the body in a pooled frame. Fails with an
// ExecutionError when the host stack is nearly exhausted.
Result invokeCompiled(Func* fn, Args closedOvers, Args args);

// Calls that nest on the host stack without running a compiled function
// (native functions, multimethods, protocol functions) ask this first: on a
// nearly exhausted stack they fail as a runaway recursion of compiled
// functions does, instead of overflowing it. Null while there is room.
Error* nestedCallRefused();

// An error of an exhausted stack gathers only its first layers on its way
// out (a runaway recursion would otherwise carry one per level, and printing
// such a chain takes quadratic time). A caller that wraps a failed call's
// error in a layer of its own asks wrapsOverflow first and passes the error
// on unwrapped when it says no; otherwise it hands its layer to
// noteOverflowLayer, which gives that layer back.
bool wrapsOverflow(Error* err);
Error* noteOverflowLayer(Error* err, Error* layer);

// The arity error of calling fn with k arguments.
Error* arityError(Func* fn, size_t k);

// The error of a call that failed: "calling %s" naming the callee, at the
// call's position, caused by err.
Error* wrapCallError(Value callee, Error* err, const SourceInfo* at);

}  // namespace qk::vm
