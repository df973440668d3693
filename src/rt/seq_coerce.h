// The two conversions of any value to a sequence that the builtins share:
// seqOf, strict (it refuses values that cannot be walked), and toSeq,
// lenient (it gives no sequence for them, and for every empty collection).
#pragma once

#include "vm/data/value.h"

namespace qk::rt {

// NIL and the empty list give no seq; a LazySeq is returned unrealised; a
// Sequable gives its Seq (an empty one giving no seq); any other Seq is
// itself; anything else fails "don't know how to create ISeq from %s".
vm::Result seqOf(vm::Value v);

// Never fails: NIL, the empty list, a lazy sequence that realises to nothing,
// an empty counted collection and anything that cannot be walked give
// nullptr; otherwise a sequence of the value's elements.
vm::Object* toSeq(vm::Value v);

// A lazy sequence realised (Resolve: nullptr or the empty list when it is
// empty); any other sequence unchanged.
vm::Object* forceSeq(vm::Object* s);

}  // namespace qk::rt
