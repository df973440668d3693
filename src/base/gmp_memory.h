// GMP's and MPFR's memory in collector memory, so that a number object needs
// no finaliser; shared by the collector's set-up of both builds.
//
// Scanned, not pointer-free: GMP and MPFR keep pointers inside the blocks
// they allocate for themselves (the chain of temporary blocks, the arrays of
// pointers into other temporaries that big multiplications build). In
// pointer-free memory those pointers would be invisible, and a temporary
// still in use could be reclaimed and handed out again mid-computation.
#pragma once

#include <gmp.h>

#include "base/gc.h"

namespace qk::vm::gmpmem {

inline void* gmpAlloc(size_t n) { return gcAlloc(n); }
inline void* gmpRealloc(void* p, size_t, size_t n) {
  void* q = GC_REALLOC(p, n);
  if (!q) throw std::bad_alloc();
  return q;
}
inline void gmpFree(void*, size_t) {}

inline void install() { mp_set_memory_functions(gmpAlloc, gmpRealloc, gmpFree); }

}  // namespace qk::vm::gmpmem
