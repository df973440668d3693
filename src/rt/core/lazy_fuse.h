// reduce over a lazy sequence that nothing else can see: its elements are
// pulled through the chain of lazy transformations that made it without
// making a cell for any of them.
#pragma once

#include "vm/data/value.h"

namespace qk::rt {

// (reduce f coll) or (reduce f init coll), as the builtin reduce gives it
// (value, error, side effects and their order), when the caller owns coll
// `depth` levels deep: coll itself is referenced by nothing but this call
// (depth >= 1), and when depth >= k + 1, so is the source of its k-th level
// (for a lazy sequence of map*, filter*, take*, take-while* or keep* still
// pending: the collection it was made over), along with everything reachable
// only through it. Each owned level pending on one of those steps runs the
// step's own calls in the step's own order (seq, first, the user's function,
// rest or next of its source) and keeps their outcome instead of a cons and
// its lazy rest; a level past the depth, or of any other kind, is walked as
// the sequence it is, a range of Ints by arithmetic and a vector by reading
// it. Anything else (another arity, a function that is not one, a collection
// it does not know) is reduce's.
vm::Result reduceOwned(vm::Args args, int depth);

}  // namespace qk::rt
