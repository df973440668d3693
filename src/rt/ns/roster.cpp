/*
 * Creates and registers namespaces: an empty one under a given name, and math, which refers to
 * core before receiving its own definitions.
 */
#include "rt/ns/installers.h"
#include "rt/ns/math.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"

namespace qk::rt {

vm::Namespace* registerEmptyNS(std::string_view name) {
  vm::Namespace* ns = vm::NewNamespace(name);
  vm::RegisterNS(ns);
  return ns;
}

void installMathNS() {
  vm::Namespace* math = vm::NewNamespace("math");
  math->Refer(vm::CoreNS, "", true);
  defineMathNS(math);
  vm::RegisterNS(math);
}

}  // namespace qk::rt
