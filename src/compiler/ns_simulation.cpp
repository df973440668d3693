// The compile-time effects of namespace forms. A top-level form is compiled
// whole before any of it runs, so the members of the do that the ns macro
// expands into would otherwise be compiled against the wrong namespace. The
// do compiler therefore applies the namespace-changing calls it recognises
// as it reaches them; when the code runs, the same calls run again through
// the core builtins with the same effect. Only quoted symbols (and literal
// strings and booleans) are looked at; nothing is evaluated.
#include "compiler/compiler.h"
#include "compiler/form_util.h"
#include "compiler/namespace_env.h"
#include "compiler/special_names.h"
#include "vm/data/coll/list.h"
#include "vm/engine/namespace.h"
#include "vm/data/string.h"
#include "vm/data/types.h"

namespace qk::compiler {

using vm::Value;

namespace {

// The symbol of a (quote sym) form, or null.
vm::Symbol* quotedSymbol(Value v) {
  if (!v.is<vm::List>()) return nullptr;
  auto* l = v.as<vm::List>();
  if (l->count < 2 || !isSymbolNamed(l->first, "quote")) return nullptr;
  Value s = l->next->first;
  return s.is<vm::Symbol>() ? s.as<vm::Symbol>() : nullptr;
}

// The head symbol's text when the form is a list headed by a symbol.
bool headOf(Value form, std::string_view& head) {
  if (!form.is<vm::List>()) return false;
  auto* l = form.as<vm::List>();
  if (l->count == 0 || !l->first.is<vm::Symbol>()) return false;
  head = l->first.as<vm::Symbol>()->view();
  return true;
}

// Loads a namespace for the simulation; a failure becomes a CompileError at
// the position of the do form being compiled.
vm::Namespace* load(Context* c, vm::Symbol* name, Error*& err) {
  Error* loadErr = nullptr;
  vm::Namespace* ns = requireNamespace(name->view(), loadErr);
  if (loadErr) err = c->compileError(loadErr->Text());
  return ns;
}

Error* trySimulateUse(Context* c, vm::Args args) {
  for (Value a : args) {
    vm::Symbol* name = quotedSymbol(a);
    if (!name) continue;
    Error* err = nullptr;
    vm::Namespace* ns = load(c, name, err);
    if (err) return err;
    CurrentNS()->Refer(ns, "", true);
  }
  return nullptr;
}

Error* trySimulateAlias(Context* c, vm::Args args) {
  if (args.size() < 2) return nullptr;
  vm::Symbol* alias = quotedSymbol(args[0]);
  vm::Symbol* name = quotedSymbol(args[1]);
  if (!alias || !name) return nullptr;
  Error* err = nullptr;
  vm::Namespace* ns = load(c, name, err);
  if (err) return err;
  CurrentNS()->Alias(alias, ns);
  return nullptr;
}

Error* trySimulateRefer(Context* c, vm::Args args) {
  if (args.empty()) return nullptr;
  vm::Symbol* name = quotedSymbol(args[0]);
  if (!name) return nullptr;
  std::string_view key;
  if (args.size() > 1 && args[1].is<vm::String>()) key = args[1].as<vm::String>()->view();
  bool all = true;
  if (args.size() > 2 && args[2].isBool()) all = args[2].isTrue();
  Error* err = nullptr;
  vm::Namespace* ns = load(c, name, err);
  if (err) return err;
  CurrentNS()->Refer(ns, key, all);
  return nullptr;
}

Error* trySimulateImportVar(Context* c, vm::Args args) {
  if (args.size() < 3) return nullptr;
  vm::Symbol* name = quotedSymbol(args[0]);
  vm::Symbol* from = quotedSymbol(args[1]);
  vm::Symbol* to = quotedSymbol(args[2]);
  if (!name || !from || !to) return nullptr;
  Error* err = nullptr;
  vm::Namespace* ns = load(c, name, err);
  if (err) return err;
  (void)CurrentNS()->ImportVar(ns, from, to);
  return nullptr;
}

}  // namespace

void tryDetectInNS(Context*, Value form) {
  std::string_view head;
  if (!headOf(form, head) || head != "in-ns") return;
  FormElems args(form, 1);
  if (args.empty()) return;
  vm::Symbol* name = quotedSymbol(args[0]);
  if (!name) return;
  SetCurrentNS(namespaceForInNS(name->view()));
}

Error* trySimulateNsHelper(Context* c, Value form) {
  std::string_view head;
  if (!headOf(form, head) || !CurrentNS()) return nullptr;
  if (head != "use" && head != "core/alias" && head != "core/refer" && head != "core/import-var") return nullptr;
  FormElems args(form, 1);
  if (head == "use") return trySimulateUse(c, args);
  if (head == "core/alias") return trySimulateAlias(c, args);
  if (head == "core/refer") return trySimulateRefer(c, args);
  if (head == "core/import-var") return trySimulateImportVar(c, args);
  return nullptr;
}

}  // namespace qk::compiler
