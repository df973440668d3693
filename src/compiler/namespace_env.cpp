/*
 * Answers the reader's and compiler's questions about namespaces by way of the current-namespace
 * variable and the registry. The lookups by name go through CurrentNS, which gives null both
 * before the variable exists and when it holds something else, so they report false instead of
 * failing in those states.
 */
#include "compiler/namespace_env.h"

#include "compiler/compiler.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "vm/data/string.h"
#include "vm/engine/var.h"

namespace qk::compiler {

vm::Namespace* CurrentNS() {
  if (!vm::CurrentNS) return nullptr;
  vm::Value v = vm::CurrentNS->Deref();
  return v.is<vm::Namespace>() ? v.as<vm::Namespace>() : nullptr;
}

void SetCurrentNS(vm::Namespace* ns) {
  // Never while a load on another thread has switched it (that load puts
  // back what it found, which would undo this).
  vm::NSLoadExclusion noLoads;
  // The exclusion object lives until the return and so covers this store; without the variable the
  // call does nothing.
  if (vm::CurrentNS) vm::CurrentNS->SetRoot(ns);
}

bool currentNSName(std::string& out) {
  vm::Namespace* ns = CurrentNS();
  if (!ns) return false;
  out = ns->Name();
  return true;
}

bool resolveAliasName(std::string_view alias, std::string& target) {
  vm::Namespace* cur = CurrentNS();
  vm::Namespace* ns = cur ? cur->ResolveAlias(vm::NewSymbol(alias)) : nullptr;
  if (!ns) return false;
  target = ns->Name();
  return true;
}

bool currentNSHasOwnVar(std::string_view name) {
  vm::Namespace* cur = CurrentNS();
  return cur && cur->LookupLocal(name) != nullptr;
}

vm::Namespace* coreNamespaceViaRegistry() { return vm::NS("core"); }

vm::Namespace* requireNamespace(std::string_view name, Error*& err) {
  vm::Result r = vm::RequireNS(name);
  err = r.err;
  // The value is read as a namespace only when there is no error; err is overwritten either way,
  // with null on success.
  return r.err ? nullptr : r.val.as<vm::Namespace>();
}

vm::Namespace* namespaceForInNS(std::string_view name) { return vm::LookupOrRegisterNSNoLoad(name); }

}  // namespace qk::compiler
