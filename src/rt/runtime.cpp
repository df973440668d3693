#include "rt/runtime.h"

#include <mutex>

#include "rt/equality.h"
#include "rt/host_records.h"
#include "rt/ns/installers.h"
#include "rt/stdout_sink.h"
#include "vm/data/hash.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"

namespace qk::rt {

void initRuntime() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A closed pipe on standard output must not kill the process.
    ignoreSigpipe();

    // The registry's tables exist already (the alias table and an empty
    // needs-load set); both hooks go in before the first installer runs.
    vm::ResetNSRegistry();
    vm::SetNSLookup(vm::NS);
    vm::SetValueEquals(valueEquals);

    // The record mappings come before the installers, which read them.
    initTypeMappings();

    // Core first and complete: every later namespace refers all of it.
    installLangNS();
    installHttpNS();
    installOsNS();
    installJSONNS();
    installIoNS();
    installAsyncNS();
    installTransitNS();
    installPodsNS();
    installMathNS();
    installTermNS();
    installSyscallNS();
    installUnixNS();
    installSystemNS();
    installGogenNS();
    installDisasmNS();
    installProfileNS();
  });
}

}  // namespace qk::rt
