// Namespace: a named table of vars, with the refers (whole namespaces or
// listed names made visible unqualified), aliases (short qualifiers) and the
// exclusion set that silences the shadowing warning.
//
// The tables keep insertion order, so walks are deterministic. Each namespace
// has its own lock, held only for one table operation: nothing is called
// (hooks, other namespaces) while it is held, so lookups that cross
// namespaces cannot deadlock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "vm/data/host_value.h"
#include "vm/data/value.h"

namespace qk::vm {

class Var;
class Namespace;

// One entry of a namespace's refers.
struct Refer : GcObject {
  Namespace* ns = nullptr;
  bool all = false;
  GcVector<const char*> only;  // names covered when all is clear
  bool Covers(std::string_view name) const;
};

// A table keyed by text that remembers insertion order; replacing an entry
// keeps its place. Keys point at collector text kept alive by the table. The
// index is an open-addressed array of entry positions beside the entries,
// each entry keeping its key's hash, so an insert costs one hash and no node
// of its own, and growing the index hashes nothing again.
template <class V>
class OrderedTable {
 public:
  struct Entry {
    const char* key;
    uint32_t len;
    uint32_t hash;
    V val;
    std::string_view name() const { return {key, len}; }
  };
  V* find(std::string_view k) {
    if (slots_.empty()) return nullptr;
    uint32_t h = hashOf(k);
    for (size_t i = h & mask();; i = (i + 1) & mask()) {
      uint32_t s = slots_[i];
      if (s == kEmpty) return nullptr;
      Entry& e = entries_[s];
      if (e.hash == h && e.name() == k) return &e.val;
    }
  }
  // Stores the value; true when the key was new.
  bool put(std::string_view k, V v) { return store(k, v, false); }
  // The same, with a key that is already collector text which the value
  // keeps alive (a var's own name): the table keeps it without a copy.
  bool putOwnKey(std::string_view k, V v) { return store(k, v, true); }
  size_t size() const { return entries_.size(); }
  const GcVector<Entry>& entries() const { return entries_; }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static uint32_t hashOf(std::string_view k) { return static_cast<uint32_t>(std::hash<std::string_view>{}(k)); }
  size_t mask() const { return slots_.size() - 1; }
  // A power of two keeping the load at most three quarters.
  static size_t slotCountFor(size_t n) {
    size_t c = 16;
    while (c * 3 < n * 4) c *= 2;
    return c;
  }
  void rebuild(size_t count) {
    slots_.assign(count, kEmpty);
    for (size_t k = 0; k < entries_.size(); k++) place(entries_[k].hash, static_cast<uint32_t>(k));
  }
  void place(uint32_t h, uint32_t pos) {
    size_t i = h & mask();
    while (slots_[i] != kEmpty) i = (i + 1) & mask();
    slots_[i] = pos;
  }
  bool store(std::string_view k, V v, bool ownKey) {
    uint32_t h = hashOf(k);
    if (!slots_.empty())
      for (size_t i = h & mask();; i = (i + 1) & mask()) {
        uint32_t s = slots_[i];
        if (s == kEmpty) break;
        Entry& e = entries_[s];
        if (e.hash == h && e.name() == k) {
          e.val = v;
          return false;
        }
      }
    const char* key = ownKey ? k.data() : gcStrdup(k);
    entries_.push_back(Entry{key, static_cast<uint32_t>(k.size()), h, v});
    if (slotCountFor(entries_.size()) > slots_.size()) rebuild(slotCountFor(entries_.size()));
    else place(h, static_cast<uint32_t>(entries_.size() - 1));
    return true;
  }

  GcVector<Entry> entries_;
  GcVector<uint32_t> slots_;  // positions in entries_, kEmpty where free
};

class Namespace final : public Object {
 public:
  static constexpr Kind kKind = Kind::Namespace;
  explicit Namespace(std::string_view name);

  std::string_view Name() const { return name_; }

  // Always a new var, registered under the name (warns on stderr when it
  // shadows a var referred from core).
  Var* Def(Symbol* name, Value v);
  Var* Def(std::string_view name, Value v);
  // A new var with root NIL, replacing any var of that name; no warning.
  Var* DefStub(Symbol* name);
  Var* DefStub(std::string_view name);
  // The var registered under exactly this text, else Def(name, NIL).
  Value LookupOrAdd(Symbol* name);
  // Own vars only, private ones included; null when absent.
  Var* LookupLocal(Symbol* name);
  Var* LookupLocal(std::string_view name);
  // The var a symbol resolves to from here, or NIL.
  Value Lookup(Symbol* sym);

  // A refer-all (or a refer with no names when all is false) of ns under the
  // alias, or under ns's name when the alias is empty.
  void Refer(Namespace* ns, std::string_view alias, bool all);
  // A refer of only these names, under ns's name.
  void ReferList(Namespace* ns, Args names);
  void Alias(Symbol* alias, Namespace* ns);
  Namespace* ResolveAlias(Symbol* alias);
  // Shares src's public var `name` under `newName`; false when absent or private.
  bool ImportVar(Namespace* src, Symbol* name, Symbol* newName);
  void Exclude(Symbol* name);
  bool IsExcluded(Symbol* name);
  int64_t RegistrySize();

  // Copies of the tables, in insertion order.
  struct VarEntry {
    std::string_view name;
    Var* var;
  };
  GcVector<VarEntry> Vars();
  struct ReferEntry {
    std::string_view key;
    vm::Refer* refer;
  };
  GcVector<ReferEntry> Refers();
  struct AliasEntry {
    std::string_view alias;
    Namespace* ns;
  };
  GcVector<AliasEntry> Aliases();

  ValueType* Type() override;
  HostValue Unbox() override { return HostValue::none(); }
  void Print(std::string& out) override;

 private:
  Var* defLocked(std::string_view name, Value v, bool warn);
  Var* registryGet(std::string_view name);

  const char* name_;
  std::mutex mu_;
  OrderedTable<Var*> registry_;
  OrderedTable<vm::Refer*> refers_;
  OrderedTable<Namespace*> aliases_;
  OrderedTable<bool> excludes_;
};

Namespace* NewNamespace(std::string_view name);

// Completion candidates: bare names starting with prefix, from the namespace
// (private ones only with the flag) and every namespace it refers, each
// namespace visited once. Duplicates are kept.
GcVector<Symbol*> FuzzySymbolLookup(Namespace* ns, std::string_view prefix, bool includePrivate);

// The hook from a namespace name to a namespace (the registry's lookup, which
// may load or create one); unset until start-up installs it.
using NSLookupFn = Namespace* (*)(std::string_view name);
void SetNSLookup(NSLookupFn fn);
NSLookupFn nsLookupHook();
// The core namespace, read by Def for the shadowing warning.
void SetCoreNamespace(Namespace* core);
Namespace* coreNamespace();

}  // namespace qk::vm
