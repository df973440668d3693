// Threads in the WebAssembly build: there are none. The program runs on the
// page's (or the worker's) one thread; starting a thread fails with an error
// that says so, since a thread could never run beside it.
//
// The stacks: WebAssembly code spends two at once, the stack in memory
// (which __builtin_frame_address measures) and the engine's own host stack
// (the browser's, about 1 MiB, not configurable), and how much of each a
// recursion uses depends on the code: printing a nested vector takes about
// 50 bytes of the first a level, equality ten times that, both some hundred
// bytes of the host stack. Calls stop nesting once kCallBudget of the stack
// in memory is in use (stackLimitAddress, which the engine caches). The
// value walks ask stackNearlyExhausted, which measures the host stack
// itself (qk_host_stack_frames, web/qk_stack.js: the probe frames that fit
// below the caller) whenever a walk has gone deeper than the last point
// measured, and otherwise costs two comparisons. A walk stops while a
// quarter of what fitted at the start is left: room for the levels between
// two measurements and for raising the error, even where the engine's
// frames of the probe have become smaller since (by up to half).
#include <emscripten/stack.h>

#include <cstdint>
#include <cstdlib>

#include "base/error.h"
#include "base/thread.h"

extern "C" int qk_host_stack_frames();

namespace qk::vm {

constinit thread_local uintptr_t threaddetail::stackLimit = 0;

namespace {
// Kept free at the end of the stack in memory for the error path.
constexpr uintptr_t kStackReserve = 256 * 1024;
// The stack in memory that nested calls may use: some thousand native calls
// deep, before the host stack runs out.
constexpr uintptr_t kCallBudget = 256 * 1024;
// A walk checks again once it is this much deeper in memory than the
// checked point, or after this many guard calls below it.
constexpr uintptr_t kCheckStep = 2048;
constexpr int kCheckCalls = 32;
// Coming back this far above the checked point forgets it: the next walk
// down may take another path, with another use of the host stack.
constexpr uintptr_t kForget = 64 * 1024;
constexpr uintptr_t kUnchecked = UINTPTR_MAX;

uintptr_t walkLimit = 0;
int hostNeed = 0;                // probe frames a walk keeps free
uintptr_t checked = kUnchecked;  // the deepest point known to have hostNeed below it
int callsBelow = 0;
}  // namespace

bool threaddetail::webStackNearlyExhausted(uintptr_t sp) {
  if (sp < walkLimit) return true;
  if (sp >= checked) {
    if (sp - checked > kForget) checked = kUnchecked;
    return false;
  }
  if (checked - sp < kCheckStep && ++callsBelow < kCheckCalls) return false;
  callsBelow = 0;
  if (qk_host_stack_frames() < hostNeed) return true;
  checked = sp;
  return false;
}

void noteThreadStack() {
  uintptr_t end = emscripten_stack_get_end();
  uintptr_t base = emscripten_stack_get_base();
  uintptr_t size = base - end;
  walkLimit = end + (size > 4 * kStackReserve ? kStackReserve : size / 4);
  uintptr_t limit = walkLimit;
  if (base - kCallBudget > limit) limit = base - kCallBudget;
  threaddetail::stackLimit = limit;
  hostNeed = qk_host_stack_frames() / 4;
  checked = kUnchecked;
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
