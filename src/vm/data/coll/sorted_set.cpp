#include "vm/data/coll/sorted_set.h"

#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/data/types.h"

namespace qk::vm {

constinit SortedSet theEmptySortedSet;

SortedSet* NewSortedSet(Comparator cmp, Args values) {
  GcVector<Value> kvs;
  kvs.reserve(values.size() * 2);
  for (Value v : values) {
    kvs.push_back(v);
    kvs.push_back(v);
  }
  return new SortedSet(NewSortedMap(cmp, Args(kvs.data(), kvs.size())), Value());
}

ValueType* SortedSet::Type() { return SortedSetType; }

ValueArray SortedSet::elements(bool descending) const {
  ValueArray es = impl->entries(descending);
  for (int64_t i = 0; i < es.size; i++) es.data[i] = es.data[i].as<MapEntry>()->key;
  return es;
}

Object* SortedSet::Seq() { return impl->count == 0 ? EmptyList : seqOver<SortedSetSeq>(elements()); }
Object* SortedSet::RSeq() { return impl->count == 0 ? EmptyList : seqOver<SortedSetSeq>(elements(true)); }

Value SortedSet::First() {
  Object* s = Seq();
  return s == EmptyList ? NIL : s->First();
}
Object* SortedSet::More() {
  Object* s = Seq();
  return s == EmptyList ? EmptyList : s->More();
}
Object* SortedSet::Next() {
  Object* s = Seq();
  return s == EmptyList ? nullptr : s->Next();
}
Object* SortedSet::Cons(Value v) { return NewCons(v, Seq()); }

HostValue SortedSet::Unbox() {
  ValueArray es = elements();
  return HostValue::ofValues(es.data, static_cast<size_t>(es.size));
}

Value SortedSet::Conj(Value v) {
  SortedMap* m = impl->assocImpl(v, v);
  if (m->count == impl->count) return this;
  return new SortedSet(m, meta);
}

Value SortedSet::Disj(Value v) {
  SortedMap* m = impl->dissoc(v);
  if (m->count == impl->count) return this;
  return new SortedSet(m, meta);
}

// The comparator stays: an emptied set keeps ordering later elements its way.
Value SortedSet::Empty() {
  if (impl->cmp.isDefault()) return EmptySortedSet;
  return new SortedSet(emptySortedMap(impl->cmp), Value());
}

Value SortedSet::WithMeta(Value m) { return new SortedSet(impl, m); }

uint32_t SortedSet::Hash() {
  if (hasHash_.load(std::memory_order_acquire)) return hash_.load(std::memory_order_relaxed);
  uint32_t h = hashUnordered([&](auto&& f) { impl->forEachEntry([&](Value k, Value) { f(k); }); });
  hash_.store(h, std::memory_order_relaxed);
  hasHash_.store(true, std::memory_order_release);
  return h;
}

void SortedSet::Print(std::string& out) {
  ItemPrinter p(out, "#{", " ");
  impl->forEachEntry([&](Value k, Value) { p.element(k); });
  p.close();
}

Result SortedSet::Invoke(Args args) {
  if (args.size() != 1) return Errorf("wrong number of arguments %d", args.size());
  return ValueAt(args[0]);
}

}  // namespace qk::vm
