/*
 * Keeps the process-wide table of namespaces and fills entries on demand through an optional
 * loader. One mutex guards the tables; LookupOrRegisterNS lets go of it while the loader runs, and
 * the loading table with its condition variable makes other threads wait for the result. A name
 * marked as needing a load is tried again at its next loading lookup, even if an entry exists. The
 * helpers ending in Locked expect the caller to hold the mutex, which is not recursive, so they
 * must not call the public functions.
 */
#include "vm/ns_registry.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "vm/fmt.h"
#include "vm/string.h"

namespace qk::vm {

Namespace* CoreNS = nullptr;
Var* CurrentNS = nullptr;

namespace {

struct AliasPair {
  std::string_view external, internal;
};
// Whole names are matched, not prefixes: "clojure.set" maps to "set", while a longer name starting
// with it is left alone.
constexpr AliasPair kAliases[] = {
    {"clojure.core", "core"}, {"clojure.test", "test"}, {"clojure.string", "string"},
    {"clojure.set", "set"},   {"clojure.walk", "walk"}, {"clojure.edn", "edn"},
    {"clojure.zip", "zip"},   {"clojure.data", "data"}, {"clojure.pprint", "pprint"},
};

// All registry state, behind one lock. The tables are keyed by collector
// text owned by the entries.
struct Registry {
  std::mutex mu;
  std::condition_variable loadDone;
  GcVector<Namespace*> order;  // registration order, for AllNS
  GcUnorderedMap<std::string_view, Namespace*> byName;
  // Used as a set: presence is the mark, and the stored bool is not read.
  GcUnorderedMap<std::string_view, bool> needsLoad;
  // Names being loaded, with the loading thread; and the name each waiting
  // thread waits for (to see waits that would close a cycle).
  GcUnorderedMap<std::string_view, std::thread::id> loading;
  GcUnorderedMap<std::thread::id, std::string_view> waitingFor;
  // Atomic because SetNSLoader stores it without taking the lock.
  std::atomic<NSLoader*> loader{nullptr};
};

Registry& reg() {
  static Registry* r = new (gcAllocRoot(sizeof(Registry))) Registry();
  return *r;
}

// Copies the text, so that a table key does not dangle once the caller's string is gone.
std::string_view keep(std::string_view s) { return {gcStrdup(s), s.size()}; }

Namespace* findLocked(Registry& r, std::string_view name) {
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second;
}

void storeLocked(Registry& r, std::string_view name, Namespace* ns) {
  auto it = r.byName.find(name);
  if (it != r.byName.end()) {
    // A replacement takes over the old entry's place in the order as well as its key, so AllNS
    // does not list the name twice.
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
  // Does nothing for the core namespace itself, nor for namespaces made before CoreNS is set.
  if (CoreNS && ns != CoreNS) ns->Refer(CoreNS, "", true);
}

Namespace* createLocked(Registry& r, std::string_view name) {
  Namespace* ns = NewNamespace(name);
  referCore(ns);
  storeLocked(r, name, ns);
  return ns;
}

// Whether waiting for the load of `name` would wait, through other waiting
// threads, for a load this thread itself is doing.
bool waitClosesCycle(Registry& r, std::string_view name, std::thread::id me) {
  std::string_view n = name;
  // Example: this thread loads A and wants B, whose loader waits for A. The walk goes from B to
  // its loader, on to A, and finds this thread. The step limit ends the walk even if the chain
  // loops without reaching it.
  for (size_t steps = 0; steps <= r.loading.size(); ++steps) {
    auto owner = r.loading.find(n);
    if (owner == r.loading.end()) return false;
    if (owner->second == me) return true;
    auto w = r.waitingFor.find(owner->second);
    if (w == r.waitingFor.end()) return false;
    n = w->second;
  }
  return false;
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

// Aliases are mapped here; LookupOrRegisterNS takes the name as it is.
Namespace* NS(std::string_view name) { return LookupOrRegisterNS(resolveNSAlias(name)); }

Namespace* LookupOrRegisterNS(std::string_view name) {
  Registry& r = reg();
  std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> g(r.mu);
  for (;;) {
    auto busy = r.loading.find(name);
    if (busy != r.loading.end() && busy->second != me && !waitClosesCycle(r, name, me)) {
      // Another thread is filling it: wait for the whole namespace, even
      // when its entry is already there.
      r.waitingFor[me] = name;
      r.loadDone.wait(g, [&] { return r.loading.count(name) == 0; });
      r.waitingFor.erase(me);
      // Start over, since the tables may have changed during the wait and another thread may have
      // begun a new load.
      continue;
    }
    Namespace* found = findLocked(r, name);
    if (found && !markedLocked(r, name)) return found;
    NSLoader* loader = r.loader.load(std::memory_order_acquire);
    if (loader && busy != r.loading.end()) {
      // A load in progress on this thread's own chain: the entry made so far.
      if (found) return found;
      Namespace* ns = createLocked(r, name);
      markLocked(r, name);
      return ns;
    }
    Namespace* loaded = nullptr;
    if (loader) {
      // The key is a kept copy that goes into the table and to the loader. The lock is released
      // for the call so that the loader can itself look up namespaces.
      std::string_view key = keep(name);
      r.loading.emplace(key, me);
      g.unlock();
      try {
        loaded = loader->Load(key);
      } catch (...) {
        g.lock();
        // Without this clean-up, threads waiting for the name would wait for ever after a failed
        // load.
        r.loading.erase(key);
        r.loadDone.notify_all();
        throw;
      }
      g.lock();
      r.loading.erase(key);
      r.loadDone.notify_all();
      if (loaded) {
        // The loader's result replaces any entry made under this name while the load was running.
        storeLocked(r, name, loaded);
        unmarkLocked(r, name);
        return loaded;
      }
    }
    // No loader, or the loader could not provide it now.
    found = findLocked(r, name);
    if (found) {
      // With a loader the mark stays, so a later lookup retries; without one it is dropped.
      if (loader) markLocked(r, name);
      else unmarkLocked(r, name);
      return found;
    }
    Namespace* ns = createLocked(r, name);
    if (loader) markLocked(r, name);
    return ns;
  }
}

Result RequireNS(std::string_view name) {
  std::string_view mapped = resolveNSAlias(name);
  Namespace* ns = LookupOrRegisterNS(mapped);
  Registry& r = reg();
  {
    std::lock_guard<std::mutex> g(r.mu);
    // A mark still present after the lookup means the load did not complete. The message quotes
    // the name as given, before alias mapping.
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
  // Stores under the internal name and leaves any needs-load mark in place.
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
  // Returns a copy, so callers can walk it without the lock.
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

void ResetNSRegistry() {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  // Clears the entries alone: load marks, loads in progress, the loader and CoreNS keep their
  // state.
  r.order.clear();
  r.byName.clear();
}

}  // namespace qk::vm
