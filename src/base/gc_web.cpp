// The collector's set-up in the WebAssembly build: one thread, no parallel
// marking, and a stack that the collector finds through emscripten. Values
// held only in WebAssembly locals are invisible to a scan of memory: the
// collector's register scan unwinds the stack to see them, for which the
// runtime is linked with asyncify.
#include <cstring>
#include <mutex>

#include "base/gc.h"
#include "base/gmp_memory.h"

namespace qk::vm {
namespace {

// Start-up allocates a few MiB; without an initial heap the collector
// would collect every few allocations while it grows.
constexpr size_t kInitialHeap = 16u << 20;

void ignoreWarning(char*, GC_word) {}

}  // namespace

void clearDeadStack() {
  volatile char words[512];
  std::memset(const_cast<char*>(words), 0, sizeof words);
}

void clearDeadStackDeep() {
  volatile char words[64 * 1024];
  std::memset(const_cast<char*>(words), 0, sizeof words);
}

void gcInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    GC_set_free_space_divisor(2);
    GC_set_dont_precollect(1);
    GC_set_warn_proc(ignoreWarning);
    GC_set_max_retries(2);
    GC_INIT();
    GC_expand_hp(kInitialHeap);
    gmpmem::install();
  });
}

}  // namespace qk::vm
