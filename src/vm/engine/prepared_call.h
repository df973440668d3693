// PreparedCall: a native's repeated calls of one function with one count of
// arguments (a walk calling a stage's function for every element). For a
// compiled function whose fixed arity fits, a pooled frame is set up once
// and each call resets only what a run may leave changed (position, chunk,
// arguments, trace, handlers); every other callee is called through its
// Invoke. Each call gives exactly what Invoke gives: value, error, the stack
// and depth checks (and so a pending interrupt) made before the run.
//
// A prepared call lives in the native's own frame on the host stack and is
// used on that thread only, one call at a time. The argument slots are its
// own: the callee clears each at its last use, and a call clears them when
// it returns, so that they keep nothing the walk has passed alive. The
// common path is inline, so that a walk's call of its function costs only
// the loop's own entry.
#pragma once

#include <cstddef>

#include "vm/data/value.h"
#include "vm/engine/frame_pool.h"
#include "vm/engine/func.h"
#include "vm/engine/profiler.h"

namespace qk::vm {

class PreparedCall {
 public:
  static constexpr size_t kMaxArgs = 2;

  PreparedCall() = default;
  PreparedCall(const PreparedCall&) = delete;
  PreparedCall& operator=(const PreparedCall&) = delete;
  ~PreparedCall() {
    if (frame_) release();
  }

  // Calls of fn with n arguments (1 to kMaxArgs) from now on; fn implements
  // Fn.
  void Prepare(Value fn, size_t n);
  // Whether the calls run a compiled function in the kept frame.
  bool Compiled() const { return fn_ != nullptr; }

  // The arguments are written word by word (see copySlot), as the loop
  // reads them.
  [[gnu::always_inline]] Result Call(Value a) {
    if (!fn_) return invoke(a);
    copySlot(args_, &a);
    return run();
  }
  [[gnu::always_inline]] Result Call(Value a, Value b) {
    if (!fn_) return invoke(a, b);
    copySlot(args_, &a);
    copySlot(args_ + 1, &b);
    return run();
  }

 private:
  [[gnu::always_inline]] Result run() {
    ThreadState* ts = ts_;
    Frame* f = frame_;
    if (!f || stackLow(ts) || ts->depth >= ts->callLimit.load(std::memory_order_relaxed)) [[unlikely]]
      return firstOrRefused();
    frame_ = nullptr;
    // A run leaves its frame at another position, and a tail call or a
    // recur leaves it on another chunk or argument array.
    f->code = chunk_;
    f->stackLen = stackLen_;
    f->ip = 0;
    f->sp = 0;
    f->args = args_;
    f->argc = argc_;
    f->argsOwned = true;
    if (closure_) {
      Args closed = closure_->ClosedOvers();
      f->closedOvers = closed.data();
      f->closedCount = static_cast<int32_t>(closed.size());
    }
    int64_t depth = ts->depth;
    ts->depth = depth + 1;
    Error* err = nullptr;
    Value v;
    try {
      v = unchecked_ && ProfilingEnabled.load(std::memory_order_relaxed) == 0 ? runUncheckedFrame(f, ts, &err)
                                                                             : runCallFrame(f, ts, &err);
    } catch (...) {
      // The frame is abandoned, as a host fault abandons frames run in place.
      ts->depth = depth;
      clearArgs();
      throw;
    }
    ts->depth = depth;
    // What a run may switch on or leave behind, as dropFrame resets it.
    f->debug = false;
    f->closureToken = 0;
    f->rethrowErr = nullptr;
    if (!f->handlers.empty()) [[unlikely]]
      f->handlers.clear();
    frame_ = f;
    clearArgs();
    if (err) [[unlikely]]
      return Result(NIL, err);
    return v;
  }
  void clearArgs() {
    args_[0] = Value();
    args_[1] = Value();
  }
  [[gnu::noinline]] Result invoke(Value a) { return callee_->Invoke(Args(&a, 1)); }
  [[gnu::noinline]] Result invoke(Value a, Value b) {
    Value ab[2] = {a, b};
    return callee_->Invoke(Args(ab, 2));
  }
  // The first call (which sets the frame up) or a refused one.
  [[gnu::noinline]] Result firstOrRefused();
  void release();

  Value callee_;
  // The compiled function run in place of Invoke, or null.
  Func* fn_ = nullptr;
  // The closure whose captured values the run reads, or null.
  Closure* closure_ = nullptr;
  CodeChunk* chunk_ = nullptr;
  ThreadState* ts_ = nullptr;
  // The frame between calls; null before the first and while one runs.
  Frame* frame_ = nullptr;
  int32_t argc_ = 0;
  int32_t stackLen_ = 0;
  // Whether the function's chunk runs in the unchecked loop.
  bool unchecked_ = false;
  Value args_[kMaxArgs];
};

}  // namespace qk::vm
