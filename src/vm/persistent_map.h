// The persistent hash map. (Declarations the rest of the value model needs
// before the map itself; the collections extend this header.)
#pragma once

#include "vm/value.h"

namespace qk::vm {

// The empty PersistentMap with k associated to v (nil's Assoc).
Value assocOntoEmptyMap(Value k, Value v);

}  // namespace qk::vm
