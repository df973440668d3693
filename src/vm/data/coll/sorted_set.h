// SortedSet: the persistent set whose elements stay in a comparator's order,
// a SortedMap from each element to itself. Unlike the sorted map it is itself
// a sequence, and it keeps its metadata across updates.
#pragma once

#include "vm/data/coll/set_base.h"
#include "vm/data/coll/sorted_map.h"

namespace qk::vm {

class SortedSet final : public SetOverMap<SortedSet, SortedMap> {
 public:
  static constexpr Kind kKind = Kind::SortedSet;
  constexpr SortedSet() : SetOverMap(kKind, &theEmptySortedMap, Value()) {}
  SortedSet(SortedMap* impl, Value meta) : SetOverMap(kKind, impl, meta) {}

  ValueType* Type() override;  // SortedSetType
  Object* Seq() override;
  Value Empty() override;

  // The elements in descending order; EmptyList when empty.
  Object* RSeq();
  // The elements, ascending (or descending).
  ValueArray elements(bool descending = false) const;

  // An equal element already present stays (the map keeps its first key).
  static SortedMap* withElement(SortedMap* m, Value v) { return unlessSameCount(m, m->assocImpl(v, v)); }
  static SortedMap* withoutElement(SortedMap* m, Value v) { return unlessSameCount(m, m->dissoc(v)); }

 private:
  static SortedMap* unlessSameCount(SortedMap* before, SortedMap* after) {
    return after->count == before->count ? before : after;
  }
};

extern constinit SortedSet theEmptySortedSet;
inline SortedSet* const EmptySortedSet = &theEmptySortedSet;

// A set of the values in the comparator's order (a default comparator:
// DefaultCompare); an element equal to an earlier one leaves the earlier
// object.
SortedSet* NewSortedSet(Comparator cmp, Args values);

}  // namespace qk::vm
