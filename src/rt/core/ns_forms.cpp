// The namespace-form builtins of core: set-macro!, gensym, and the pieces
// of the ns form (in-ns, exclude-in-current-ns, use, alias, refer-list,
// refer), which also work when called directly.
#include <atomic>

#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "vm/data/coll/array_vector.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/var.h"

namespace qk::rt {
namespace {

// The process-wide gensym counter; names are unique per process.
std::atomic<int64_t> gensymCounter{0};

// The builtins below that work on the current namespace hold an
// NSLoadExclusion: a load on another thread switches the current namespace
// while it runs, so they wait for such loads.
vm::Namespace* currentNamespace() {
  Value ns = vm::CurrentNS->Deref();
  return ns.is<vm::Namespace>() ? ns.as<vm::Namespace>() : vm::CoreNS;
}

// The namespace a ns-form builtin names: through the alias table, then
// found, loaded or created (never failing).
vm::Namespace* namedNamespace(Value sym) {
  return vm::LookupOrRegisterNS(vm::resolveNSAlias(sym.as<vm::Symbol>()->view()));
}

}  // namespace

Result setMacro(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!args[0].is<vm::Var>()) return vm::Errorf("set-macro! expected Var");
  args[0].as<vm::Var>()->SetMacro();
  return args[0];
}

Result gensym(Args args) {
  std::string_view prefix = "G__";
  if (args.size() == 1) {
    if (!isString(args[0])) return vm::Errorf("gensym expected String");
    prefix = stringView(args[0]);
  }
  int64_t n = gensymCounter.fetch_add(1) + 1;
  return Value(vm::NewSymbol(vm::Sprintf("%s%d", prefix, n)));
}

Result inNs(Args args) {
  vm::NSLoadExclusion noLoads;
  if (args.size() != 1) return arityError(args.size());
  if (!args[0].is<vm::Symbol>()) return vm::Errorf("in-ns expected Symbol");
  vm::Namespace* ns = vm::LookupOrRegisterNSNoLoad(args[0].as<vm::Symbol>()->view());
  vm::CurrentNS->SetRoot(ns);
  return Value(ns);
}

Result excludeInCurrentNs(Args args) {
  vm::NSLoadExclusion noLoads;
  vm::Namespace* cur = currentNamespace();
  for (Value v : args) {
    if (!v.is<vm::Symbol>()) return vm::Errorf("exclude-in-current-ns expected Symbol, got %s", typeName(v));
    cur->Exclude(v.as<vm::Symbol>());
  }
  return vm::NIL;
}

Result use(Args args) {
  vm::NSLoadExclusion noLoads;
  if (args.empty()) return arityError(0);
  for (Value v : args) {
    if (!v.is<vm::Symbol>()) return vm::Errorf("use expected Symbol");
    currentNamespace()->Refer(namedNamespace(v), "", true);
  }
  return vm::NIL;
}

Result aliasf(Args args) {
  vm::NSLoadExclusion noLoads;
  if (args.size() != 2) return arityError(args.size());
  if (!args[0].is<vm::Symbol>() || !args[1].is<vm::Symbol>()) return vm::Errorf("alias expected Symbol");
  vm::Namespace* target = namedNamespace(args[1]);
  currentNamespace()->Alias(args[0].as<vm::Symbol>(), target);
  return vm::NIL;
}

Result referList(Args args) {
  vm::NSLoadExclusion noLoads;
  if (args.size() != 2) return arityError(args.size());
  if (!args[0].is<vm::Symbol>()) return vm::Errorf("refer-list expected ns Symbol");
  if (!args[1].is<vm::ArrayVector>()) return vm::Errorf("refer-list expected vector of Symbols");
  vm::GcVector<Value> names;
  for (Value e : args[1].as<vm::ArrayVector>()->elements())
    if (e.is<vm::Symbol>()) names.push_back(e);
  vm::Namespace* target = namedNamespace(args[0]);
  currentNamespace()->ReferList(target, Args(names.data(), names.size()));
  return vm::NIL;
}

Result refer(Args args) {
  vm::NSLoadExclusion noLoads;
  if (args.size() != 2 && args.size() != 3) return arityError(args.size());
  if (!args[0].is<vm::Symbol>()) return vm::Errorf("refer expected Symbol");
  std::string_view key = isString(args[1]) ? stringView(args[1]) : std::string_view();
  bool all = true;
  if (args.size() == 3 && args[2].isBool()) all = args[2].isTrue();
  vm::Namespace* target = namedNamespace(args[0]);
  currentNamespace()->Refer(target, key, all);
  return vm::NIL;
}

}  // namespace qk::rt
