#include "vm/startup.h"

#include <mutex>

#include "vm/array_vector.h"
#include "vm/atom.h"
#include "vm/boxed.h"
#include "vm/chan.h"
#include "vm/gc.h"
#include "vm/host_func.h"
#include "vm/host_record.h"
#include "vm/instant.h"
#include "vm/list.h"
#include "vm/number.h"
#include "vm/persistent_map.h"
#include "vm/persistent_vector.h"
#include "vm/regex.h"
#include "vm/source_forms.h"
#include "vm/source_registry.h"
#include "vm/string.h"
#include "vm/types.h"
#include "vm/uuid.h"

namespace qk::vm {

// Each module that owns a registry or sets a built-in type's Box function
// adds its set-up call here, in dependency order.
void startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcInit();
    boxedStartup();
    hostRecordStartup();
    atomStartup();
    hostFuncStartup();
    initScalarTypes();
    initTextTypes();
    initUUIDType();
    initInstantType();
    initRegexType();
    initChanType();
    numbersStartup();
    SourceRegistry();
    FormSource();
    installListType();
    installArrayVectorType();
    installPersistentVectorType();
    initMapTypes();
  });
}

}  // namespace qk::vm
