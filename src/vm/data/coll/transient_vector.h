// TransientVector: the mutable, single-owner builder of vectors. Updates
// change it in place and hand back the same object; Persistent ends it and
// gives an ordinary vector, after which every update fails.
//
// Elements live in full 32-slot leaves plus a tail, the shapes a trie vector
// is made of, so Persistent of a large transient builds only the inner nodes
// and shares everything else; the transient then reads the frozen state the
// result shares.
#pragma once

#include <atomic>

#include "vm/data/coll/persistent_vector.h"
#include "vm/data/value.h"

namespace qk::vm {

class TransientVector final : public Object {
 public:
  static constexpr Kind kKind = Kind::TransientVector;
  static constexpr uint32_t kCaps = CAP_COUNTED | CAP_LOOKUP | CAP_KEYED | CAP_FN;
  TransientVector() : Object(kKind, kCaps) {}

  // The updates give this transient, or NIL and an error (changing nothing).
  // (Conj and Assoc would clash with the persistent operations of Object.)
  Result TransientConj(Value v);
  Result TransientAssoc(Value k, Value v);
  Result Pop();
  // An ArrayVector for 32 elements or fewer, else a PersistentVector.
  Result Persistent();

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
  int64_t RawCount() override { return count(); }
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override {
    return k.isInt() && k.asInt() >= 0 && k.asInt() < count() ? slot(k.asInt()) : dflt;
  }
  bool Contains(Value k) override { return k.isInt() && k.asInt() >= 0 && k.asInt() < count(); }
  int Arity() override { return 1; }
  Result Invoke(Args args) override;

 private:
  void append(Value v);
  friend TransientVector* NewTransientVector(Args values);
  int64_t count() const { return static_cast<int64_t>(leaves_.size()) * kVecNodeCap + tailLen_; }
  // The block holding element i (0 <= i < count()), and its slot.
  VBuf*& blockFor(int64_t i) {
    int64_t inLeaves = static_cast<int64_t>(leaves_.size()) * kVecNodeCap;
    return i < inLeaves ? leaves_[static_cast<size_t>(i >> kVecShift)] : tail_;
  }
  Value& slot(int64_t i) {
    int64_t inLeaves = static_cast<int64_t>(leaves_.size()) * kVecNodeCap;
    return blockFor(i)->vals()[i < inLeaves ? i & kVecNodeMask : i - inLeaves];
  }
  // Stores v as element i: a pointer-free block that cannot take v is
  // replaced by a scanned copy first.
  void store(int64_t i, Value v);
  Error* ensureEditable();

  std::atomic<bool> edit_{true};
  GcVector<VBuf*> leaves_;  // full, owned by this transient until Persistent
  VBuf* tail_ = nullptr;    // 32 slots once anything was added
  // Blocks start pointer-free (see VBuf) and are copied into scanned ones
  // when an object arrives.
  uint32_t tailLen_ = 0;
};

// A transient holding a copy of the values.
TransientVector* NewTransientVector(Args values);

}  // namespace qk::vm
