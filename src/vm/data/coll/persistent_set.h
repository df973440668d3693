// PersistentSet: the language's hash set, a thin layer over an unordered
// PersistentMap whose keys are the elements. A set is itself a sequence of its
// elements, in trie order.
#pragma once

#include <atomic>

#include "vm/data/coll/persistent_map.h"

namespace qk::vm {

class PersistentSet final : public Object {
 public:
  static constexpr Kind kKind = Kind::PersistentSet;
  static constexpr uint32_t kCaps = CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_LOOKUP | CAP_KEYED |
                                    CAP_IMETA | CAP_FN | CAP_HASHABLE;
  constexpr PersistentSet() : Object(kKind, kCaps), impl(&theEmptyPersistentMap) {}
  PersistentSet(PersistentMap* impl, Value meta) : Object(kKind, kCaps), impl(impl), meta(meta) {}

  ValueType* Type() override;  // SetType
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
  // The elements in trie order.
  ValueArray entries();

  PersistentMap* const impl;
  const Value meta;  // absent: none

 private:
  std::atomic<uint32_t> hash_{0};
  std::atomic<bool> hasHash_{false};
};

extern constinit PersistentSet theEmptyPersistentSet;
inline PersistentSet* const EmptyPersistentSet = &theEmptyPersistentSet;

// A set of the values (no values: EmptyPersistentSet).
PersistentSet* NewPersistentSet(Args values);
// The constructor behind hash-set.
Value NewSet(Args values);

// The set hash: mixFinish of the wrapping sum of the element hashes.
template <class F>
uint32_t hashUnordered(F&& forEachElement) {
  uint32_t h = 0;
  forEachElement([&](Value e) { h += hashValue(e); });
  return mixFinish(h);
}

}  // namespace qk::vm
