/*
 * Keeps each namespace's vars and resolves symbols against them. An unqualified name is sought
 * among the namespace's own vars and then its refers; a qualified one goes through the aliases,
 * then the lookup hook, then the refers. Methods copy what they need out of a table under mu_ and
 * release it before they ask another namespace or the hook. The hook and the core namespace are
 * process-wide and may be unset.
 */
#include "vm/engine/namespace.h"

#include <atomic>
#include <cstdio>

#include "base/fmt.h"
#include "vm/engine/func.h"
#include "vm/engine/native_fn.h"
#include "vm/data/string.h"
#include "vm/data/types.h"
#include "vm/engine/var.h"

namespace qk::vm {

namespace {
// Stored with release and loaded with acquire, so a thread that sees the pointer also sees what
// was written before it was installed.
std::atomic<NSLookupFn> nsLookup{nullptr};
std::atomic<Namespace*> coreNamespacePtr{nullptr};
}  // namespace

void SetNSLookup(NSLookupFn fn) { nsLookup.store(fn, std::memory_order_release); }
NSLookupFn nsLookupHook() { return nsLookup.load(std::memory_order_acquire); }
void SetCoreNamespace(Namespace* core) { coreNamespacePtr.store(core, std::memory_order_release); }
Namespace* coreNamespace() { return coreNamespacePtr.load(std::memory_order_acquire); }

bool Refer::Covers(std::string_view name) const {
  if (all) return true;
  // With all clear and no names listed, nothing is covered.
  for (const char* n : only)
    if (name == n) return true;
  return false;
}

Namespace::Namespace(std::string_view name) : Object(Kind::Namespace, 0), name_(gcStrdup(name)) {}

Namespace* NewNamespace(std::string_view name) { return new Namespace(name); }

ValueType* Namespace::Type() { return NamespaceType; }

void Namespace::Print(std::string& out) {
  out += "<ns ";
  out += name_;
  out += '>';
}

Var* Namespace::registryGet(std::string_view name) {
  // Takes the lock itself, and std::mutex is not recursive, so a caller must not hold this
  // namespace's mu_. The var pointer is copied out because the table's storage can move when it
  // grows.
  std::lock_guard<std::mutex> g(mu_);
  Var** v = registry_.find(name);
  return v ? *v : nullptr;
}

Var* Namespace::Def(Symbol* name, Value v) { return Def(name->view(), v); }

Var* Namespace::Def(std::string_view name, Value v) {
  Namespace* core = coreNamespace();
  if (core && core != this) {
    bool shadows = false;
    {
      std::lock_guard<std::mutex> g(mu_);
      // A name that is excluded or already registered here gives no warning, so defining it a
      // second time is silent.
      if (!excludes_.find(name) && !registry_.find(name)) {
        for (const auto& e : refers_.entries())
          if (e.val->ns == core && e.val->Covers(name)) {
            shadows = true;
            break;
          }
      }
    }
    // Core is asked only after mu_ is released, so the two locks are never held together.
    if (shadows) {
      Var* cv = core->registryGet(name);
      if (cv && !cv->IsPrivate())
        std::fputs(Sprintf("WARNING: %s already refers to: #'clojure.core/%s in namespace: %s, being replaced by: "
                           "#'%s/%s\n",
                           name, name, std::string_view(name_), std::string_view(name_), name)
                       .c_str(),
                   stderr);
    }
  }
  Var* var = NewVar(this, name_, name);
  var->SetRoot(v);
  if (v.is<NativeFn>()) v.as<NativeFn>()->ShareName(var->VarName().data());
  else if (v.is<Func>()) v.as<Func>()->SetName(name);
  std::lock_guard<std::mutex> g(mu_);
  // The key is the var's own text, not the caller's name: the table stores the pointer without a
  // copy, and the caller's text may not last.
  registry_.putOwnKey(var->VarName(), var);
  return var;
}

Var* Namespace::DefStub(Symbol* name) { return DefStub(name->view()); }

Var* Namespace::DefStub(std::string_view name) {
  Var* var = NewVar(this, name_, name);
  std::lock_guard<std::mutex> g(mu_);
  registry_.putOwnKey(var->VarName(), var);
  return var;
}

Value Namespace::LookupOrAdd(Symbol* name) {
  // The text is matched whole, with no split into qualifier and name as in Lookup.
  if (Var* v = registryGet(name->view())) return v;
  return Def(name, NIL);
}

Var* Namespace::LookupLocal(Symbol* name) { return registryGet(name->view()); }
Var* Namespace::LookupLocal(std::string_view name) { return registryGet(name); }

Value Namespace::Lookup(Symbol* sym) {
  NameParts p = sym->parts();
  auto publicVar = [](Var* v) -> Value { return v && !v->IsPrivate() ? Value(v) : NIL; };
  if (!p.hasNs) {
    GcVector<vm::Refer*> refers;
    {
      std::lock_guard<std::mutex> g(mu_);
      // An own var is returned even when private; the other paths give only public ones.
      if (Var** v = registry_.find(p.name)) return *v;
      for (const auto& e : refers_.entries()) refers.push_back(e.val);
    }
    for (vm::Refer* r : refers) {
      if (!r->Covers(p.name)) continue;
      // The first covering refer that has the name decides: if its var is private the result is
      // NIL, and later refers are not tried.
      if (Var* v = r->ns->registryGet(p.name)) return publicVar(v);
    }
    return NIL;
  }
  NSLookupFn hook = nsLookupHook();
  Namespace* aliased = nullptr;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (Namespace** a = aliases_.find(p.ns)) aliased = *a;
  }
  // An alias hides a namespace whose real name is the same text, and the search ends here even
  // when nothing is found.
  if (aliased) {
    Var* v = aliased->registryGet(p.name);
    // When the aliased namespace lacks the var, the hook is asked for the namespace under that
    // name. The alias then points to the hook's answer, even if the var is missing there too.
    if (!v && hook) {
      if (Namespace* f = hook(aliased->Name())) {
        {
          std::lock_guard<std::mutex> g(mu_);
          aliases_.put(p.ns, f);
        }
        v = f->registryGet(p.name);
      }
    }
    return publicVar(v);
  }
  if (hook) {
    if (Namespace* t = hook(p.ns)) {
      Var* v = t->registryGet(p.name);
      if (v && !v->IsPrivate()) return v;
    }
  }
  // Reached when the hook gives no public var. The qualifier is now taken as a refer's key, which
  // may be the alias passed to Refer.
  vm::Refer* r = nullptr;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (vm::Refer** rp = refers_.find(p.ns)) r = *rp;
  }
  if (!r || !r->Covers(p.name)) return NIL;
  return publicVar(r->ns->registryGet(p.name));
}

