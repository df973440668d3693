// Derive/isa hierarchies. A hierarchy is an immutable map
// {:parents P :ancestors A :descendants D}, each from tag to a set of tags;
// only P is given by derive, A and D are rebuilt from it after every change.
// One global hierarchy serves the forms without a hierarchy argument.
//
// Type objects have parents besides those of a hierarchy: the ones
// registered by register-type-parent! (deftype and defrecord register the
// protocols they implement inline) and a fixed table of built-in parents
// (Object and some interface names). Every query adds them; only symbols,
// keywords, protocols and type objects are looked up at all.
//
// Parent data may hold cycles (a hand-made hierarchy map, or type objects
// registered as parents of each other): every walk keeps a visited set, and a
// tag met again counts as having no further parents.
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/equality.h"
#include "rt/ns/installers.h"
#include "vm/engine/dtype.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/engine/protocol.h"
#include "vm/data/coll/transient_map.h"
#include "vm/engine/record.h"

namespace qk::rt {

using vm::Kind;
using vm::PersistentMap;
using vm::PersistentSet;
using vm::Value;

namespace {

Value kw(const char* s) { return Value(vm::InternKeyword(s)); }

// ---- the built-in type parents ----

enum IfaceBit : unsigned {
  kAssociative = 1, kCounted = 2, kIndexed = 4, kSeqable = 8, kCollection = 16, kReduce = 32,
};
const char* const kIfaceNames[] = {
    "clojure.lang.Associative", "clojure.lang.Counted",           "clojure.lang.Indexed",
    "clojure.lang.Seqable",     "clojure.lang.IPersistentCollection", "clojure.lang.IReduce",
};

constexpr unsigned kSeqLike = kCounted | kSeqable | kCollection | kReduce;
constexpr unsigned kMapLike = kAssociative | kSeqLike;

// Whether a type object has built-in parents, and which interface names
// beside Object.
bool builtinParents(vm::ValueType* t, unsigned& ifaces) {
  ifaces = 0;
  if (t == vm::StringType) ifaces = kSeqable | kCounted | kIndexed;
  else if (t == vm::ArrayVectorType || t == vm::PersistentVectorType) ifaces = kMapLike | kIndexed;
  else if (t == vm::MapType || t == vm::SortedMapType) ifaces = kMapLike;
  else if (t == vm::SetType || t == vm::SortedSetType || t == vm::ListType || t == vm::SequenceType)
    ifaces = kSeqLike;
  else if (t == vm::RangeType || t == vm::RepeatType || t == vm::IterateType || t == vm::TypedArrayType)
    ifaces = kSeqable | kReduce;
  else if (t->kind() == Kind::RecordType) ifaces = kMapLike;
  else if (t == vm::AtomType || t == vm::PromiseType || t->kind() == Kind::DType) ifaces = 0;
  else return false;
  return true;
}

// The interface symbols, made once (kept alive by static storage).
Value ifaceSymbols[6];
std::once_flag ifaceOnce;
Value ifaceSymbol(int i) {
  std::call_once(ifaceOnce, [] {
    for (int j = 0; j < 6; j++) ifaceSymbols[j] = vm::NewSymbol(kIfaceNames[j]);
  });
  return ifaceSymbols[i];
}

// ---- registered type parents ----

std::shared_mutex typeParentsMu;
vm::GcUnorderedMap<vm::ValueType*, Value> registeredTypeParents;

bool isType(Value v) { return v.has(vm::CAP_TYPE); }
vm::ValueType* asType(Value v) { return static_cast<vm::ValueType*>(v.asObject()); }

// ---- the global hierarchy ----

std::mutex hierarchyMu;
Value globalHierarchy;  // absent until first used: the empty hierarchy

Value emptyHierarchy() {
  Value kvs[6] = {kw("parents"), Value(vm::EmptyPersistentMap), kw("ancestors"), Value(vm::EmptyPersistentMap),
                  kw("descendants"), Value(vm::EmptyPersistentMap)};
  return Value(vm::NewArrayMap(Args(kvs, 6)));
}

Value currentGlobal() {
  std::lock_guard<std::mutex> g(hierarchyMu);
  if (globalHierarchy.isAbsent()) globalHierarchy = emptyHierarchy();
  return globalHierarchy;
}

// ---- sets of tags ----

// The members of a set, in its own order.
Args members(PersistentSet* s) {
  vm::ValueArray a = s->entries();
  return Args(a.data, static_cast<size_t>(a.size));
}

PersistentSet* emptySet() { return vm::EmptyPersistentSet; }
PersistentSet* conjSet(PersistentSet* s, Value v) { return s->Conj(v).as<PersistentSet>(); }
PersistentSet* unionSet(PersistentSet* a, Value b) {
  if (!b.is<PersistentSet>()) return a;
  for (Value x : members(b.as<PersistentSet>())) a = conjSet(a, x);
  return a;
}
template <class F>
void forEachMember(Value set, F&& f) {
  if (set.isNil() || !set.has(vm::CAP_SEQUABLE)) return;
  for (vm::Object* s = set->Seq(); !vm::SeqIsEmpty(s); s = s->Next()) f(s->First());
}

// ---- hierarchy values ----

bool isHashMap(Value v) { return v.is<PersistentMap>(); }

bool validHierarchy(Value h) {
  if (!isHashMap(h)) return false;
  for (const char* k : {"parents", "ancestors", "descendants"})
    if (!isHashMap(h->ValueAt(kw(k)))) return false;
  return true;
}

// The set h[:field][tag], or absent.
Value fieldSet(Value h, const char* field, Value tag) {
  Value m = h->ValueAt(kw(field));
  if (!m.has(vm::CAP_LOOKUP)) return Value();
  Value s = m->ValueAtOr(tag, Value());
  return s.isPresent() && !s.isNil() ? s : Value();
}

bool supportedTag(Value t) {
  return t.is<vm::Symbol>() || t.is<vm::Keyword>() || t.is<vm::Protocol>() || isType(t);
}

// The registered parents of a type object plus its built-in ones.
PersistentSet* directTypeParents(Value tag) {
  PersistentSet* out = emptySet();
  if (!isType(tag)) return out;
  vm::ValueType* t = asType(tag);
  {
    std::shared_lock<std::shared_mutex> g(typeParentsMu);
    auto it = registeredTypeParents.find(t);
    if (it != registeredTypeParents.end()) out = unionSet(out, it->second);
  }
  unsigned ifaces;
  if (builtinParents(t, ifaces)) {
    out = conjSet(out, Value(vm::AnyType));
    for (int i = 0; i < 6; i++)
      if (ifaces & (1u << i)) out = conjSet(out, ifaceSymbol(i));
  }
  return out;
}

// Every direct type parent and, for the parents that are type objects, their
// type ancestors.
PersistentSet* typeAncestors(Value tag) {
  PersistentSet* out = emptySet();
  if (!isType(tag)) return out;
  PersistentSet* visited = conjSet(emptySet(), tag);
  vm::GcVector<Value> todo{tag};
  while (!todo.empty()) {
    Value t = todo.back();
    todo.pop_back();
    for (Value p : members(directTypeParents(t))) {
      out = conjSet(out, p);
      if (isType(p) && !visited->Contains(p)) {
        visited = conjSet(visited, p);
        todo.push_back(p);
      }
    }
  }
  return out;
}

// An empty result: #{} for the forms given a hierarchy, nil for the others.
Value resultSet(PersistentSet* s, bool explicitHierarchy) {
  if (s->RawCount() > 0) return Value(s);
  return explicitHierarchy ? Value(emptySet()) : NIL;
}

PersistentSet* parentsSet(Value h, Value tag) {
  Value own = fieldSet(h, "parents", tag);
  return unionSet(unionSet(emptySet(), own), Value(directTypeParents(tag)));
}

Value parentsFor(Value h, Value tag, bool explicitHierarchy) {
  if (!supportedTag(tag)) return NIL;
  return resultSet(parentsSet(h, tag), explicitHierarchy);
}

Value ancestorsFor(Value h, Value tag, bool explicitHierarchy) {
  if (!supportedTag(tag)) return NIL;
  PersistentSet* s = unionSet(emptySet(), fieldSet(h, "ancestors", tag));
  s = unionSet(s, Value(typeAncestors(tag)));
  return resultSet(s, explicitHierarchy);
}

Value descendantsFor(Value h, Value tag) {
  if (!supportedTag(tag)) return NIL;
  Value s = fieldSet(h, "descendants", tag);
  if (s.isAbsent() || s->RawCount() == 0) return NIL;
  return s;
}

// Whether child reaches parent through the parent graph (type parents
// included). The walks here keep their own stack rather than recursing, so
// that a long chain in a hand-made hierarchy cannot exhaust the thread's
// stack; a tag met again is not walked again, so cycles end.
bool isaIn(Value h, Value child, Value parent) {
  if (valueEquals(child, parent)) return true;
  PersistentSet* visited = conjSet(emptySet(), child);
  vm::GcVector<Value> todo{child};
  while (!todo.empty()) {
    Value t = todo.back();
    todo.pop_back();
    if (!supportedTag(t)) continue;
    for (Value p : members(parentsSet(h, t))) {
      if (valueEquals(p, parent)) return true;
      if (visited->Contains(p)) continue;
      visited = conjSet(visited, p);
      todo.push_back(p);
    }
  }
  return false;
}

// The ancestors of t through the parents map P. The set collected so far is
// also the visited set: a tag met again adds nothing and is not walked again.
PersistentSet* ancestorsThrough(Value P, Value t) {
  PersistentSet* acc = emptySet();
  vm::GcVector<Value> todo{t};
  while (!todo.empty()) {
    Value x = todo.back();
    todo.pop_back();
    forEachMember(P->ValueAtOr(x, NIL), [&](Value p) {
      if (acc->Contains(p)) return;
      acc = conjSet(acc, p);
      todo.push_back(p);
    });
  }
  return acc;
}

// A ancestors and D descendants from the parents map P. The descendant sets
// grow in a side table, one slot per ancestor in the order first met, and go
// into D once at the end: assoc'ing each grown set into D would compare it
// with the set it replaces, which makes a rebuild quadratic in a tag's
// descendants (and deriving many tags from one parent cubic).
Value rebuildHierarchy(Value P) {
  vm::TransientMap* A = vm::NewTransientMap(vm::EmptyPersistentMap);
  vm::TransientMap* slotOf = vm::NewTransientMap(vm::EmptyPersistentMap);
  vm::GcVector<Value> met;
  vm::GcVector<PersistentSet*> below;
  P.as<PersistentMap>()->forEachEntry([&](Value t, Value) {
    PersistentSet* acc = ancestorsThrough(P, t);
    if (acc->RawCount() == 0) return;
    (void)A->TransientAssoc(t, Value(acc));
    for (Value a : members(acc)) {
      Value slot = slotOf->ValueAtOr(a, Value());
      if (slot.isAbsent()) {
        (void)slotOf->TransientAssoc(a, MakeInt(static_cast<int64_t>(met.size())));
        met.push_back(a);
        below.push_back(conjSet(emptySet(), t));
      } else {
        auto i = static_cast<size_t>(slot.asInt());
        below[i] = conjSet(below[i], t);
      }
    }
  });
  vm::TransientMap* D = vm::NewTransientMap(vm::EmptyPersistentMap);
  for (size_t i = 0; i < met.size(); i++) (void)D->TransientAssoc(met[i], Value(below[i]));
  Value kvs[6] = {kw("parents"), P, kw("ancestors"), A->Persistent().val, kw("descendants"), D->Persistent().val};
  return Value(vm::NewArrayMap(Args(kvs, 6)));
}

Result deriveIn(Value h, Value tag, Value parent) {
  if (valueEquals(tag, parent) || isaIn(h, parent, tag)) return vm::Errorf("cyclic derivation");
  Value P = h->ValueAt(kw("parents"));
  Value cur = P->ValueAtOr(tag, Value());
  PersistentSet* ps = cur.is<PersistentSet>() ? cur.as<PersistentSet>() : emptySet();
  return rebuildHierarchy(P->Assoc(tag, Value(conjSet(ps, parent))));
}

Value underiveIn(Value h, Value tag, Value parent) {
  Value P = h->ValueAt(kw("parents"));
  Value cur = P->ValueAtOr(tag, Value());
  if (!cur.is<PersistentSet>() || !cur->Contains(parent)) return h;
  Value rest = cur.as<PersistentSet>()->Disj(parent);
  P = rest->RawCount() == 0 ? P->Dissoc(tag) : P->Assoc(tag, rest);
  return rebuildHierarchy(P);
}

bool namespacedKeywordOrSymbol(Value v) {
  if (v.is<vm::Keyword>()) {
    std::string_view t = v.as<vm::Keyword>()->view();
    return std::count(t.begin(), t.end(), '/') == 1;
  }
  if (v.is<vm::Symbol>()) {
    std::string_view t = v.as<vm::Symbol>()->view();
    return t != "/" && t.find('/') != std::string_view::npos;
  }
  return false;
}

}  // namespace

// ---- the builtins ----

Result makeHierarchy(Args args) {
  if (!args.empty()) return arityError(args.size());
  return emptyHierarchy();
}

Result registerTypeParent(Args args) {
  if (args.size() != 2) return arityError(args.size());
  if (!isType(args[0])) return vm::Errorf("register-type-parent! expected child type");
  if (args[1].isNil()) return NIL;
  std::unique_lock<std::shared_mutex> g(typeParentsMu);
  Value& cur = registeredTypeParents[asType(args[0])];
  PersistentSet* s = cur.is<PersistentSet>() ? cur.as<PersistentSet>() : emptySet();
  cur = Value(conjSet(s, args[1]));
  return NIL;
}

Result derive(Args args) {
  if (args.size() == 3) {
    if (!validHierarchy(args[0])) return vm::Errorf("invalid hierarchy");
    if (args[1].isNil() || args[2].isNil()) return vm::Errorf("derive requires non-nil tag and parent");
    return deriveIn(args[0], args[1], args[2]);
  }
  if (args.size() != 2) return arityError(args.size());
  Value tag = args[0], parent = args[1];
  if (tag.isNil() || parent.isNil()) return vm::Errorf("derive requires non-nil tag and parent");
  if (!isType(tag) && !namespacedKeywordOrSymbol(tag))
    return vm::Errorf("derive tag must be a namespaced symbol/keyword or type");
  if (!namespacedKeywordOrSymbol(parent)) return vm::Errorf("derive parent must be a namespaced symbol/keyword");
  currentGlobal();
  std::lock_guard<std::mutex> g(hierarchyMu);
  QK_TRY(h, deriveIn(globalHierarchy, tag, parent));
  globalHierarchy = h;
  return NIL;
}

Result underive(Args args) {
  if (args.size() == 3) {
    if (!validHierarchy(args[0])) return vm::Errorf("invalid hierarchy");
    return underiveIn(args[0], args[1], args[2]);
  }
  if (args.size() != 2) return arityError(args.size());
  currentGlobal();
  std::lock_guard<std::mutex> g(hierarchyMu);
  globalHierarchy = underiveIn(globalHierarchy, args[0], args[1]);
  return NIL;
}

namespace {

template <Value (*Query)(Value, Value, bool)>
Result hierarchyQuery(Args args) {
  if (args.size() == 1) return Query(currentGlobal(), args[0], false);
  if (args.size() != 2) return arityError(args.size());
  if (!validHierarchy(args[0])) return NIL;
  return Query(args[0], args[1], true);
}

}  // namespace

Result parents(Args args) { return hierarchyQuery<parentsFor>(args); }
Result ancestors(Args args) { return hierarchyQuery<ancestorsFor>(args); }

Result descendants(Args args) {
  if (args.size() != 1 && args.size() != 2) return arityError(args.size());
  Value tag = args[args.size() - 1];
  if (tag.asObject() == vm::AnyType) return vm::Errorf("descendants does not support root type %s", tag);
  if (args.size() == 1) return descendantsFor(currentGlobal(), tag);
  if (!validHierarchy(args[0])) return NIL;
  return descendantsFor(args[0], tag);
}

Result isaP(Args args) {
  if (args.size() == 2) return Value::Bool(isaIn(currentGlobal(), args[0], args[1]));
  if (args.size() != 3) return arityError(args.size());
  if (!validHierarchy(args[0])) return vm::FALSE_VALUE;
  return Value::Bool(isaIn(args[0], args[1], args[2]));
}

}  // namespace qk::rt
