// Temporary stand-ins until the persistent collections exist. Each function
// here is replaced by the real one in its own file.
#include "vm/fmt.h"
#include "vm/persistent_map.h"

namespace qk::vm {

Value assocOntoEmptyMap(Value, Value) { raise(Errorf("persistent maps are not built yet")); }

}  // namespace qk::vm

#include "vm/num_compare.h"

namespace qk::vm {

// Immediates only, until the numeric tower exists.
bool NumEq(Value a, Value b) {
  if (a.isInt() && b.isInt()) return a.asInt() == b.asInt();
  if (a.isAnyFloat() && b.isAnyFloat()) return a.asFloat() == b.asFloat();
  return false;
}

}  // namespace qk::vm
