// The engine's per-thread state: the pool of idle frames and the bookkeeping
// of errors from exhausted stacks. Internal to the frame and the loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "vm/engine/code_chunk.h"
#include "vm/engine/consts.h"
#include "vm/engine/frame.h"

namespace qk::vm {

[[gnu::always_inline]] inline void Frame::setChunk(CodeChunk* chunk) {
  int needed = chunk->MaxStack() < 4 ? 4 : chunk->MaxStack();
  if (stackCap < needed) [[unlikely]]
    growStack(needed);
  stackLen = needed;
  code = chunk;
  ip = 0;
  sp = 0;
}

// Copies a stack value as two machine words, never as one 16-byte block: a
// slot just written word by word (an arithmetic result) and read back whole
// would defeat the processor's store forwarding and stall every such read.
[[gnu::always_inline]] inline void copySlot(Value* dst, const Value* src) {
  static_assert(sizeof(Value) == 16);
  uint64_t lo, hi;
  const char* s = reinterpret_cast<const char*>(src);
  char* d = reinterpret_cast<char*>(dst);
  std::memcpy(&lo, s, 8);
  std::memcpy(&hi, s + 8, 8);
  asm("" : "+r"(lo), "+r"(hi));  // keeps the compiler from merging the halves again
  std::memcpy(d, &lo, 8);
  std::memcpy(d + 8, &hi, 8);
}

// A slot's value read as two machine words (see copySlot).
[[gnu::always_inline]] inline Value loadSlot(const Value* src) {
  Value v;
  copySlot(&v, src);
  return v;
}

// The most runs of compiled functions nested at once on a thread; one more
// fails like an exhausted host stack. It bounds the memory a runaway
// recursion takes (a frame each) as well as the host stack.
inline constexpr int64_t kMaxCallDepth = 400'000;

struct ThreadState {
  Frame* pool[framePoolCap];
  size_t poolSize;
  int64_t depth;  // runs of compiled functions now nested on this thread
  // The depth below which a call may nest: kMaxCallDepth, or 0 while an
  // interrupt of the thread is pending (interrupt.h). The calls' depth guard
  // and the loop's back-edges read it, so a request needs no test of its own
  // on calls and one load at a back-edge.
  std::atomic<int64_t> callLimit;
  // The error the thread's last interrupt raised.
  Error* interruptErr;
  // Below this stack address a call fails instead of nesting deeper.
  uintptr_t stackLimit;
  // The outermost layer so far of an error that began with stack exhaustion.
  Error* overflowTop;
  int overflowLayers;
  // The frame running on this thread, or null: through the frames' parents
  // a signal handler interrupting the thread (the CPU sampler) walks every
  // frame the thread has, newest first.
  Frame* current;
};

// The state lives in scanned, uncollectable memory (thread-local storage is
// not scanned by the collector) and is freed when the thread ends.
extern thread_local ThreadState* tlState;
ThreadState* initThreadState();

inline ThreadState* threadState() {
  ThreadState* ts = tlState;
  return ts ? ts : initThreadState();
}

// Whether the current thread's stack is too deep for another nested run.
[[gnu::always_inline]] inline bool stackLow(const ThreadState* ts) {
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < ts->stackLimit;
}

// A pooled frame is clean: no captured values, no handlers, trace off, no
// closure token (dropFrame puts it back that way), so setting one up writes
// only what the call gives it.
[[gnu::always_inline]] inline Frame* setUpFrame(ThreadState* ts, CodeChunk* chunk, const Value* args, size_t argc) {
  Frame* f = ts->poolSize > 0 ? ts->pool[--ts->poolSize] : new Frame();
  f->setChunk(chunk);
  f->args = args;
  f->argc = static_cast<int32_t>(argc);
  f->argsOwned = false;
  return f;
}

// Drops the frame's references (so an idle frame keeps nothing alive but
// its storage), makes it clean and keeps it for reuse while the pool has
// room.
[[gnu::always_inline]] inline void dropFrame(ThreadState* ts, Frame* f) {
  f->args = nullptr;
  f->code = nullptr;
  if (f->closedOvers) [[unlikely]] {
    f->closedOvers = nullptr;
    f->closedCount = 0;
  }
  f->debug = false;
  f->closureToken = 0;
  if (!f->handlers.empty()) [[unlikely]]
    f->handlers.clear();
  f->rethrowErr = nullptr;
  if (ts->poolSize < framePoolCap) ts->pool[ts->poolSize++] = f;
}

// Runs a frame whose state is set up: the loop twin the chunk allows.
Result runFrame(Frame* f, ThreadState* ts);
// The same for a frame a call has just set up (its trace off): the run's
// value, or NIL with the error in *err.
Value runCallFrame(Frame* f, ThreadState* ts, Error** err);
// The same in the unchecked loop, for a frame whose chunk runs there, while
// no opcode profile is being taken.
Value runUncheckedFrame(Frame* f, ThreadState* ts, Error** err);

// The error of a call that finds the stack exhausted.
Error* stackExhausted();

// Whether a back-edge finds an interrupt of the thread pending.
[[gnu::always_inline]] inline bool interruptPending(const ThreadState* ts) {
  return ts->callLimit.load(std::memory_order_relaxed) == 0;
}
// The error of a call the depth guard refuses (ts->depth >= callLimit): the
// interrupt when one is pending (taking it), else exhaustion.
Error* callRefused(ThreadState* ts);
// Takes the pending interrupt: the error "interrupted" at that position.
Error* takeInterrupt(ThreadState* ts, const SourceInfo* at);

}  // namespace qk::vm
