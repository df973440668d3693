// Threads. Every thread that touches language values is registered with the
// collector, so threads are started only here, never by a raw std::thread.
// No exception escapes a thread: an uncaught one is reported on stderr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "base/gc.h"

namespace qk::vm {

#ifdef QK_SANITIZE
// AddressSanitizer stops clearing its marks from the stack when an exception
// unwinds more than 64 MiB of it, and then reports errors that are none; the
// sanitizer builds keep every stack below that, so that the depth guards
// (which unwind from the deepest point) are checked there too.
inline constexpr size_t kDefaultThreadStack = 16ull << 20;    // 16 MiB reserved
inline constexpr size_t kEvaluatorStack = 56ull << 20;        // 56 MiB reserved
#else
inline constexpr size_t kDefaultThreadStack = 64ull << 20;    // 64 MiB reserved
inline constexpr size_t kEvaluatorStack = 1ull << 30;         // 1 GiB reserved
#endif

// Starts run(ctx) on a new detached thread with the given stack size.
void spawnThreadRaw(void (*run)(void*), void* ctx, size_t stackSize);

// Starts fn() on a new detached thread. fn is moved into collector-visible
// memory until the thread has taken it over, so language values it captures
// stay alive. (Values held in malloc memory it captures are not visible.)
template <class F>
void spawnThread(F fn, size_t stackSize = kDefaultThreadStack) {
  struct Holder {
    F f;
  };
  auto* h = new (gcAllocRoot(sizeof(Holder))) Holder{std::move(fn)};
  spawnThreadRaw(
      [](void* p) {
        auto* holder = static_cast<Holder*>(p);
        F f = std::move(holder->f);
        holder->~Holder();
        gcFreeRoot(holder);
        f();
      },
      h, stackSize);
}

// Runs body(ctx) on a new thread with the evaluator's large stack and waits
// for it; gives body's result. The main program runs here.
int runOnEvaluatorThread(int (*body)(void*), void* ctx);

namespace threaddetail {
// The current thread's stackLimitAddress (0: bounds unknown).
constinit extern thread_local uintptr_t stackLimit;
// The web build's answer, which also weighs the engine's own stack.
bool webStackNearlyExhausted(uintptr_t frame);
}  // namespace threaddetail

// Whether the current thread's stack is close to its end (a call-depth guard
// for deep recursion: the caller fails with an error instead of crashing).
// Cheap enough for recursive walks of values (printing, hashing, equality).
inline bool stackNearlyExhausted() {
#ifdef __EMSCRIPTEN__
  return threaddetail::webStackNearlyExhausted(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
#else
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < threaddetail::stackLimit;
#endif
}
// The address below which stackNearlyExhausted answers true for the current
// thread (0 when the bounds are unknown), for callers that cache it.
uintptr_t stackLimitAddress();

// Records the current thread's stack bounds for stackNearlyExhausted. Done
// automatically for threads started here and for the main thread.
void noteThreadStack();

}  // namespace qk::vm
