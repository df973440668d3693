// Which values point into collector memory. A block holding none of them can
// be allocated unscanned: the collector then never reads it while marking.
#pragma once

#include <cstdint>

#include "vm/data/value.h"

namespace qk::vm {

// Whether a value points into collector memory: nil and the booleans are
// static objects, every other object lives there; immediates point nowhere.
inline bool isCollectorObject(Value v) { return v.isObj() && v.kind() != Kind::Nil && v.kind() != Kind::Boolean; }

// Whether none of the n values points into collector memory.
inline bool pointerFree(const Value* a, int64_t n) {
  for (int64_t i = 0; i < n; i++)
    if (isCollectorObject(a[i])) return false;
  return true;
}

}  // namespace qk::vm
