// Threads in the WebAssembly build: there are none. The program runs on the
// page's (or the worker's) one thread; starting a thread fails with an error
// that says so, since a thread could never run beside it.
#include <emscripten/stack.h>

#include <cstdint>
#include <cstdlib>

#include "base/error.h"
#include "base/thread.h"

namespace qk::vm {

constinit thread_local uintptr_t threaddetail::stackLimit = 0;

namespace {
// Kept free below the guard for the error path.
constexpr uintptr_t kStackReserve = 256 * 1024;
// The engine's host stack is the browser's own (about 1 MiB, not
// configurable, and spent far faster than the stack in memory, which the
// depth guards measure): calls and value walks stop nesting once this much
// of the stack in memory is in use, some thousand native calls deep, before
// the browser's stack runs out.
constexpr uintptr_t kStackBudget = 256 * 1024;
}  // namespace

void noteThreadStack() {
  uintptr_t end = emscripten_stack_get_end();
  uintptr_t base = emscripten_stack_get_base();
  uintptr_t size = base - end;
  uintptr_t limit = end + (size > 4 * kStackReserve ? kStackReserve : size / 4);
  if (base - kStackBudget > limit) limit = base - kStackBudget;
  threaddetail::stackLimit = limit;
}

uintptr_t stackLimitAddress() { return threaddetail::stackLimit; }

void spawnThreadRaw(void (*)(void*), void*, size_t) {
  raise(errors::New("threads are not available in the web build"));
}

int runOnEvaluatorThread(int (*body)(void*), void* ctx) {
  noteThreadStack();
  return body(ctx);
}

}  // namespace qk::vm
