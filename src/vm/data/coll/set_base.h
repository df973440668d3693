// What the three set classes share, written once. A set is a sequence of its
// elements and a function of one argument; printing, hashing, unboxing and
// the sequence steps all follow from walking its elements, which each class
// does its own way:
//   Derived::forEachElement(f)  calls f on each element, in walk order;
//   Derived::elements()         the elements as an array, in the same order;
//   Derived::Seq()              EmptyList when empty, else a sequence.
// SetBase holds those shared operations; SetOverMap adds what the two sets
// kept as a persistent map from each element to itself share (the map, the
// metadata, membership, conj and disj, the cached hash).
#pragma once

#include <atomic>

#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/coll/map_entry.h"

namespace qk::vm {

// The set hash: mixFinish of the wrapping sum of the element hashes.
template <class F>
uint32_t hashUnordered(F&& forEachElement) {
  uint32_t h = 0;
  forEachElement([&](Value e) { h += hashValue(e); });
  return mixFinish(h);
}

template <class Derived>
class SetBase : public Object {
 public:
  void Print(std::string& out) override {
    ItemPrinter p(out, "#{", " ");
    self()->forEachElement([&](Value e) { p.element(e); });
    p.close();
  }
  uint32_t Hash() override { return elementHash(); }
  HostValue Unbox() override {
    ValueArray a = self()->elements();
    return HostValue::ofValues(a.data, static_cast<size_t>(a.size));
  }
  Value First() override {
    Object* s = self()->Seq();
    return s == EmptyList ? NIL : s->First();
  }
  Object* More() override {
    Object* s = self()->Seq();
    return s == EmptyList ? EmptyList : s->More();
  }
  Object* Next() override {
    Object* s = self()->Seq();
    return s == EmptyList ? nullptr : s->Next();
  }
  Object* Cons(Value v) override { return NewCons(v, self()->Seq()); }
  int Arity() override { return 1; }
  Result Invoke(Args args) override {
    if (args.size() != 1) return Errorf("wrong number of arguments %d", args.size());
    return Contains(args[0]) ? args[0] : NIL;
  }

 protected:
  constexpr SetBase(Kind k, uint32_t caps) : Object(k, caps) {}
  uint32_t elementHash() {
    return hashUnordered([&](auto&& f) { self()->forEachElement(f); });
  }

 private:
  Derived* self() { return static_cast<Derived*>(this); }
};

// Derived::withElement(map, v) and Derived::withoutElement(map, v) return the
// map with v added or removed, or the same map when nothing changed.
template <class Derived, class Map>
class SetOverMap : public SetBase<Derived> {
 public:
  static constexpr uint32_t kCaps = CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_LOOKUP | CAP_KEYED |
                                    CAP_IMETA | CAP_FN | CAP_HASHABLE;

  uint32_t Hash() override {
    if (hasHash_.load(std::memory_order_acquire)) return hash_.load(std::memory_order_relaxed);
    uint32_t h = this->elementHash();
    hash_.store(h, std::memory_order_relaxed);
    hasHash_.store(true, std::memory_order_release);
    return h;
  }
  int64_t RawCount() override { return impl->count; }
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override { return Contains(k) ? k : dflt; }
  bool Contains(Value k) override { return impl->Contains(k); }
  Value Meta() override { return meta.isAbsent() ? NIL : meta; }
  Value WithMeta(Value m) override { return new Derived(impl, m); }
  Value Conj(Value v) override { return rebuilt(Derived::withElement(impl, v)); }
  Value Disj(Value v) { return rebuilt(Derived::withoutElement(impl, v)); }

  template <class F>
  void forEachElement(F&& f) {
    impl->forEachEntry([&](Value k, Value) { f(k); });
  }

  Map* const impl;
  const Value meta;  // absent: none

 protected:
  constexpr SetOverMap(Kind k, Map* impl, Value meta) : SetBase<Derived>(k, kCaps), impl(impl), meta(meta) {}

 private:
  Value rebuilt(Map* m) { return m == impl ? Value(this) : Value(new Derived(m, meta)); }

  std::atomic<uint32_t> hash_{0};
  std::atomic<bool> hasHash_{false};
};

}  // namespace qk::vm
