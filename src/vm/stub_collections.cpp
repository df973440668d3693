// Temporary stand-ins until the persistent collections exist. Each function
// here is replaced by the real one in its own file.
#include "vm/fmt.h"
#include "vm/persistent_map.h"

namespace qk::vm {

Value assocOntoEmptyMap(Value, Value) { raise(Errorf("persistent maps are not built yet")); }

}  // namespace qk::vm

#include "vm/lazy_seq.h"

namespace qk::vm {

Object* lazySeqResolve(Object*) { raise(Errorf("lazy sequences are not built yet")); }

}  // namespace qk::vm
