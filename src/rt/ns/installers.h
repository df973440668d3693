// The installers of the native namespaces and the helpers they share. Each
// installer takes nothing and returns nothing: it makes its namespace,
// defines its builtins and registers it. The roster that runs them, in
// their start-up order, is rt/runtime.cpp; an installer is the last function
// of its rt/ns/<name>.cpp. They are
// declared here too for the tests that run one alone.
#pragma once

#include <string_view>

#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"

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

// The host function of one of math's builtins by name (for tests), or null.
vm::BuiltinFn mathBuiltin(std::string_view name);

}  // namespace qk::rt
