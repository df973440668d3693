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

// Whether c is a collection known to be empty without walking it: cons
// cells and lazy sequences are never counted here.
bool emptyByCount(vm::Value c);

// For a builtin that consumes a sequence argument (taken with takeArg): the
// sequence to walk (seqOf, then forced; nullptr when there is none: nil or
// an empty collection), or
// nullptr with the conversion's error in *err. The conversion runs in frames
// of its own whose remains are cleared, so that no stray copy of the head is
// left on the host stack while the walk goes on: the walker keeps only its
// cursor, and what it has passed can be reclaimed.
[[gnu::noinline]] vm::Object* seqToWalk(vm::Value coll, Error** err);

// A lazy sequence realised (Resolve: nullptr or the empty list when it is
// empty); any other sequence unchanged.
vm::Object* forceSeq(vm::Object* s);

}  // namespace qk::rt
