/*
 * Builds a vector in place as full leaves followed by one tail block. Updates first pass
 * ensureEditable, then write through append or store, and a full tail moves into the leaves only
 * when the next element needs room. Persistent clears the edit flag before it hands the blocks
 * over, so no later update can change what the result shares.
 */
#include "vm/data/coll/transient_vector.h"

#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/pointer_free.h"
#include "base/fmt.h"
#include "vm/data/host_value.h"
#include "vm/data/types.h"

namespace qk::vm {

TransientVector* NewTransientVector(Args values) {
  auto* t = new TransientVector();
  size_t full = values.size() / kVecNodeCap;
  t->leaves_.reserve(full);
  // Whole leaves are copied in one go: 70 values give two leaves, and the last 6 are appended to
  // the tail.
  for (size_t i = 0; i < full; i++) t->leaves_.push_back(VBuf::Copy(values.data() + i * kVecNodeCap, kVecNodeCap, kVecNodeCap));
  for (size_t i = full * kVecNodeCap; i < values.size(); i++) t->append(values[i]);
  return t;
}

Error* TransientVector::ensureEditable() {
  if (!edit_.load(std::memory_order_acquire)) return Errorf("transient used after persistent! call");
  return nullptr;
}

void TransientVector::append(Value v) {
  if (tail_ && tailLen_ == kVecNodeCap) {
    leaves_.push_back(tail_);
    tail_ = nullptr;
    tailLen_ = 0;
  }
  if (!tail_) tail_ = VBuf::Make(kVecNodeCap, 0, !isCollectorObject(v));
  // count() is still the old count here, so it names the first free slot of the tail; tailLen_
  // must grow only after the store.
  store(count(), v);
  tailLen_++;
}

void TransientVector::store(int64_t i, Value v) {
  VBuf*& b = blockFor(i);
  // b refers to the leaf or tail pointer itself, so the copy takes the old block's place.
  if (!b->accepts(v)) b = VBuf::Copy(b->vals(), b == tail_ ? tailLen_ : kVecNodeCap, kVecNodeCap, true);
  slot(i) = v;
}

Result TransientVector::TransientConj(Value v) {
  if (Error* e = ensureEditable()) return e;
  append(v);
  return this;
}

Result TransientVector::TransientAssoc(Value k, Value v) {
  if (Error* e = ensureEditable()) return e;
  if (!k.isInt()) return Errorf("transient vector assoc! expects Int key");
  int64_t i = k.asInt();
  if (i == count()) {
    append(v);
  } else if (i >= 0 && i < count()) {
    store(i, v);
  } else {
    return Errorf("index out of bounds: %d", i);
  }
  return this;
}

Result TransientVector::Pop() {
  if (Error* e = ensureEditable()) return e;
  if (count() == 0) return Errorf("can't pop empty transient vector");
  // With 64 elements in two leaves, the second leaf becomes a tail of 32, then its last slot is
  // cleared and 63 remain.
  if (tailLen_ == 0) {
    // The last leaf is this transient's own: it becomes the tail again.
    tail_ = leaves_.back();
    leaves_.pop_back();
    tailLen_ = kVecNodeCap;
  }
  tail_->vals()[--tailLen_] = Value();  // let the collector have it
  return this;
}

Result TransientVector::Persistent() {
  if (Error* e = ensureEditable()) return e;
  edit_.store(false, std::memory_order_release);
  int64_t n = count();
  if (n <= arrayVectorPromotionThreshold) {
    // At least one slot is requested, so an empty vector does not ask for zero bytes.
    auto* arr = static_cast<Value*>(gcAlloc(sizeof(Value) * static_cast<size_t>(n ? n : 1)));
    for (int64_t i = 0; i < n; i++) arr[i] = slot(i);
    return ArrayVectorOver(arr, n);
  }
  // A full tail goes into the trie, as the bulk builder places it.
  if (tailLen_ == kVecNodeCap) {
    leaves_.push_back(tail_);
    tail_ = nullptr;
    tailLen_ = 0;
  }
  return PersistentVectorFromLeaves(leaves_.data(), leaves_.size(), tail_, tailLen_, true, Value());
}

ValueType* TransientVector::Type() { return TransientVectorType; }

void TransientVector::Print(std::string& out) { out += Sprintf("<transient-vector count=%d>", count()); }

HostValue TransientVector::Unbox() { return HostValue::ofObject(this); }

Result TransientVector::Invoke(Args args) {
  if (args.size() != 1) return Errorf("transient vector invoke expects 1 arg");
  Value k = args[0];
  if (!k.isInt()) return Errorf("transient vector key must be Int");
  if (k.asInt() < 0 || k.asInt() >= count()) return Errorf("index out of bounds: %d", k.asInt());
  return slot(k.asInt());
}

}  // namespace qk::vm
