#include "vm/startup.h"

#include <mutex>

#include "vm/array_vector.h"
#include "vm/gc.h"
#include "vm/list.h"
#include "vm/persistent_vector.h"

namespace qk::vm {

// Each module that owns a registry or sets a built-in type's Box function
// adds its set-up call here, in dependency order.
void startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcInit();
    installListType();
    installArrayVectorType();
    installPersistentVectorType();
  });
}

}  // namespace qk::vm
