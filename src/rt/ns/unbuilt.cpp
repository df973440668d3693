// Stand-ins for the installers of namespaces whose builtins come later:
// each registers its namespace, empty, in its place in the start-up order.
// The module that provides an installer deletes its stand-in here.
#include "rt/ns/installers.h"
#include "vm/engine/ns_registry.h"

namespace qk::rt {

void installHttpNS() { registerEmptyNS("http"); }
void installOsNS() { registerEmptyNS("os"); }
void installJSONNS() { registerEmptyNS("json"); }
void installIoNS() { registerEmptyNS("io"); }
void installAsyncNS() { registerEmptyNS("async"); }
void installTransitNS() { registerEmptyNS("transit"); }
void installPodsNS() {
  registerEmptyNS("pods");
  registerEmptyNS("babashka.pods");
}
void installTermNS() { registerEmptyNS("term"); }
void installSyscallNS() { registerEmptyNS("syscall"); }
void installUnixNS() { registerEmptyNS("unix"); }
void installSystemNS() { registerEmptyNS("System"); }
void installProfileNS() { registerEmptyNS("profile"); }

// Registered before core is known, so "ir" refers nothing.
void installIRBridgeBuiltins() { registerEmptyNS("ir"); }

}  // namespace qk::rt
