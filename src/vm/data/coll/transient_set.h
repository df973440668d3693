// TransientSet: the mutable, single-owner builder of hash sets, a transient
// map whose keys are the elements (each mapped to true).
#pragma once

#include <atomic>

#include "vm/data/coll/persistent_set.h"
#include "vm/data/coll/transient_map.h"

namespace qk::vm {

class TransientSet final : public Object {
 public:
  static constexpr Kind kKind = Kind::TransientSet;
  static constexpr uint32_t kCaps = CAP_COUNTED | CAP_LOOKUP | CAP_KEYED | CAP_FN;
  explicit TransientSet(TransientMap* tm) : Object(kKind, kCaps), tm(tm) {}

  // The updates give this transient, or NIL and an error (changing nothing).
  Result TransientConj(Value v);
  Result Disj(Value v);
  // A new PersistentSet over a new unordered map with this root and count.
  Result Persistent();

  ValueType* Type() override;  // TransientSetType
  void Print(std::string& out) override;
  HostValue Unbox() override { return HostValue::ofObject(this); }
  int64_t RawCount() override { return tm->RawCount(); }
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override { return tm->Contains(k) ? k : dflt; }
  bool Contains(Value k) override { return tm->Contains(k); }
  int Arity() override { return 1; }
  Result Invoke(Args args) override;

  TransientMap* const tm;

 private:
  Error* ensureEditable() const;

  std::atomic<bool> edit_{true};
};

// The value every element added through a transient set maps to.
inline const Value transientSetSentinel = TRUE_VALUE;

TransientSet* NewTransientSet(PersistentSet* s);

}  // namespace qk::vm
