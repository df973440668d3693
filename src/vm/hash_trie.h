// The hash array mapped trie behind the hash map and set: nodes 32 slots wide,
// indexed by successive 5-bit groups of a key's 32-bit hash, with collision
// nodes for keys whose full hashes are equal.
//
// Nodes are shared between any number of maps and never change once reachable
// from a persistent map. The one exception is a node stamped with a live
// transient's edit token (`edit`): the transient that owns the token changes it
// in place. A stamped node holds the token object, so its identity cannot be
// reused while such nodes exist.
#pragma once

#include <bit>
#include <cstdint>

#include "vm/hash.h"
#include "vm/value.h"

namespace qk::vm {

// Key equivalence with the common cheap cases inline: two Ints, and the very
// same object. Everything else goes to valueEquiv, probe first.
inline bool keyEquiv(Value probe, Value stored) {
  if (probe.isInt() && stored.isInt()) return probe.asInt() == stored.asInt();
  if (probe.isObj() && probe.asObject() == stored.asObject()) return true;
  return valueEquiv(probe, stored);
}

// Slot of a hash at a level; a shift of 32 or more has shifted the whole hash
// out, so every key goes to slot 0 there.
inline uint32_t hmapMaskFn(uint32_t hash, unsigned shift) { return shift >= 32 ? 0 : (hash >> shift) & 31; }
inline uint32_t hmapBitpos(uint32_t hash, unsigned shift) { return 1u << hmapMaskFn(hash, shift); }
inline int hmapIndex(uint32_t bitmap, uint32_t bit) { return std::popcount(bitmap & (bit - 1)); }

// A block of values in collector memory with its length (the materialised
// entries or elements that seqs walk).
struct ValueArray {
  Value* data = nullptr;
  int64_t size = 0;
};
ValueArray newValueArray(int64_t n);

class hmapNode : public Object {
 public:
  ValueType* Type() override;

  bool isCollision() const { return collision_; }

  // A node holding key -> val: this node when nothing changed. Sets addedLeaf
  // when a new entry was created and leaves it untouched otherwise.
  virtual hmapNode* assoc(unsigned shift, uint32_t hash, Value key, Value val, bool& addedLeaf) = 0;
  // This node when the key is absent, a new node without it, or nullptr when
  // the node becomes empty.
  virtual hmapNode* dissoc(unsigned shift, uint32_t hash, Value key) = 0;

  // The stored pair (key at [0], value at [1]) of an equivalent key, or
  // nullptr. Allocates nothing.
  const Value* findPair(unsigned shift, uint32_t hash, Value key) const;
  bool find(unsigned shift, uint32_t hash, Value key, Value& val) const {
    const Value* p = findPair(shift, hash, key);
    if (p) val = p[1];
    return p != nullptr;
  }

  // Every entry below this node, in trie order: f(key, value).
  template <class F>
  void forEach(F&& f) const;
  // A fresh array of MapEntry values for every entry, in trie order.
  ValueArray nodeSeq() const;
  // The number of entries below this node (walks the whole subtree).
  int64_t countEntries() const;

 protected:
  explicit hmapNode(bool collision) : Object(Kind::Other, 0), collision_(collision) {}

 private:
  bool collision_;
};

class hmapBitmapNode final : public hmapNode {
 public:
  // A node with room for cap pairs (the array is zero-filled: every half
  // empty). Only nodes stamped by a transient carry spare room.
  static hmapBitmapNode* make(uint32_t bitmap, int cap, const void* edit);
  static hmapBitmapNode* empty() { return make(0, 0, nullptr); }

  int pairs() const { return std::popcount(bitmap); }
  Value* array() { return reinterpret_cast<Value*>(this + 1); }
  const Value* array() const { return reinterpret_cast<const Value*>(this + 1); }

  hmapNode* assoc(unsigned shift, uint32_t hash, Value key, Value val, bool& addedLeaf) override;
  hmapNode* dissoc(unsigned shift, uint32_t hash, Value key) override;

