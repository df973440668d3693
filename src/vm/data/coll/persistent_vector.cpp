/*
 * Keeps elements in 32-slot leaves under a trie, with the last ones in a separate tail, and makes
 * each changed version share the untouched nodes of the old one. Conj writes to the tail; once
 * that holds 32 elements, pushTail hangs it in the trie and a new tail starts. Bulk construction
 * instead cuts the values into leaves and has buildTrie stack parents over them. Hashing and
 * stepping a sequence fetch a whole block through chunkFor, so they descend the trie at most once
 * per 32 elements.
 */
#include "vm/data/coll/persistent_vector.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "vm/data/coll/array_vector.h"
#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/host_value.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/pointer_free.h"
#include "vm/data/types.h"

namespace qk::vm {

namespace {

// The shared root of vectors without leaves. Its len of 0 makes pushTail put the first leaf in
// slot 0 of a copy, so this node itself stays unchanged.
constinit VNode theEmptyNode{0};

// The least room a small vector's tail gets when it must be copied to grow.
constexpr uint32_t kMinTailCap = 8;

void copySlots(Value* dst, const Value* src, size_t n) {
  // memcpy must not be given a null pointer even for zero bytes, hence the test.
  if (n) std::memcpy(static_cast<void*>(dst), src, sizeof(Value) * n);
}

// A len one above n->len leaves room for a new child, which the caller must fill in.
VNode* copyNode(const VNode* n, uint32_t len) {
  VNode* c = VNode::Make(len);
  std::memcpy(c->kids(), n->kids(), sizeof(void*) * std::min(len, n->len));
  return c;
}

// Wraps leaf in single-child nodes: newPath(10, leaf) gives a node holding a node holding the
// leaf. At level 0 the leaf is passed off as a node; children are untyped pointers, and only the
// level tells which kind one is.
VNode* newPath(unsigned level, VBuf* leaf) {
  if (level == 0) return reinterpret_cast<VNode*>(leaf);
  VNode* n = VNode::Make(1);
  n->kids()[0] = newPath(level - kVecShift, leaf);
  return n;
}

// Copies the right edge of the trie and hangs leaf at its end. The caller must have checked that
// the root has room. tailOff is the index of the leaf's first element, so its bits pick the child:
// 1056 at level 10 gives child 1, where the leaf lands in slot 1.
VNode* pushTail(unsigned level, const VNode* parent, int64_t tailOff, VBuf* leaf) {
  uint32_t len = parent->len;
  if (level == kVecShift) {
    VNode* n = copyNode(parent, len + 1);
    n->kids()[len] = leaf;
    return n;
  }
  uint32_t j = static_cast<uint32_t>((tailOff >> level) & kVecNodeMask);
  if (j < len) {
    VNode* n = copyNode(parent, len);
    n->kids()[j] = pushTail(level - kVecShift, static_cast<const VNode*>(parent->kids()[j]), tailOff, leaf);
    return n;
  }
  // Here j equals len: the subtrees so far are full, so a new one starts to their right. With
  // tailOff 2048 at level 10, j is 2.
  VNode* n = copyNode(parent, len + 1);
  n->kids()[len] = newPath(level - kVecShift, leaf);
  return n;
}

// Copies the nodes on the way to element k, which must lie below tailOff, and shares all their
// siblings. For k = 1100 and level 10 the path is child 1, then leaf 2, then slot 12.
VNode* doAssoc(const VNode* node, unsigned level, int64_t k, Value v) {
  VNode* n = copyNode(node, node->len);
  uint32_t j = static_cast<uint32_t>((k >> level) & kVecNodeMask);
  if (level > kVecShift) {
    n->kids()[j] = doAssoc(static_cast<const VNode*>(node->kids()[j]), level - kVecShift, k, v);
  } else {
    auto* old = static_cast<const VBuf*>(node->kids()[j]);
    VBuf* leaf = VBuf::Copy(old->vals(), kVecNodeCap, kVecNodeCap, !old->accepts(v));
    leaf->vals()[k & kVecNodeMask] = v;
    n->kids()[j] = leaf;
  }
  return n;
}

// Groups full leaves, in order, into parents of 32 until at most 32 nodes are
// left, which the root holds. Gives the root and its level.
VNode* buildTrie(VBuf* const* leaves, size_t nLeaves, unsigned& shift) {
  void* const* level = reinterpret_cast<void* const*>(leaves);
  size_t n = nLeaves;
  GcVector<void*> up;
  shift = kVecShift;
  // With 1100 leaves the first round makes 35 parents and the second 2, so the root gets 2
  // children and shift ends at 15.
  while (n > static_cast<size_t>(kVecNodeCap)) {
    GcVector<void*> parents;
    parents.reserve((n + kVecNodeCap - 1) / kVecNodeCap);
    for (size_t i = 0; i < n; i += kVecNodeCap) {
      uint32_t len = static_cast<uint32_t>(std::min<size_t>(kVecNodeCap, n - i));
      VNode* node = VNode::Make(len);
      std::memcpy(node->kids(), level + i, sizeof(void*) * len);
      parents.push_back(node);
    }
    // The new parents must move into up before level points at them, since parents is destroyed at
    // the end of the round.
    up.swap(parents);
    level = up.data();
    n = up.size();
    shift += kVecShift;
  }
  VNode* root = VNode::Make(static_cast<uint32_t>(n));
  std::memcpy(root->kids(), level, sizeof(void*) * n);
  return root;
}

VBuf* copyTail(const Value* src, uint32_t n, uint32_t cap) {
  // An empty tail is null, which Conj reads as a capacity of 0.
  if (n == 0) return nullptr;
  return VBuf::Copy(src, n, cap);
}

}  // namespace

// The collector would miss a pointer stored in an unscanned block and could free the object while
// the vector still uses it.
bool VBuf::accepts(Value v) const { return !pointerFree || !isCollectorObject(v); }

// Counts the first `used` slots as claimed without filling them; the caller must store their
// values before sharing the buffer.
VBuf* VBuf::Make(uint32_t cap, uint32_t used, bool pointerFree) {
  size_t bytes = sizeof(VBuf) + sizeof(Value) * cap;
  void* p;
  if (pointerFree) {
    p = gcAllocAtomic(bytes);
    std::memset(p, 0, bytes);  // every slot absent, as in a scanned block
  } else {
    p = gcAlloc(bytes);  // zero-filled
  }
  auto* b = static_cast<VBuf*>(p);
  new (&b->used) std::atomic<uint32_t>(used);
  b->cap = static_cast<uint16_t>(cap);
  b->pointerFree = pointerFree;
  return b;
}

VBuf* VBuf::Copy(const Value* src, uint32_t n, uint32_t cap, bool scan) {
  VBuf* b = Make(cap, n, !scan && qk::vm::pointerFree(src, n));
  copySlots(b->vals(), src, n);
  return b;
}

VNode* VNode::Make(uint32_t len) {
  auto* n = new (gcAlloc(sizeof(VNode) + sizeof(void*) * (len ? len : 1))) VNode;
  n->len = len;
  return n;
}

PersistentVector* EmptyPersistentVector(Value meta) {
  return new PersistentVector(0, kVecShift, &theEmptyNode, nullptr, 0, meta);
}

PersistentVector* NewPersistentVector(Args values) {
  size_t n = values.size();
  if (n == 0) return EmptyPersistentVector();
  // 70 values give two leaves, m = 64 and a tail of 6; 64 values give no tail. The tail has no
  // spare slots, so the first Conj copies it.
  size_t t = n % kVecNodeCap;
  size_t m = n - t;
  GcVector<VBuf*> leaves;
  leaves.reserve(m / kVecNodeCap);
  for (size_t i = 0; i < m; i += kVecNodeCap) leaves.push_back(VBuf::Copy(values.data() + i, kVecNodeCap, kVecNodeCap));
  VBuf* tail = copyTail(values.data() + m, static_cast<uint32_t>(t), static_cast<uint32_t>(t));
  if (m == 0) return new PersistentVector(static_cast<int64_t>(n), kVecShift, &theEmptyNode, tail, 0, Value());
  unsigned shift;
  VNode* root = buildTrie(leaves.data(), leaves.size(), shift);
  return new PersistentVector(static_cast<int64_t>(n), shift, root, tail, static_cast<int64_t>(m), Value());
}

PersistentVector* PersistentVectorFromLeaves(VBuf* const* leaves, size_t nLeaves, VBuf* tail, uint32_t tailLen,
                                             bool adopt, Value meta) {
  VBuf* t;
  if (tailLen == 0) {
    t = nullptr;
  } else if (adopt) {
    t = tail;
    // Conj claims a slot only when `used` equals its own tail length, so the two must match here.
    // The store is relaxed, so no other thread may be using the buffer yet.
    t->used.store(tailLen, std::memory_order_relaxed);
  } else {
    t = copyTail(tail->vals(), tailLen, tailLen);
  }
  int64_t m = static_cast<int64_t>(nLeaves) * kVecNodeCap;
  if (nLeaves == 0) return new PersistentVector(tailLen, kVecShift, &theEmptyNode, t, 0, meta);
  unsigned shift;
  VNode* root = buildTrie(leaves, nLeaves, shift);
  return new PersistentVector(m + tailLen, shift, root, t, m, meta);
}

void installPersistentVectorType() {
  thePersistentVectorType.box = [](ValueType* self, const HostValue& h) -> Result {
    if (h.k != HostValue::K::Values) return refuseBox(self, h);
    return NewPersistentVector(Args(h.vals, h.n));
  };
}

// ---- PersistentVector ----

ValueType* PersistentVector::Type() { return PersistentVectorType; }

void PersistentVector::Print(std::string& out) {
  out += '[';
  for (int64_t i = 0; i < count; i++) {
    if (i) out += ' ';
    nth(i).Print(out);
  }
  out += ']';
}

HostValue PersistentVector::Unbox() {
  auto* arr = static_cast<Value*>(gcAlloc(sizeof(Value) * static_cast<size_t>(count ? count : 1)));
  // The last block is cut to what remains: 70 elements are copied as 32, 32 and 6.
  for (int64_t i = 0; i < count; i += kVecNodeCap)
    copySlots(arr + i, chunkFor(i), static_cast<size_t>(std::min(kVecNodeCap, count - i)));
  return HostValue::ofValues(arr, static_cast<size_t>(count));
}

uint32_t PersistentVector::Hash() {
  uint32_t h = 1;
  for (int64_t i = 0; i < count; i += kVecNodeCap) {
    const Value* c = chunkFor(i);
    int64_t end = std::min(kVecNodeCap, count - i);
    for (int64_t j = 0; j < end; j++) h = 31 * h + hashValue(c[j]);
  }
  return mixFinish(h);
}

bool PersistentVector::Equals(Value other) { return vectorEquals(this, other); }

Object* PersistentVector::Seq() {
  if (count == 0) return EmptyList;
  return new PersistentVectorSeq(this, 0, chunkFor(0));
}

Value PersistentVector::Conj(Value v) {
  int64_t tl = tailLen();
  if (tl < kVecNodeCap) {
    uint32_t len = static_cast<uint32_t>(tl);
    // Without leaves, a null tail leads to a first buffer of 8 slots, and a full 5-slot tail grows
    // to 10.
    uint32_t cap = tail ? tail->cap : 0;
    if (len < cap && tail->accepts(v)) {
      uint32_t expect = len;
      // If two vectors of length 5 share a tail, the first claim moves `used` from 5 to 6 and the
      // second fails. Writing the slot after the claim is enough, because only the vector returned
      // here is long enough to read it.
      if (tail->used.compare_exchange_strong(expect, len + 1, std::memory_order_acq_rel)) {
        tail->vals()[len] = v;
        return new PersistentVector(count + 1, shift, root, tail, tailOff, meta);
      }
    }
    // Full, another version already claimed the slot, or a pointer-free tail
    // that cannot take v: copy. A vector that already has leaves is large,
    // so its tail gets room for a whole leaf.
    uint32_t newCap = len < cap ? cap
                      : tailOff > 0 ? kVecNodeCap
                                    : std::min<uint32_t>(kVecNodeCap, std::max(kMinTailCap, cap * 2));
    bool pointerFree = (!tail || tail->pointerFree) && !isCollectorObject(v);
    VBuf* t = VBuf::Make(newCap, len + 1, pointerFree);
    if (len) copySlots(t->vals(), tail->vals(), len);
    t->vals()[len] = v;
    return new PersistentVector(count + 1, shift, root, t, tailOff, meta);
  }
  // The full tail (32 claimed slots, so nobody appends to it again) becomes
  // a leaf as it is.
  VNode* newRoot;
  unsigned newShift = shift;
  // tailOff >> 5 is the number of leaves in the trie, and a root at this shift has room for 1 <<
  // shift. At shift 5 and tailOff 1024 all 32 places are taken, so a new root gets the old one as
  // child 0 and a path to the new leaf as child 1. Testing for 62 first avoids a shift too wide
  // for 64 bits.
  if (shift >= 62 || (tailOff >> kVecShift) < (int64_t{1} << shift)) {
    newRoot = pushTail(shift, root, tailOff, tail);
  } else {
    newRoot = VNode::Make(2);
    newRoot->kids()[0] = root;
    newRoot->kids()[1] = newPath(shift, tail);
    newShift += kVecShift;
  }
  VBuf* t = VBuf::Make(kVecNodeCap, 1, !isCollectorObject(v));
  t->vals()[0] = v;
  // The trie now holds every earlier element, so the old count is the new tailOff.
  return new PersistentVector(count + 1, newShift, newRoot, t, count, meta);
}

Value PersistentVector::Empty() { return EmptyPersistentVector(meta); }

Value PersistentVector::Assoc(Value k, Value v) {
  // A key equal to count appends; one beyond it gives nil, where Invoke returns an error.
  if (!k.isInt() || k.asInt() < 0 || k.asInt() > count) return NIL;
  int64_t i = k.asInt();
  if (i == count) return Conj(v);
  if (i >= tailOff) {
    uint32_t len = static_cast<uint32_t>(tailLen());
    VBuf* t = VBuf::Copy(tail->vals(), len, len, !tail->accepts(v));
    t->vals()[i - tailOff] = v;
    return new PersistentVector(count, shift, root, t, tailOff, meta);
  }
  return new PersistentVector(count, shift, doAssoc(root, shift, i, v), tail, tailOff, meta);
}

Value PersistentVector::WithMeta(Value m) { return new PersistentVector(count, shift, root, tail, tailOff, m); }

Result PersistentVector::Invoke(Args args) {
  if (args.size() != 1) return Errorf("wrong number of arguments: %d, expected: 1", args.size());
  Value k = args[0];
  if (!k.isInt()) return Errorf("vector key must be Int");
  if (k.asInt() < 0 || k.asInt() >= count) return Errorf("index out of bounds: %d", k.asInt());
  return nth(k.asInt());
}

// ---- PersistentVectorSeq ----

ValueType* PersistentVectorSeq::Type() { return SequenceType; }

void PersistentVectorSeq::Print(std::string& out) {
  out += "(seq [";
  for (int64_t j = i; j < vec->count; j++) {
    if (j > i) out += ' ';
    vec->nth(j).Print(out);
  }
  out += "])";
}

HostValue PersistentVectorSeq::Unbox() {
  // Seq and Next create sequences only at positions below count, so at least one element remains.
  int64_t n = vec->count - i;
  auto* arr = static_cast<Value*>(gcAlloc(sizeof(Value) * static_cast<size_t>(n)));
  for (int64_t j = 0; j < n; j++) arr[j] = vec->nth(i + j);
  return HostValue::ofValues(arr, static_cast<size_t>(n));
}

Object* PersistentVectorSeq::Cons(Value v) { return NewCons(v, this); }

Object* PersistentVectorSeq::Next() {
  int64_t j = i + 1;
  if (j >= vec->count) return nullptr;
  // Positions in one 32-block share their slots (tailOff is a multiple of 32).
  return new PersistentVectorSeq(vec, j, (j & kVecNodeMask) ? chunk : vec->chunkFor(j));
}

Object* PersistentVectorSeq::More() {
  Object* n = Next();
  return n ? n : EmptyList;
}

Value PersistentVectorSeq::Empty() { return EmptyList; }

Value PersistentVectorSeq::ValueAtOr(Value k, Value dflt) {
  // Keys count from the sequence's own position: at i = 3, key 0 reads element 3 of the vector.
  if (!k.isInt() || k.asInt() < 0 || k.asInt() >= vec->count - i) return dflt;
  return vec->nth(i + k.asInt());
}

}  // namespace qk::vm
