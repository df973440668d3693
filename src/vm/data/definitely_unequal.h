// A quick proof that two values differ, for the hash collections' test of
// whether an update changes anything. Storing a new version of a large
// collection under a key (a vector grown by conj, a nested map with one
// entry changed) must not hash the whole new version just to find that it
// is not the old one: that made every such update cost the size of the
// value. Versions made from one another share most of their structure, so
// walking both side by side and skipping the shared parts finds a
// difference after a path's length.
#pragma once

#include "vm/data/value.h"

namespace qk::vm {

// True only when a and b are certainly different under every equality of
// the language: key equivalence (either way round) and structural
// equality. False means "not known": the caller decides the usual way.
// Looks only at Ints, Chars, Booleans, strings, keywords, hash maps and
// vectors, and at the counts of lists, sets and sorted collections; never
// realises, hashes or calls anything.
bool definitelyUnequal(Value a, Value b);

}  // namespace qk::vm
