#include "vm/gc.h"

#include <gmp.h>

#include <mutex>

namespace qk::vm {
namespace {

void* gmpAlloc(size_t n) { return gcAllocAtomic(n); }
void* gmpRealloc(void* p, size_t, size_t n) {
  void* q = GC_REALLOC(p, n);
  if (!q) throw std::bad_alloc();
  return q;
}
void gmpFree(void*, size_t) {}

}  // namespace

void gcInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // No parallel marker threads: a fresh process stays single-threaded until
    // the program itself starts a thread.
    GC_set_markers_count(1);
    GC_INIT();
    GC_allow_register_threads();
    // GMP and MPFR digits live in collector memory (pointer-free blocks), so
    // a number object needs no finaliser.
    mp_set_memory_functions(gmpAlloc, gmpRealloc, gmpFree);
  });
}

}  // namespace qk::vm
