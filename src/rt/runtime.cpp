#include "rt/runtime.h"

#include <mutex>

#include "rt/equality.h"
#include "rt/host_records.h"
#include "rt/ns/installers.h"
#include "rt/stdout_sink.h"
#include "vm/data/hash.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"

// The roster of native namespaces: their installers, in start-up order (the
// order namespaces are registered in, which all-ns shows). A namespace is
// one file, rt/ns/<name>.cpp, ending with its installer, plus its line here.
#define QK_NATIVE_NAMESPACES(X) \
  X(installLangNS)              \
  X(installHttpNS)              \
  X(installOsNS)                \
  X(installJSONNS)              \
  X(installIoNS)                \
  X(installAsyncNS)             \
  X(installTransitNS)           \
  X(installPodsNS)              \
  X(installMathNS)              \
  X(installTermNS)              \
  X(installSyscallNS)           \
  X(installUnixNS)              \
  X(installSystemNS)            \
  X(installGogenNS)             \
  X(installDisasmNS)            \
  X(installProfileNS)           \
  /* (each line ends with a backslash) */

namespace qk::rt {

#define QK_DECLARE(installer) void installer();
QK_NATIVE_NAMESPACES(QK_DECLARE)
#undef QK_DECLARE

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
#define QK_RUN(installer) installer();
    QK_NATIVE_NAMESPACES(QK_RUN)
#undef QK_RUN
  });
}

}  // namespace qk::rt
