/*
 * Builds and reads sorted sets through a SortedMap that holds each element as both key and value,
 * so the map settles ordering and duplicates.
 */
#include "vm/data/coll/sorted_set.h"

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
  // entries returns a fresh array, so each MapEntry in it can be replaced in place by its key.
  for (int64_t i = 0; i < es.size; i++) es.data[i] = es.data[i].as<MapEntry>()->key;
  return es;
}

Object* SortedSet::Seq() { return impl->count == 0 ? EmptyList : seqOver<SortedSetSeq>(elements()); }
Object* SortedSet::RSeq() { return impl->count == 0 ? EmptyList : seqOver<SortedSetSeq>(elements(true)); }

// The comparator stays: an emptied set keeps ordering later elements its way.
Value SortedSet::Empty() {
  if (impl->cmp.isDefault()) return EmptySortedSet;
  return new SortedSet(emptySortedMap(impl->cmp), Value());
}

}  // namespace qk::vm
