// PersistentSet: the language's hash set, a thin layer over an unordered
// PersistentMap whose keys are the elements. A set is itself a sequence of its
// elements, in trie order.
#pragma once

#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/set_base.h"

namespace qk::vm {

class PersistentSet final : public SetOverMap<PersistentSet, PersistentMap> {
 public:
  static constexpr Kind kKind = Kind::PersistentSet;
  constexpr PersistentSet() : SetOverMap(kKind, &theEmptyPersistentMap, Value()) {}
  PersistentSet(PersistentMap* impl, Value meta) : SetOverMap(kKind, impl, meta) {}

  ValueType* Type() override;  // SetType
  Object* Seq() override;
  Value Empty() override;

  // The elements in trie order.
  ValueArray entries();
  ValueArray elements() { return entries(); }

  static PersistentMap* withElement(PersistentMap* m, Value v) { return m->assoc(v, v); }
  static PersistentMap* withoutElement(PersistentMap* m, Value v) { return m->dissoc(v); }
};

extern constinit PersistentSet theEmptyPersistentSet;
inline PersistentSet* const EmptyPersistentSet = &theEmptyPersistentSet;

// A set of the values (no values: EmptyPersistentSet).
PersistentSet* NewPersistentSet(Args values);
// The constructor behind hash-set.
Value NewSet(Args values);

}  // namespace qk::vm
