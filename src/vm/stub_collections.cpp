// Temporary stand-ins until the persistent collections exist. Each function
// here is replaced by the real one in its own file.
#include "vm/fmt.h"
#include "vm/lazy_seq.h"

namespace qk::vm {

Object* lazySeqResolve(Object*) { raise(Errorf("lazy sequences are not built yet")); }

}  // namespace qk::vm
