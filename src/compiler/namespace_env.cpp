#include "compiler/namespace_env.h"

#include <mutex>

#include "compiler/compiler.h"
#include "vm/namespace.h"
#include "vm/string.h"

namespace qk::compiler {

// A stand-in for the namespace registry until it exists: namespaces by name
// and the current namespace, in collector-scanned static memory.
namespace {
struct Registry {
  std::mutex mu;
  vm::GcVector<vm::Namespace*> all;
  vm::Namespace* current = nullptr;
};
Registry& registry() {
  static Registry* r = new (vm::gcAllocRoot(sizeof(Registry))) Registry();
  return *r;
}
vm::Namespace* findLocked(Registry& r, std::string_view name) {
  for (vm::Namespace* ns : r.all)
    if (ns->Name() == name) return ns;
  return nullptr;
}
vm::Namespace* getOrCreate(std::string_view name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  if (vm::Namespace* ns = findLocked(r, name)) return ns;
  vm::Namespace* ns = vm::NewNamespace(name);
  if (vm::Namespace* core = findLocked(r, "core")) ns->Refer(core, "", true);
  r.all.push_back(ns);
  return ns;
}
}  // namespace

void registerNamespace(vm::Namespace* ns) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  for (vm::Namespace*& old : r.all) {
    if (old->Name() == ns->Name()) {
      old = ns;
      return;
    }
  }
  r.all.push_back(ns);
}

vm::Namespace* CurrentNS() {
  Registry& r = registry();
  if (!r.current) r.current = getOrCreate("user");
  return r.current;
}

void SetCurrentNS(vm::Namespace* ns) { registry().current = ns; }

std::string currentNSName() { return std::string(CurrentNS()->Name()); }

bool resolveAliasName(std::string_view alias, std::string& target) {
  vm::Namespace* ns = CurrentNS()->ResolveAlias(vm::NewSymbol(alias));
  if (!ns) return false;
  target = ns->Name();
  return true;
}

bool currentNSHasOwnVar(std::string_view name) { return CurrentNS()->LookupLocal(name) != nullptr; }

vm::Namespace* coreNamespaceViaRegistry() {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  return findLocked(r, "core");
}

vm::Namespace* requireNamespace(std::string_view name, Error*& err) {
  err = nullptr;
  return getOrCreate(name);
}

vm::Namespace* namespaceForInNS(std::string_view name) { return getOrCreate(name); }

}  // namespace qk::compiler
