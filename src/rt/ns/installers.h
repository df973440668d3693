// The installers of the native namespaces, in the order the runtime start-up
// runs them, and the helpers the core installer calls on its way. Each
// installer takes nothing and returns nothing: it makes its namespace,
// defines its builtins and registers it.
#pragma once

#include "vm/engine/namespace.h"

namespace qk::rt {

// "core" (with "ir", the host type-name aliases and their small namespaces).
void installLangNS();
void installHostTypeAliases(vm::Namespace* core);

void installHttpNS();
void installOsNS();
void installJSONNS();
void installIoNS();
void installAsyncNS();
void installTransitNS();
void installPodsNS();  // "pods" and "babashka.pods"
void installMathNS();
void installTermNS();
void installSyscallNS();
void installUnixNS();
void installSystemNS();
void installGogenNS();  // through DefNSBare, and marked as needing a load
void installDisasmNS();
void installProfileNS();

// Run by installLangNS at its fixed point in the core listing.
void installIRBridgeBuiltins();

// Makes an empty namespace of that name and registers it: what an installer
// whose builtins do not exist yet does.
vm::Namespace* registerEmptyNS(std::string_view name);

}  // namespace qk::rt
