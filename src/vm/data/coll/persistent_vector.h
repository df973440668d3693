// PersistentVector: the large vector. A 32-way trie of full 32-element leaves
// holding elements 0 .. tailOff-1 in index order, plus a tail of the last 0 to
// 32 elements. Updates copy only the path from the root to the changed leaf.
//
// The tail buffer may have spare capacity. `used` counts the slots claimed in
// it: a version whose tail ends exactly at `used` appends by claiming the
// next slot with a compare-and-swap, so a chain of conj on the newest version
// copies nothing. Older versions read only the slots below their own length,
// which never change once claimed; a version that loses the race copies.
#pragma once

#include <atomic>
#include <cstdint>

#include "vm/data/value.h"

namespace qk::vm {

constexpr unsigned kVecShift = 5;
constexpr int64_t kVecNodeCap = 32;
constexpr int64_t kVecNodeMask = 31;

// A block of element slots: a trie leaf (32 slots, all used) or a tail.
//
// A pointer-free block is one the collector never scans: every slot it holds
// points into no collector memory (numbers, characters, nil, booleans), so a
// vector of numbers costs a collection nothing to mark but its blocks. Such a
// block only ever receives values of that sort; a value that does point
// there goes into a scanned copy instead.
struct VBuf {
  std::atomic<uint32_t> used;
  uint16_t cap;
  bool pointerFree;
  Value* vals() { return reinterpret_cast<Value*>(this + 1); }
  const Value* vals() const { return reinterpret_cast<const Value*>(this + 1); }
  // Whether v may be stored in this block.
  bool accepts(Value v) const;
  // A zero-filled buffer of cap slots, `used` of which count as claimed.
  static VBuf* Make(uint32_t cap, uint32_t used, bool pointerFree = false);
  // A buffer of cap slots holding a copy of the first n values (n <= cap),
  // pointer-free when they all are and `scan` is not set.
  static VBuf* Copy(const Value* src, uint32_t n, uint32_t cap, bool scan = false);
};
static_assert(sizeof(VBuf) == 8);

// An inner trie node: len children, all inner nodes one level down, or all
// leaves (VBuf) at the lowest inner level.
struct VNode {
  uint32_t len;
  uint32_t pad_ = 0;
  void** kids() { return reinterpret_cast<void**>(this + 1); }
  void* const* kids() const { return reinterpret_cast<void* const*>(this + 1); }
  static VNode* Make(uint32_t len);
};

class PersistentVector final : public Object {
 public:
  static constexpr Kind kKind = Kind::PersistentVector;
  static constexpr uint32_t kCaps = CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_ASSOCIATIVE | CAP_LOOKUP |
                                    CAP_KEYED | CAP_IMETA | CAP_FN | CAP_HASHABLE | CAP_EQUALS;
  PersistentVector(int64_t count, unsigned shift, VNode* root, VBuf* tail, int64_t tailOff, Value meta)
      : Object(kKind, kCaps), count(count), tailOff(tailOff), root(root), tail(tail), shift(shift), meta(meta) {}

  // The slots holding element i (0 <= i < count), indexed by i & 31.
  const Value* chunkFor(int64_t i) const {
    if (i >= tailOff) return tail->vals();
    const VNode* n = root;
    for (unsigned level = shift; level > kVecShift; level -= kVecShift)
      n = static_cast<const VNode*>(n->kids()[(i >> level) & kVecNodeMask]);
    return static_cast<const VBuf*>(n->kids()[(i >> kVecShift) & kVecNodeMask])->vals();
  }
  // Element i, 0 <= i < count (unchecked).
  Value nth(int64_t i) const { return chunkFor(i)[i & kVecNodeMask]; }
  int64_t tailLen() const { return count - tailOff; }

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
  uint32_t Hash() override;
  bool Equals(Value other) override;
  Object* Seq() override;
  Value Conj(Value v) override;
  int64_t RawCount() override { return count; }
  Value Empty() override;
  Value Assoc(Value k, Value v) override;
  Value Dissoc(Value) override { return NIL; }
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override {
    if (!k.isInt() || k.asInt() < 0 || k.asInt() >= count) return dflt;
    return nth(k.asInt());
  }
  bool Contains(Value k) override { return k.isInt() && k.asInt() >= 0 && k.asInt() < count; }
  Value Meta() override { return meta.isAbsent() ? NIL : meta; }
  Value WithMeta(Value m) override;
  int Arity() override { return 1; }
  Result Invoke(Args args) override;

  const int64_t count;
  const int64_t tailOff;  // a multiple of 32
  VNode* const root;      // never null; the shared empty node when all is in the tail
  VBuf* const tail;       // null only when the tail is empty
  const unsigned shift;   // 5 for a root whose children are leaves
  const Value meta;       // absent: none
};

// A vector of the values in order (copied).
PersistentVector* NewPersistentVector(Args values);
// The empty trie vector with this metadata (absent for none).
PersistentVector* EmptyPersistentVector(Value meta = Value());
// A trie vector over full leaves already made (each used by no one else),
// followed by the given tail slots (copied unless adopt is set, when the
// buffer itself becomes the tail).
PersistentVector* PersistentVectorFromLeaves(VBuf* const* leaves, size_t nLeaves, VBuf* tail, uint32_t tailLen,
                                             bool adopt, Value meta);

// A sequence over a trie vector from position i; it keeps the slots of the
// current leaf, so stepping within a leaf walks no trie.
class PersistentVectorSeq final : public Object {
 public:
  static constexpr Kind kKind = Kind::PersistentVectorSeq;
  static constexpr uint32_t kCaps = CAP_SEQ | CAP_COLLECTION | CAP_COUNTED | CAP_LOOKUP;
  PersistentVectorSeq(PersistentVector* vec, int64_t i, const Value* chunk)
      : Object(kKind, kCaps), vec(vec), i(i), chunk(chunk) {}

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
  Object* Cons(Value v) override;
  Value First() override { return chunk[i & kVecNodeMask]; }
  Object* More() override;
  Object* Next() override;
  Value Conj(Value v) override { return Cons(v); }
  int64_t RawCount() override { return vec->count - i; }
  Value Empty() override;
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override;

  PersistentVector* const vec;
  const int64_t i;
  const Value* const chunk;
};

// Sets the Box functions of PersistentVectorType (start-up).
void installPersistentVectorType();

}  // namespace qk::vm
