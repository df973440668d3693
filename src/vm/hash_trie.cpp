/*
 * Finds, inserts and removes entries by walking down a trie one 5-bit hash group at a time and
 * rebuilding the path on the way back. In a bitmap node a pair with a present key is an entry, and
 * a pair with an absent key holds a child node in its second half. The persistent assoc and dissoc
 * return a replacement node that the parent copies itself around; getting the same node back means
 * nothing changed, so the parent returns itself too. assocTransient takes the same path but writes
 * into nodes stamped with its token. Callers start at shift 0 and must keep the returned root.
 */
#include "vm/hash_trie.h"

#include <cstring>

#include "vm/map_entry.h"
#include "vm/types.h"

namespace qk::vm {

ValueArray newValueArray(int64_t n) {
  ValueArray a;
  a.size = n;
  // At least one slot is allocated, so an empty array still has a block of its own while its size
  // stays 0.
  a.data = static_cast<Value*>(gcAlloc(sizeof(Value) * static_cast<size_t>(n > 0 ? n : 1)));
  return a;
}

ValueType* hmapNode::Type() { return AnyType; }

const Value* hmapNode::findPair(unsigned shift, uint32_t hash, Value key) const {
  const hmapNode* n = this;
  for (;;) {
    // A collision node ends the walk. Its pairs are told apart by key alone, and findIndex already
    // returns a doubled position, so it is added to the array as it is.
    if (n->collision_) {
      auto* c = static_cast<const hmapCollisionNode*>(n);
      int i = c->findIndex(key);
      return i < 0 ? nullptr : c->array() + i;
    }
    auto* b = static_cast<const hmapBitmapNode*>(n);
    uint32_t bit = hmapBitpos(hash, shift);
    if (!(b->bitmap & bit)) return nullptr;
    // The rank of the bit among the set bits gives the pair. With bitmap 0b10110 and slot 4, two
    // lower bits are set, so the pair starts at array() + 4.
    const Value* p = b->array() + 2 * hmapIndex(b->bitmap, bit);
    if (!p[0].isAbsent()) return keyEquiv(key, p[0]) ? p : nullptr;
    n = static_cast<const hmapNode*>(p[1].asObject());
    shift += 5;
    prefetchSlot(n, hash, shift);
  }
}

// Walks the subtree twice, first to size the array and then to fill it, so the nodes must not
// change between the two walks.
ValueArray hmapNode::nodeSeq() const {
  ValueArray out = newValueArray(countEntries());
  int64_t i = 0;
  forEach([&](Value k, Value v) { out.data[i++] = Value(new MapEntry(k, v)); });
  return out;
}

int64_t hmapNode::countEntries() const {
  int64_t n = 0;
  forEach([&](Value, Value) { n++; });
  return n;
}

// ---- Bitmap nodes ----

hmapBitmapNode* hmapBitmapNode::make(uint32_t bitmap, int cap, const void* edit) {
  void* mem = gcAlloc(sizeof(hmapBitmapNode) + sizeof(Value) * 2 * static_cast<size_t>(cap));
  return new (mem) hmapBitmapNode(bitmap, cap, edit);
}

hmapBitmapNode* hmapBitmapNode::copy(int newCap, const void* newEdit) const {
  // newCap must be at least pairs(), because that many pairs are copied whatever the new capacity
  // is. The stamp comes from the argument and is not inherited from this node.
  hmapBitmapNode* n = make(bitmap, newCap, newEdit);
  std::memcpy(static_cast<void*>(n->array()), array(), sizeof(Value) * 2 * static_cast<size_t>(pairs()));
  return n;
}

// The index i counts Values, not pairs: 2k is the key of pair k and 2k + 1 its value or child.
hmapBitmapNode* hmapBitmapNode::cloneAndSet(int i, Value x) const {
  hmapBitmapNode* n = copy(pairs(), nullptr);
  n->array()[i] = x;
  return n;
}

hmapBitmapNode* hmapBitmapNode::cloneAndSet2(int i, Value a, int j, Value b) const {
  hmapBitmapNode* n = copy(pairs(), nullptr);
  n->array()[i] = a;
  n->array()[j] = b;
  return n;
}

hmapBitmapNode* hmapBitmapNode::removePair(int k) const {
  int n = pairs();
  // The bit of the k-th set bit.
  uint32_t rest = bitmap;
  // Clears the k lowest set bits, so that the lowest one left belongs to pair k. For bitmap
  // 0b10110 and k = 1, rest becomes 0b10100, bit is 0b00100 and the new bitmap is 0b10010.
  for (int i = 0; i < k; i++) rest &= rest - 1;
  uint32_t bit = rest & (~rest + 1);
  hmapBitmapNode* r = make(bitmap & ~bit, n - 1, nullptr);
  const Value* a = array();
  Value* d = r->array();
  std::memcpy(static_cast<void*>(d), a, sizeof(Value) * 2 * static_cast<size_t>(k));
  std::memcpy(static_cast<void*>(d + 2 * k), a + 2 * k + 2, sizeof(Value) * 2 * static_cast<size_t>(n - k - 1));
  return r;
}

hmapNode* hmapBitmapNode::assoc(unsigned shift, uint32_t hash, Value key, Value val, bool& addedLeaf) {
  uint32_t bit = hmapBitpos(hash, shift);
  int k = hmapIndex(bitmap, bit);
  if (bitmap & bit) {
    Value kk = array()[2 * k], vv = array()[2 * k + 1];
    if (kk.isAbsent()) {
      auto* child = static_cast<hmapNode*>(vv.asObject());
      hmapNode* c = child->assoc(shift + 5, hash, key, val, addedLeaf);
      // An unchanged child means an unchanged entry, so no node on the path is copied.
      if (c == child) return this;
      return cloneAndSet(2 * k + 1, Value(c));
    }
    if (keyEquiv(key, kk)) {
      // An equivalent value counts as no change and the old one stays. Otherwise just the value is
      // replaced: the stored key is kept and addedLeaf is left alone.
      if (keyEquiv(vv, val)) return this;
      return cloneAndSet(2 * k + 1, val);
    }
    addedLeaf = true;
    // Two different keys share this slot, so both move into a child one level down. Nodes do not
    // store the hash of an entry, so the hash of the old key is computed again.
    hmapNode* child = createNode(shift + 5, hashValue(kk), kk, vv, hash, key, val);
    return cloneAndSet2(2 * k, Value(), 2 * k + 1, Value(child));
  }
  addedLeaf = true;
  int n = pairs();
  hmapBitmapNode* r = make(bitmap | bit, n + 1, nullptr);
  const Value* a = array();
  Value* d = r->array();
  // Pairs stay sorted by slot, as hmapIndex requires. Adding slot 2 to bitmap 0b10010 gives k = 1:
  // pair 0 stays, the new pair takes d[2] and d[3], and the old pair 1 moves to d[4].
  std::memcpy(static_cast<void*>(d), a, sizeof(Value) * 2 * static_cast<size_t>(k));
  d[2 * k] = key;
  d[2 * k + 1] = val;
  std::memcpy(static_cast<void*>(d + 2 * k + 2), a + 2 * k, sizeof(Value) * 2 * static_cast<size_t>(n - k));
  return r;
}

hmapNode* hmapBitmapNode::dissoc(unsigned shift, uint32_t hash, Value key) {
  uint32_t bit = hmapBitpos(hash, shift);
  if (!(bitmap & bit)) return this;
  int k = hmapIndex(bitmap, bit);
  Value kk = array()[2 * k], vv = array()[2 * k + 1];
  if (kk.isAbsent()) {
    auto* child = static_cast<hmapNode*>(vv.asObject());
    hmapNode* c = child->dissoc(shift + 5, hash, key);
    if (c == child) return this;
    // A null child has become empty and falls through, so that its slot is removed here as well.
    if (c) return cloneAndSet(2 * k + 1, Value(c));
  } else if (!keyEquiv(key, kk)) {
    return this;
  }
  // This was the last pair; nullptr lets the parent drop its own slot in turn.
  if (bitmap == bit) return nullptr;
  return removePair(k);
}

hmapBitmapNode* hmapBitmapNode::ensureEditable(const void* e) {
  if (edit == e) return this;
  return copy(pairs(), e);
}

// A node the transient does not own is replaced by a stamped copy, so that
// later insertions along the same path change it in place instead of copying
// it again each time.
hmapBitmapNode* hmapBitmapNode::editAndSet(const void* e, int i, Value x) {
  hmapBitmapNode* n = ensureEditable(e);
  n->array()[i] = x;
  return n;
}

// A node changed in place is returned as itself, so here the same pointer does not mean that
// nothing changed; addedLeaf is what reports a new entry.
hmapBitmapNode* hmapBitmapNode::assocTransient(const void* e, unsigned shift, uint32_t hash, Value key, Value val,
                                               bool& addedLeaf) {
  uint32_t bit = hmapBitpos(hash, shift);
  int k = hmapIndex(bitmap, bit);
  if (bitmap & bit) {
    Value kk = array()[2 * k], vv = array()[2 * k + 1];
    if (kk.isAbsent()) {
      auto* child = static_cast<hmapNode*>(vv.asObject());
      prefetchSlot(child, hash, shift + 5);
      // Collision nodes carry no token, so they take the persistent path and are copied even
      // during a transient build.
      hmapNode* c = child->isCollision()
                        ? child->assoc(shift + 5, hash, key, val, addedLeaf)
                        : static_cast<hmapBitmapNode*>(child)->assocTransient(e, shift + 5, hash, key, val, addedLeaf);
      if (c == child) return this;
      return editAndSet(e, 2 * k + 1, Value(c));
    }
    if (keyEquiv(key, kk)) {
      if (keyEquiv(vv, val)) return this;
      return editAndSet(e, 2 * k + 1, val);
    }
    addedLeaf = true;
    uint32_t h = hashValue(kk);
    // kk and vv were copied out above because n may be this very node, whose pair is overwritten
    // next.
    hmapBitmapNode* n = ensureEditable(e);
    n->array()[2 * k] = Value();
    n->array()[2 * k + 1] = Value(createNode(shift + 5, h, kk, vv, hash, key, val, e));
    return n;
  }
  addedLeaf = true;
  int n = pairs();
  hmapBitmapNode* r = this;
  if (edit != e || cap < n + 1) {
    // Room for a few more pairs, so that a transient build copies a node once
    // every few insertions rather than on every one.
    int room = 2 * n + 2;
    // The room is capped at 32, one pair for each bit of the bitmap: 3 pairs get room for 8, while
    // 20 would ask for 42 and get 32.
    r = make(bitmap, room > 32 ? 32 : room, e);
    std::memcpy(static_cast<void*>(r->array()), array(), sizeof(Value) * 2 * static_cast<size_t>(n));
  }
  Value* d = r->array();
  // Source and target overlap within one array, so this has to be memmove.
  std::memmove(static_cast<void*>(d + 2 * k + 2), d + 2 * k, sizeof(Value) * 2 * static_cast<size_t>(n - k));
  d[2 * k] = key;
  d[2 * k + 1] = val;
  r->bitmap = bitmap | bit;
  return r;
}

// ---- Collision nodes ----

hmapCollisionNode* hmapCollisionNode::make(uint32_t hash, int count) {
  void* mem = gcAlloc(sizeof(hmapCollisionNode) + sizeof(Value) * 2 * static_cast<size_t>(count));
  return new (mem) hmapCollisionNode(hash, count);
}

int hmapCollisionNode::findIndex(Value key) const {
  const Value* a = array();
  for (int i = 0; i < count; i++)
    if (keyEquiv(key, a[2 * i])) return 2 * i;
  return -1;
}

hmapNode* hmapCollisionNode::assoc(unsigned shift, uint32_t h, Value key, Value val, bool& addedLeaf) {
  if (h == hash) {
    int i = findIndex(key);
    if (i < 0) {
      addedLeaf = true;
      hmapCollisionNode* n = make(hash, count + 1);
      std::memcpy(static_cast<void*>(n->array()), array(), sizeof(Value) * 2 * static_cast<size_t>(count));
      n->array()[2 * count] = key;
      n->array()[2 * count + 1] = val;
      return n;
    }
    if (keyEquiv(array()[i + 1], val)) return this;
    hmapCollisionNode* n = make(hash, count);
    std::memcpy(static_cast<void*>(n->array()), array(), sizeof(Value) * 2 * static_cast<size_t>(count));
    n->array()[i + 1] = val;
    return n;
  }
  // The new key parts from this node's hash somewhere below: move this node
  // one level down inside a one-slot bitmap node and insert there.
  addedLeaf = true;
  hmapBitmapNode* wrapper = hmapBitmapNode::make(hmapBitpos(hash, shift), 1, nullptr);
  // The key half stays zero-filled, which reads as absent and marks this node as a child. The
  // insertion then comes back here one level down if the slots still agree. For hashes 33 and 65
  // at shift 0 both slots are 1; at shift 5 they are 1 and 2, and the entries part there.
  wrapper->array()[1] = Value(this);
  return wrapper->assoc(shift, h, key, val, addedLeaf);
}

hmapNode* hmapCollisionNode::dissoc(unsigned shift, uint32_t, Value key) {
  int i = findIndex(key);
  if (i < 0) return this;
  if (count == 1) return nullptr;
  const Value* a = array();
  if (count == 2) {
    // The remaining entry becomes a one-entry bitmap node at this node's own
    // shift, where the parent looks for it.
    int j = i == 0 ? 2 : 0;
    bool added = false;
    return hmapBitmapNode::empty()->assoc(shift, hash, a[j], a[j + 1], added);
  }
  hmapCollisionNode* n = make(hash, count - 1);
  Value* d = n->array();
  // i already counts Values, so these lengths are not doubled. With count 3 and i = 2, two Values
  // are copied from the front and two from a + 4.
  std::memcpy(static_cast<void*>(d), a, sizeof(Value) * static_cast<size_t>(i));
  std::memcpy(static_cast<void*>(d + i), a + i + 2, sizeof(Value) * static_cast<size_t>(2 * count - i - 2));
  return n;
}

// The same shape as two insertions into an empty node; a transient stamps the
// nodes made here as its own, so that later writes into them stay in place.
hmapNode* createNode(unsigned shift, uint32_t hash1, Value key1, Value val1, uint32_t hash2, Value key2, Value val2,
                     const void* edit) {
  // Equal hashes must be caught first: they agree at every level, so the recursion below would
  // never end.
  if (hash1 == hash2) {
    hmapCollisionNode* n = hmapCollisionNode::make(hash1, 2);
    Value* a = n->array();
    a[0] = key1;
    a[1] = val1;
    a[2] = key2;
    a[3] = val2;
    return n;
  }
  uint32_t m1 = hmapMaskFn(hash1, shift), m2 = hmapMaskFn(hash2, shift);
  if (m1 == m2) {
    hmapBitmapNode* n = hmapBitmapNode::make(1u << m1, 1, edit);
    n->array()[1] = Value(createNode(shift + 5, hash1, key1, val1, hash2, key2, val2, edit));
    return n;
  }
  hmapBitmapNode* n = hmapBitmapNode::make((1u << m1) | (1u << m2), 2, edit);
  // The pair with the lower slot goes first, as hmapIndex expects: for slots 9 and 4, the second
  // key is written at offset 0 and the first at offset 2.
  Value* a = n->array() + (m1 < m2 ? 0 : 2);
  Value* b = n->array() + (m1 < m2 ? 2 : 0);
  a[0] = key1;
  a[1] = val1;
  b[0] = key2;
  b[1] = val2;
  return n;
}

hmapNode* assocTransientRoot(hmapNode* root, const void* edit, uint32_t hash, Value key, Value val, bool& addedLeaf) {
  if (!root) root = hmapBitmapNode::make(0, 0, edit);
  if (root->isCollision()) return root->assoc(0, hash, key, val, addedLeaf);
  return static_cast<hmapBitmapNode*>(root)->assocTransient(edit, 0, hash, key, val, addedLeaf);
}

}  // namespace qk::vm
