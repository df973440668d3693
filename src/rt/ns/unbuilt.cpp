// Stand-ins for the installers of namespaces whose builtins come later:
// each registers its namespace, empty, in its place in the start-up order.
// The module that provides an installer deletes its stand-in here.
#include "rt/ns/installers.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"

namespace qk::rt {

vm::Namespace* registerEmptyNS(std::string_view name) {
  vm::Namespace* ns = vm::NewNamespace(name);
  vm::RegisterNS(ns);
  return ns;
}

}  // namespace qk::rt
