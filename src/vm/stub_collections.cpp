// Temporary stand-ins until the persistent collections exist. Each function
// here is replaced by the real one in its own file.
#include "vm/fmt.h"

namespace qk::vm {}  // namespace qk::vm
