#include "vm/gc.h"

#include <gmp.h>

#include <mutex>

namespace qk::vm {
namespace {

// Scanned, not pointer-free: GMP and MPFR keep pointers inside the blocks
// they allocate for themselves (the chain of temporary blocks, the arrays of
// pointers into other temporaries that big multiplications build). In
// pointer-free memory those pointers would be invisible, and a temporary
// still in use could be reclaimed and handed out again mid-computation.
void* gmpAlloc(size_t n) { return gcAlloc(n); }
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
    // GMP and MPFR digits live in collector memory, so a number object needs
    // no finaliser.
    mp_set_memory_functions(gmpAlloc, gmpRealloc, gmpFree);
  });
}

}  // namespace qk::vm
