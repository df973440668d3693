#include "vm/data/coll/persistent_set.h"

#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/types.h"

namespace qk::vm {

constinit PersistentSet theEmptyPersistentSet;

PersistentSet* NewPersistentSet(Args values) {
  if (values.empty()) return EmptyPersistentSet;
  if (values.size() >= 64)
    if (PersistentMap* m = BuildPlainMap(values, false)) return new PersistentSet(m, Value());
  MapBuilder b;
  for (Value v : values) b.assoc(v, v);
  return new PersistentSet(b.finish(), Value());
}

Value NewSet(Args values) { return NewPersistentSet(values); }

ValueType* PersistentSet::Type() { return SetType; }

ValueArray PersistentSet::entries() {
  if (!impl->root) return newValueArray(0);
  ValueArray out = newValueArray(impl->count);
  int64_t i = 0;
  impl->root->forEach([&](Value k, Value) { out.data[i++] = k; });
  out.size = i;
  return out;
}

HostValue PersistentSet::Unbox() {
  ValueArray a = entries();
  return HostValue::ofValues(a.data, static_cast<size_t>(a.size));
}

Object* PersistentSet::Seq() {
  if (impl->count == 0) return EmptyList;
  return seqOver<SetSeq>(entries());
}

Value PersistentSet::First() {
  Object* s = Seq();
  return s == EmptyList ? NIL : s->First();
}
Object* PersistentSet::More() {
  Object* s = Seq();
  return s == EmptyList ? EmptyList : s->More();
}
Object* PersistentSet::Next() {
  Object* s = Seq();
  return s == EmptyList ? nullptr : s->Next();
}
Object* PersistentSet::Cons(Value v) { return NewCons(v, Seq()); }

Value PersistentSet::Conj(Value v) {
  PersistentMap* m = impl->assoc(v, v);
  if (m == impl) return this;
  return new PersistentSet(m, meta);
}

Value PersistentSet::Disj(Value v) {
  PersistentMap* m = impl->dissoc(v);
  if (m == impl) return this;
  return new PersistentSet(m, meta);
}

Value PersistentSet::Empty() {
  if (meta.isAbsent()) return EmptyPersistentSet;
  return new PersistentSet(EmptyPersistentMap, meta);
}

Value PersistentSet::WithMeta(Value m) { return new PersistentSet(impl, m); }

uint32_t PersistentSet::Hash() {
  if (hasHash_.load(std::memory_order_acquire)) return hash_.load(std::memory_order_relaxed);
  uint32_t h = hashUnordered([&](auto&& f) {
    if (impl->root) impl->root->forEach([&](Value k, Value) { f(k); });
  });
  hash_.store(h, std::memory_order_relaxed);
  hasHash_.store(true, std::memory_order_release);
  return h;
}

void PersistentSet::Print(std::string& out) {
  ItemPrinter p(out, "#{", " ");
  if (impl->root) impl->root->forEach([&](Value k, Value) { p.element(k); });
  p.close();
}

Result PersistentSet::Invoke(Args args) {
  if (args.size() != 1) return Errorf("wrong number of arguments %d", args.size());
  return ValueAt(args[0]);
}

}  // namespace qk::vm