  // Insertion by the transient whose token is edit: nodes stamped with it
  // change in place; any other node is copied (and the copy stamped) first.
  hmapBitmapNode* assocTransient(const void* edit, unsigned shift, uint32_t hash, Value key, Value val,
                                 bool& addedLeaf);
  hmapBitmapNode* ensureEditable(const void* edit);
  hmapBitmapNode* editAndSet(const void* edit, int i, Value x);
  hmapBitmapNode* cloneAndSet(int i, Value x) const;
  hmapBitmapNode* cloneAndSet2(int i, Value a, int j, Value b) const;
  hmapBitmapNode* removePair(int k) const;

  uint8_t cap;  // pairs the array has room for (first: it packs beside the base's flag)
  uint32_t bitmap;
  const void* edit;

 private:
  hmapBitmapNode(uint32_t bitmap, int cap, const void* edit)
      : hmapNode(false), cap(static_cast<uint8_t>(cap)), bitmap(bitmap), edit(edit) {}
  hmapBitmapNode* copy(int cap, const void* edit) const;
};

class hmapCollisionNode final : public hmapNode {
 public:
  static hmapCollisionNode* make(uint32_t hash, int count);

  Value* array() { return reinterpret_cast<Value*>(this + 1); }
  const Value* array() const { return reinterpret_cast<const Value*>(this + 1); }

  hmapNode* assoc(unsigned shift, uint32_t hash, Value key, Value val, bool& addedLeaf) override;
  hmapNode* dissoc(unsigned shift, uint32_t hash, Value key) override;
  // The position 2i of the first pair whose key is equivalent (probe first),
  // or -1.
  int findIndex(Value key) const;

  uint32_t hash;
  int count;

 private:
  hmapCollisionNode(uint32_t hash, int count) : hmapNode(true), hash(hash), count(count) {}
};

// A node at the given shift holding both entries (the first already present);
// a transient passes its token so that the new bitmap nodes are its own.
hmapNode* createNode(unsigned shift, uint32_t hash1, Value key1, Value val1, uint32_t hash2, Value key2, Value val2,
                     const void* edit = nullptr);

// Insertion at the root of a trie being built by the owner of edit: no root
// starts a stamped empty node, a bitmap root takes the in-place road, any
// other root the persistent one. Returns the new root.
hmapNode* assocTransientRoot(hmapNode* root, const void* edit, uint32_t hash, Value key, Value val, bool& addedLeaf);

// A 32-byte header keeps the pairs of a node on 32-byte boundaries of the
// block, so that a pair spans as few cache lines as possible.
static_assert(sizeof(hmapBitmapNode) == 32 && sizeof(hmapCollisionNode) == 32);

// A hint before descending into a node: the pair of a hash's slot sits at the
// slot's rank among the occupied slots, which is at most the slot number and
// close to it in a dense node, so that part of the array can be on its way
// while the bitmap that gives the rank is still being fetched.
inline void prefetchSlot(const hmapNode* n, uint32_t hash, unsigned shift) {
  const char* pairs = reinterpret_cast<const char*>(n) + sizeof(hmapBitmapNode);
  const char* guess = pairs + 2 * sizeof(Value) * hmapMaskFn(hash, shift);
  __builtin_prefetch(guess);
  __builtin_prefetch(guess - 64);
}

template <class F>
void hmapNode::forEach(F&& f) const {
  if (collision_) {
    auto* c = static_cast<const hmapCollisionNode*>(this);
    const Value* a = c->array();
    for (int i = 0; i < c->count; i++) f(a[2 * i], a[2 * i + 1]);
    return;
  }
  auto* b = static_cast<const hmapBitmapNode*>(this);
  const Value* a = b->array();
  for (int i = 0, n = b->pairs(); i < n; i++) {
    if (a[2 * i].isAbsent())
      static_cast<const hmapNode*>(a[2 * i + 1].asObject())->forEach(f);
    else
      f(a[2 * i], a[2 * i + 1]);
  }
}

}  // namespace qk::vm
