// LazySeq: a sequence produced on first demand by a thunk.
#pragma once

#include "vm/value.h"

namespace qk::vm {

// Resolve of a lazy sequence: realises it and follows lazy results to the
// first sequence that is not lazy (may be nullptr or EmptyList).
Object* lazySeqResolve(Object* lazy);

}  // namespace qk::vm
