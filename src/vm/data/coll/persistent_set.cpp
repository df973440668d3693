/*
 * Builds a set by entering each value in a map as both key and value, so equal values collapse
 * into one entry, and reads it back by copying the trie's keys into an array that the sequence
 * walks.
 */
#include "vm/data/coll/persistent_set.h"

#include "vm/data/types.h"

namespace qk::vm {

constinit PersistentSet theEmptyPersistentSet;

PersistentSet* NewPersistentSet(Args values) {
  if (values.empty()) return EmptyPersistentSet;
  // When the bulk path gives null, the one-by-one builder below takes over.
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

Object* PersistentSet::Seq() {
  if (impl->count == 0) return EmptyList;
  return seqOver<SetSeq>(entries());
}

Value PersistentSet::Empty() {
  // Only an empty set without metadata can be the shared one.
  if (meta.isAbsent()) return EmptyPersistentSet;
  return new PersistentSet(EmptyPersistentMap, meta);
}

}  // namespace qk::vm