void Namespace::Refer(Namespace* ns, std::string_view alias, bool all) {
  // The refer is filled before it enters the table, because Lookup reads it after releasing the
  // lock. A later Refer or ReferList under the same key replaces it rather than adding to it.
  auto* r = gcNew<vm::Refer>();
  r->ns = ns;
  r->all = all;
  std::lock_guard<std::mutex> g(mu_);
  refers_.put(alias.empty() ? ns->Name() : alias, r);
}

void Namespace::ReferList(Namespace* ns, Args names) {
  auto* r = gcNew<vm::Refer>();
  r->ns = ns;
  for (Value n : names) r->only.push_back(gcStrdup(textOf(n)));
  std::lock_guard<std::mutex> g(mu_);
  refers_.put(ns->Name(), r);
}

void Namespace::Alias(Symbol* alias, Namespace* ns) {
  std::lock_guard<std::mutex> g(mu_);
  aliases_.put(alias->view(), ns);
}

Namespace* Namespace::ResolveAlias(Symbol* alias) {
  std::lock_guard<std::mutex> g(mu_);
  Namespace** a = aliases_.find(alias->view());
  return a ? *a : nullptr;
}

bool Namespace::ImportVar(Namespace* src, Symbol* name, Symbol* newName) {
  Var* v = src->registryGet(name->view());
  if (!v || v->IsPrivate()) return false;
  std::lock_guard<std::mutex> g(mu_);
  // Both namespaces now hold the same var, so a new root set on it shows in both. put copies the
  // key, since newName can differ from the var's own name.
  registry_.put(newName->view(), v);
  return true;
}

void Namespace::Exclude(Symbol* name) {
  std::lock_guard<std::mutex> g(mu_);
  excludes_.put(name->view(), true);
}

bool Namespace::IsExcluded(Symbol* name) {
  std::lock_guard<std::mutex> g(mu_);
  return excludes_.find(name->view()) != nullptr;
}

int64_t Namespace::RegistrySize() {
  std::lock_guard<std::mutex> g(mu_);
  return static_cast<int64_t>(registry_.size());
}

GcVector<Namespace::VarEntry> Namespace::Vars() {
  GcVector<VarEntry> out;
  // The caller can walk the copy without the lock and call back into the namespace meanwhile.
  std::lock_guard<std::mutex> g(mu_);
  for (const auto& e : registry_.entries()) out.push_back({e.name(), e.val});
  return out;
}

GcVector<Namespace::ReferEntry> Namespace::Refers() {
  GcVector<ReferEntry> out;
  std::lock_guard<std::mutex> g(mu_);
  for (const auto& e : refers_.entries()) out.push_back({e.name(), e.val});
  return out;
}

GcVector<Namespace::AliasEntry> Namespace::Aliases() {
  GcVector<AliasEntry> out;
  std::lock_guard<std::mutex> g(mu_);
  for (const auto& e : aliases_.entries()) out.push_back({e.name(), e.val});
  return out;
}

namespace {

// Refers are walked first, then the namespace's own names; each namespace is
// visited once, so namespaces that refer each other end the walk.
void fuzzyWalk(Namespace* ns, std::string_view prefix, bool includePrivate, GcVector<Namespace*>& seen,
               GcVector<Symbol*>& out) {
  for (Namespace* s : seen)
    if (s == ns) return;
  seen.push_back(ns);
  // Refers are followed through further namespaces, with private names left out from here on.
  // Covers is not consulted, so a refer of a few names still offers all public ones.
  for (const auto& r : ns->Refers()) fuzzyWalk(r.refer->ns, prefix, false, seen, out);
  for (const auto& v : ns->Vars())
    if (v.name.substr(0, prefix.size()) == prefix && (includePrivate || !v.var->IsPrivate()))
      out.push_back(NewSymbol(v.name));
}

}  // namespace

GcVector<Symbol*> FuzzySymbolLookup(Namespace* ns, std::string_view prefix, bool includePrivate) {
  GcVector<Namespace*> seen;
  GcVector<Symbol*> out;
  fuzzyWalk(ns, prefix, includePrivate, seen, out);
  return out;
}

}  // namespace qk::vm
