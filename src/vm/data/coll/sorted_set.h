// SortedSet: the persistent set whose elements stay in a comparator's order,
// a SortedMap from each element to itself. Unlike the sorted map it is itself
// a sequence, and it keeps its metadata across updates.
#pragma once

#include <atomic>

#include "vm/data/coll/sorted_map.h"

namespace qk::vm {

class SortedSet final : public Object {
 public:
  static constexpr Kind kKind = Kind::SortedSet;
  static constexpr uint32_t kCaps = CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_LOOKUP | CAP_KEYED |
                                    CAP_IMETA | CAP_FN | CAP_HASHABLE;
  constexpr SortedSet() : Object(kKind, kCaps), impl(&theEmptySortedMap) {}
  SortedSet(SortedMap* impl, Value meta) : Object(kKind, kCaps), impl(impl), meta(meta) {}

  ValueType* Type() override;  // SortedSetType
  void Print(std::string& out) override;
  HostValue Unbox() override;
  uint32_t Hash() override;
  Object* Cons(Value v) override;
  Value First() override;
  Object* More() override;
  Object* Next() override;
  Object* Seq() override;
  Value Conj(Value v) override;
  int64_t RawCount() override { return impl->count; }
  Value Empty() override;
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override { return Contains(k) ? k : dflt; }
  bool Contains(Value k) override { return impl->Contains(k); }
  Value Meta() override { return meta.isAbsent() ? NIL : meta; }
  Value WithMeta(Value m) override;
  int Arity() override { return 1; }
  Result Invoke(Args args) override;

  Value Disj(Value v);
  // The elements in descending order; EmptyList when empty.
  Object* RSeq();
  // The elements, ascending (or descending).
  ValueArray elements(bool descending = false) const;

  SortedMap* const impl;
  const Value meta;  // absent: none

 private:
  std::atomic<uint32_t> hash_{0};
  std::atomic<bool> hasHash_{false};
};

extern constinit SortedSet theEmptySortedSet;
inline SortedSet* const EmptySortedSet = &theEmptySortedSet;

// A set of the values in the comparator's order (a default comparator:
// DefaultCompare); an element equal to an earlier one leaves the earlier
// object.
SortedSet* NewSortedSet(Comparator cmp, Args values);

}  // namespace qk::vm
