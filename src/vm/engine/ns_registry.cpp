#include "vm/engine/ns_registry.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "base/fmt.h"
#include "vm/data/string.h"

namespace qk::vm {

Namespace* CoreNS = nullptr;
Var* CurrentNS = nullptr;

namespace {

struct AliasPair {
  std::string_view external, internal;
};
constexpr AliasPair kAliases[] = {
    {"clojure.core", "core"}, {"clojure.test", "test"}, {"clojure.string", "string"},
    {"clojure.set", "set"},   {"clojure.walk", "walk"}, {"clojure.edn", "edn"},
    {"clojure.zip", "zip"},   {"clojure.data", "data"}, {"clojure.pprint", "pprint"},
};

// All registry state, behind one lock. The tables are keyed by collector
// text owned by the entries.
struct Registry {
  std::mutex mu;
  // Held by the thread running loads, for the whole of its outermost load and
  // every load nested in it. A load switches the process-wide current
  // namespace, so loads on two threads would define each other's vars; and
  // with one lock, two threads whose loads need each other simply run one
  // after the other, with the same outcome every time.
  std::recursive_mutex loadMu;
  GcVector<Namespace*> order;  // registration order, for AllNS
  GcUnorderedMap<std::string_view, Namespace*> byName;
  GcUnorderedMap<std::string_view, bool> needsLoad;
  // Names being loaded, with the loading thread (only ever the holder of
  // loadMu).
  GcUnorderedMap<std::string_view, std::thread::id> loading;
  std::atomic<NSLoader*> loader{nullptr};
};

Registry& reg() {
  static Registry* r = new (gcAllocRoot(sizeof(Registry))) Registry();
  return *r;
}

std::string_view keep(std::string_view s) { return {gcStrdup(s), s.size()}; }

Namespace* findLocked(Registry& r, std::string_view name) {
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second;
}

void storeLocked(Registry& r, std::string_view name, Namespace* ns) {
  auto it = r.byName.find(name);
  if (it != r.byName.end()) {
    for (auto& n : r.order)
      if (n == it->second) n = ns;
    it->second = ns;
    return;
  }
  r.byName.emplace(keep(name), ns);
  r.order.push_back(ns);
}

bool markedLocked(Registry& r, std::string_view name) { return r.needsLoad.count(name) != 0; }
void markLocked(Registry& r, std::string_view name) {
  if (!markedLocked(r, name)) r.needsLoad.emplace(keep(name), true);
}
void unmarkLocked(Registry& r, std::string_view name) { r.needsLoad.erase(name); }

void referCore(Namespace* ns) {
  if (CoreNS && ns != CoreNS) ns->Refer(CoreNS, "", true);
}

Namespace* createLocked(Registry& r, std::string_view name) {
  Namespace* ns = NewNamespace(name);
  referCore(ns);
  storeLocked(r, name, ns);
  return ns;
}

}  // namespace

std::string_view resolveNSAlias(std::string_view name) {
  for (const auto& a : kAliases)
    if (a.external == name) return a.internal;
  return name;
}

std::string_view externalNSName(std::string_view name) {
  for (const auto& a : kAliases)
    if (a.internal == name) return a.external;
  return name;
}

Namespace* NS(std::string_view name) { return LookupOrRegisterNS(resolveNSAlias(name)); }

Namespace* LookupOrRegisterNS(std::string_view name) {
  Registry& r = reg();
  std::thread::id me = std::this_thread::get_id();
  // Taken (once per call, recursively across nested loads) before a load
  // starts, and kept until it ends.
  std::unique_lock<std::recursive_mutex> loadGuard(r.loadMu, std::defer_lock);
  std::unique_lock<std::mutex> g(r.mu);
  for (;;) {
    auto busy = r.loading.find(name);
    const bool loadingHere = busy != r.loading.end();
    Namespace* found = findLocked(r, name);
    NSLoader* loader = r.loader.load(std::memory_order_acquire);
    if (loadingHere && busy->second != me) {
      // Another thread is filling it: wait for all of that thread's loads,
      // even when the entry is already there, then look again.
      g.unlock();
      loadGuard.lock();
      g.lock();
      continue;
    }
    if (found && !markedLocked(r, name)) return found;
    if (!loader) {
      if (found) {
        unmarkLocked(r, name);
        return found;
      }
      return createLocked(r, name);
    }
    if (loadingHere) {
      // A load in progress on this thread's own chain: the entry made so far.
      if (found) return found;
      Namespace* ns = createLocked(r, name);
      markLocked(r, name);
      return ns;
    }
    if (!loadGuard.owns_lock()) {
      // Another thread may load this very name meanwhile: look again once
      // the lock is ours.
      g.unlock();
      loadGuard.lock();
      g.lock();
      continue;
    }
    std::string_view key = keep(name);
    r.loading.emplace(key, me);
    g.unlock();
    Namespace* loaded = nullptr;
    try {
      loaded = loader->Load(key);
    } catch (...) {
      g.lock();
      r.loading.erase(key);
      throw;
    }
    g.lock();
    r.loading.erase(key);
    if (loaded) {
      storeLocked(r, name, loaded);
      unmarkLocked(r, name);
      return loaded;
    }
    // The loader could not provide it now: keep or make an empty entry, still
    // marked, so that RequireNS reports it and a later require tries again.
    found = findLocked(r, name);
    if (!found) found = createLocked(r, name);
    markLocked(r, name);
    return found;
  }
}

Result RequireNS(std::string_view name) {
  std::string_view mapped = resolveNSAlias(name);
  Namespace* ns = LookupOrRegisterNS(mapped);
  Registry& r = reg();
  {
    std::lock_guard<std::mutex> g(r.mu);
    if (r.loader.load(std::memory_order_acquire) && markedLocked(r, mapped))
      return Errorf("unable to load namespace %s", name);
  }
  return Value(ns);
}

Namespace* DefNSBare(std::string_view name) {
  std::string_view mapped = resolveNSAlias(name);
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  if (Namespace* ns = findLocked(r, mapped)) return ns;
  return createLocked(r, mapped);
}

Namespace* LookupOrRegisterNSNoLoad(std::string_view name) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  if (Namespace* ns = findLocked(r, name)) return ns;
  return createLocked(r, name);
}

void RegisterNS(Namespace* ns) {
  referCore(ns);
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  storeLocked(r, resolveNSAlias(ns->Name()), ns);
}

void MarkNSNeedsLoad(std::string_view name) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  markLocked(r, name);
}

bool NSNeedsLoad(std::string_view name) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  return markedLocked(r, name);
}

void SetNSLoader(NSLoader* loader) { reg().loader.store(loader, std::memory_order_release); }

Namespace* FindNS(std::string_view name) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  return findLocked(r, name);
}

GcVector<Namespace*> AllNS() {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  return r.order;
}

GcVector<Symbol*> FuzzyNamespacedSymbolLookup(Namespace* current, Symbol* sym) {
  NameParts parts = splitSymbolText(sym->view());
  Namespace* ns = current;
  if (parts.hasNs) {
    ns = FindNS(parts.ns);
    if (!ns) return {};
  }
  if (!ns) return {};
  return FuzzySymbolLookup(ns, parts.name, true);
}

NSLoadExclusion::NSLoadExclusion() { reg().loadMu.lock(); }
NSLoadExclusion::~NSLoadExclusion() { reg().loadMu.unlock(); }

void ResetNSRegistry() {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  r.order.clear();
  r.byName.clear();
}

}  // namespace qk::vm
