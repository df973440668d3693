#include "vm/engine/frame.h"

#include <atomic>

#include "vm/engine/code_chunk.h"
#include "vm/engine/consts.h"
#include "vm/engine/error_recovery.h"
#include "vm/data/lang_errors.h"
#include "base/fmt.h"
#include "vm/engine/frame_pool.h"
#include "vm/engine/func.h"
#include "vm/engine/interrupt.h"
#include "vm/data/coll/list.h"
#include "base/thread.h"

namespace qk::vm {

// ---- Per-thread state: the pool of idle frames ----

namespace {

// How many "calling" layers an error from exhausted stack gathers on its way
// out: a runaway recursion would otherwise carry one per frame (hundreds of
// thousands), and printing such a chain takes quadratic time.
constexpr int kMaxOverflowLayers = 256;

struct ThreadStateOwner {
  ThreadState* ts = nullptr;
  ~ThreadStateOwner() {
    if (ts) gcFreeRoot(ts);
  }
};

}  // namespace

thread_local ThreadState* tlState = nullptr;

ThreadState* initThreadState() {
  thread_local ThreadStateOwner owner;
  owner.ts = static_cast<ThreadState*>(gcAllocRoot(sizeof(ThreadState)));
  // Calls refuse to nest a little before the walks of values (printing,
  // hashing, equality) do, so that a runaway recursion fails as a call that
  // nested too deeply, not as whatever value walk it happened to be in.
  constexpr uintptr_t kCallMargin = 64 * 1024;
  uintptr_t limit = stackLimitAddress();
  owner.ts->stackLimit = limit ? limit + kCallMargin : 0;
  new (&owner.ts->callLimit) std::atomic<int64_t>(kMaxCallDepth);
  tlState = owner.ts;
  return tlState;
}

void releaseFrame(Frame* f) {
  ThreadState* ts = threadState();
  if (ts->poolSize < framePoolCap) ts->pool[ts->poolSize++] = f;
}

size_t framePoolSize() { return threadState()->poolSize; }

void Frame::growStack(int needed) {
  // Slots are always written before they are read, so no clearing.
  stack = static_cast<Value*>(gcAlloc(static_cast<size_t>(needed) * sizeof(Value)));
  stackCap = needed;
}

Frame* NewFrame(CodeChunk* chunk, Args args) { return setUpFrame(threadState(), chunk, args.data(), args.size()); }

Frame* NewDebugFrame(CodeChunk* chunk, Args args) {
  Frame* f = NewFrame(chunk, args);
  f->debug = true;
  return f;
}

void ReleaseFrame(Frame* f) { dropFrame(threadState(), f); }

Result Frame::RunProtected() {
  try {
    return Run();
  } catch (...) {
    return Result(Value(), errorFromCurrentException(code ? code->LookupSource(ip) : nullptr));
  }
}

bool Frame::handleError(Error* err) {
  if (handlers.empty()) return false;
  exHandler h = handlers.back();
  handlers.pop_back();
  if (h.savedSP < 0 || h.savedSP >= stackLen || h.catchIP < 0 || h.catchIP >= code->Length())
    raise(NewExecutionError("try handler outside the frame"));
  sp = h.savedSP;
  Value v = errorToValue(err);
  stack[sp++] = v;
  ip = static_cast<int32_t>(h.catchIP);
  if (h.finallyIP >= 0) {
    rethrowErr = err;
    rethrowVal = v;
  }
  return true;
}

// ---- Calls of compiled functions ----

bool wrapsOverflow(Error* err) {
  ThreadState* ts = threadState();
  return err != ts->overflowTop || ts->overflowLayers < kMaxOverflowLayers;
}

Error* noteOverflowLayer(Error* err, Error* layer) {
  ThreadState* ts = threadState();
  if (err == ts->overflowTop) {
    ts->overflowTop = layer;
    ts->overflowLayers++;
  }
  return layer;
}

Error* wrapCallError(Value callee, Error* err, const SourceInfo* at) {
  if (!wrapsOverflow(err)) return err;
  return noteOverflowLayer(
      err, NewExecutionError(Sprintf("calling %s", std::string_view(fnName(callee))))->WithSource(at)->Wrap(err));
}

Error* stackExhausted() {
  ThreadState* ts = threadState();
  Error* e = NewExecutionError("stack overflow: calls nested too deeply");
  ts->overflowTop = e;
  ts->overflowLayers = 0;
  return e;
}

Error* takeInterrupt(ThreadState* ts, const SourceInfo* at) {
  ts->callLimit.store(kMaxCallDepth, std::memory_order_relaxed);
  Error* e = NewExecutionError("interrupted")->WithSource(at);
  ts->interruptErr = e;
  return e;
}

Error* callRefused(ThreadState* ts) {
  if (interruptPending(ts)) return takeInterrupt(ts, nullptr);
  return stackExhausted();
}

InterruptTarget* CurrentInterruptTarget() { return threadState(); }

void RequestInterrupt(InterruptTarget* t) { t->callLimit.store(0, std::memory_order_relaxed); }

void WithdrawInterrupt(InterruptTarget* t) { t->callLimit.store(kMaxCallDepth, std::memory_order_relaxed); }

bool InterruptRequested(const InterruptTarget* t) { return interruptPending(t); }

bool CausedByInterrupt(const Error* err) {
  const Error* mark = threadState()->interruptErr;
  return mark && errors::IsCausedBy(err, mark);
}

Error* nestedCallRefused() {
  ThreadState* ts = threadState();
  return stackLow(ts) ? stackExhausted() : nullptr;
}

Error* arityError(Func* fn, size_t k) {
  if (fn->IsVariadic())
    return NewExecutionError(Sprintf("function %s expected at least %d args, got %d", Value(fn), fn->arity() - 1,
                                     static_cast<int64_t>(k)));
  return NewExecutionError(
      Sprintf("function %s expected %d args, got %d", Value(fn), fn->arity(), static_cast<int64_t>(k)));
}


}  // namespace qk::vm
