/*
 * Brings up the collector, then the registries and built-in types, once per process. Threads that
 * call at the same time wait until the first call has finished.
 */
#include "vm/startup.h"

#include <mutex>

#include "vm/data/coll/array_vector.h"
#include "vm/ref/atom.h"
#include "vm/host/boxed.h"
#include "vm/ref/chan.h"
#include "base/gc.h"
#include "vm/host/host_func.h"
#include "vm/host/host_record.h"
#include "vm/host/ref_boxing.h"
#include "vm/data/instant.h"
#include "vm/data/coll/list.h"
#include "vm/data/num/number.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/regex.h"
#include "vm/engine/source_forms.h"
#include "vm/engine/source_registry.h"
#include "vm/data/string.h"
#include "vm/engine/error_recovery.h"
#include "vm/data/types.h"
#include "vm/data/uuid.h"

namespace qk::vm {

// Each module that owns a registry or sets a built-in type's Box function
// adds its set-up call here, in dependency order.
void startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Must come first, since later steps need the collector: FormSource, for one, places its table
    // in collector memory.
    gcInit();
    rearmMemoryReserve();
    boxedStartup();
    hostRecordStartup();
    refBoxingStartup();
    hostFuncStartup();
    initScalarTypes();
    initTextTypes();
    initUUIDType();
    initInstantType();
    initRegexType();
    numbersStartup();
    SourceRegistry();
    // Called only for its side effect: the table is a function-local static, so this builds it now
    // and not in some later caller.
    FormSource();
    installListType();
    installArrayVectorType();
    installPersistentVectorType();
    initMapTypes();
  });
}

}  // namespace qk::vm
