// The hash array mapped trie behind the hash map and set: nodes 32 slots wide,
// indexed by successive 5-bit groups of a key's 32-bit hash, with collision
// nodes for keys whose full hashes are equal.
//
// Nodes are shared between any number of maps and never change once reachable
// from a persistent map. The one exception is a node stamped with a live
// transient's edit stamp (`edit`): the transient that owns the stamp changes
// it in place. A stamp is a number handed out once per process (newEditStamp),
// never an address, so no later builder can come to own an earlier one's
// nodes, and a node holds no pointer for it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "vm/data/coll/pointer_free.h"
#include "vm/data/hash.h"
#include "vm/data/value.h"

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
// Set bits of a word. Without a population-count instruction in the target
// std::popcount becomes a library call; the arithmetic form stays inline.
inline int bitCount(uint32_t x) {
#if defined(__POPCNT__) || defined(__aarch64__)
  return std::popcount(x);
#else
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  return static_cast<int>((((x + (x >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
#endif
}
inline int hmapIndex(uint32_t bitmap, uint32_t bit) { return bitCount(bitmap & (bit - 1)); }

// Edit stamps: 0 stamps nothing (a node of persistent maps only); every
// builder takes a fresh one. They are 56 bits wide: a process would have to
// start a builder every nanosecond for two years to run out.
using hmapEdit = uint64_t;
hmapEdit newEditStamp();

// A block of values in collector memory with its length (the materialised
// entries or elements that seqs walk).
struct ValueArray {
  Value* data = nullptr;
  int64_t size = 0;
};
ValueArray newValueArray(int64_t n);

// A trie node is a plain collector block, not a language value: a header of
// two words and its slots. The first word holds the kind (low bits all
// set: kCollision), or for a bitmap node the size of its block (the low
// kSizeBits bits) and its edit stamp (the rest); there is no virtual table.
// The size takes a byte where pointers are 8 bytes; where they are 4 (the
// WebAssembly build) a full node has 256 words and the field is wider.
class hmapNode {
 public:
  bool isCollision() const { return (head_ & kCollision) == kCollision; }

  // A node holding key -> val: this node when nothing changed. Sets addedLeaf
  // when a new entry was created and leaves it untouched otherwise.
  hmapNode* assoc(unsigned shift, uint32_t hash, Value key, Value val, bool& addedLeaf);
  // This node when the key is absent, a new node without it, or nullptr when
  // the node becomes empty.
  hmapNode* dissoc(unsigned shift, uint32_t hash, Value key);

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
  static constexpr int kSizeBits = sizeof(void*) == 8 ? 8 : 12;
  static constexpr uint64_t kCollision = (uint64_t{1} << kSizeBits) - 1;
  explicit hmapNode(uint64_t head) : head_(head) {}

  uint64_t head_;
};

// A bitmap node keeps its entries and its children apart: `bitmap` has a bit
// for every occupied slot, `nodemap` the bits of the slots that hold a child.
// The block after the header holds the entries (key, value pairs) from its
// start and the children (one pointer each) at its end, each part in
// ascending slot order, with any spare room between them. An inner node of
// 32 children is thus a quarter of the size it would be with a pair per
// slot, which keeps the upper levels of a large trie in cache and makes a
// path copy cheap. Walks merge the two parts in slot order, so the trie
// order is the one a pair per slot gives.
class hmapBitmapNode final : public hmapNode {
 public:
  static constexpr int kEntryWords = 2 * sizeof(Value) / sizeof(void*);
  static constexpr int kMaxWords = 32 * kEntryWords;

  static_assert(kMaxWords < kCollision);

  // A node with a block of `words` pointer-sized words (zero-filled). Only
  // nodes stamped by a transient carry spare room. An atomic node (one the
  // collector never scans) is for an unstamped node without children whose
  // entries point into no collector memory; its maker fills every word.
  static hmapBitmapNode* make(uint32_t bitmap, uint32_t nodemap, int words, hmapEdit edit, bool atomic = false);
  static hmapBitmapNode* empty() { return make(0, 0, 0, 0); }

  // The size of the block, and the stamp of the builder that may change
  // this node in place (0: none).
  int words() const { return static_cast<int>(head_ & kCollision); }
  hmapEdit edit() const { return head_ >> kSizeBits; }

  int pairs() const { return bitCount(bitmap); }
  int entryCount() const { return bitCount(bitmap & ~nodemap); }
  int kidCount() const { return bitCount(nodemap); }
  Value* entries() { return reinterpret_cast<Value*>(this + 1); }
  const Value* entries() const { return reinterpret_cast<const Value*>(this + 1); }
  hmapNode** kids() { return reinterpret_cast<hmapNode**>(this + 1) + words() - kidCount(); }
  hmapNode* const* kids() const { return reinterpret_cast<hmapNode* const*>(this + 1) + words() - kidCount(); }
  // Rank of a slot's bit among the entries or among the children.
  int entryIndex(uint32_t bit) const { return bitCount(bitmap & ~nodemap & (bit - 1)); }
  int kidIndex(uint32_t bit) const { return bitCount(nodemap & (bit - 1)); }
  // The words the entries and children use.
  int usedWords() const { return kEntryWords * entryCount() + kidCount(); }

  // The node seen as one list of halves, two per occupied slot in slot
  // order: (key, value) for an entry, (absent, child) for a child. For
  // inspection only; the operations work on the two parts directly.
  struct Half {
    Value value;                      // a key or value half
    const hmapNode* node = nullptr;  // the child half of a child's slot
    bool isAbsent() const { return !node && value.isAbsent(); }
    const hmapNode* asObject() const { return node; }
  };
  class PairView {
   public:
    explicit PairView(const hmapBitmapNode* n) : n_(n) {}
    Half operator[](int i) const;

   private:
    const hmapBitmapNode* n_;
  };
  PairView array() const { return PairView(this); }

  hmapNode* assoc(unsigned shift, uint32_t hash, Value key, Value val, bool& addedLeaf);
  hmapNode* dissoc(unsigned shift, uint32_t hash, Value key);

  // Insertion by the transient whose token is edit: nodes stamped with it
  // change in place; any other node is copied (and the copy stamped) first.
  hmapBitmapNode* assocTransient(hmapEdit edit, unsigned shift, uint32_t hash, Value key, Value val,
                                 bool& addedLeaf);
  // This node when stamped with edit, else a stamped copy.
  hmapBitmapNode* ensureEditable(hmapEdit edit);

  uint32_t bitmap;
  uint32_t nodemap;

 private:
  hmapBitmapNode(uint32_t bitmap, uint32_t nodemap, int words, hmapEdit edit)
      : hmapNode(edit << kSizeBits | static_cast<uint64_t>(words)), bitmap(bitmap), nodemap(nodemap) {}
  // A copy with a block of `words` words, stamped with edit (atomic: see make).
  hmapBitmapNode* copy(int words, hmapEdit edit, bool atomic = false) const;
  // Exact-size copies with one change: the child at kid index j replaced,
  // the value of the entry at index j replaced, a new entry at the slot
  // `bit`, the slot `bit` removed, or the entry at `bit` turned into a child.
  hmapBitmapNode* withKid(int j, hmapNode* c) const;
  hmapBitmapNode* withVal(int j, Value v) const;
  hmapBitmapNode* withEntry(uint32_t bit, Value key, Value val) const;
  hmapBitmapNode* without(uint32_t bit) const;
  hmapBitmapNode* entryToKid(uint32_t bit, hmapNode* c) const;
  // The same changes in place, on a node with room for them.
  void insertEntry(uint32_t bit, Value key, Value val);
  void moveEntryToKid(uint32_t bit, hmapNode* c);
};

class alignas(8) hmapCollisionNode final : public hmapNode {
 public:
  static hmapCollisionNode* make(uint32_t hash, int count);

  Value* array() { return reinterpret_cast<Value*>(this + 1); }
  const Value* array() const { return reinterpret_cast<const Value*>(this + 1); }

  hmapNode* assoc(unsigned shift, uint32_t hash, Value key, Value val, bool& addedLeaf);
  hmapNode* dissoc(unsigned shift, uint32_t hash, Value key);
  // The position 2i of the first pair whose key is equivalent (probe first),
  // or -1.
  int findIndex(Value key) const;

  uint32_t hash;
  int count;

 private:
  hmapCollisionNode(uint32_t hash, int count) : hmapNode(kCollision), hash(hash), count(count) {}
};

// A node at the given shift holding both entries (the first already present);
// a transient passes its token so that the new bitmap nodes are its own.
hmapNode* createNode(unsigned shift, uint32_t hash1, Value key1, Value val1, uint32_t hash2, Value key2, Value val2,
                     hmapEdit edit = 0);

// ---- Batched insertion ----
//
// A builder that starts from an empty trie may collect insertions and apply
// them later, all at once, in trie order: the trie is then built level by
// level in one pass instead of by one random descent per key, which matters
// once the trie no longer fits in cache. The result is the trie the
// insertions made one by one would give, because of two facts:
//  - without removals, the shape of a trie depends only on the set of
//    hashes: an entry sits at the shallowest level where its hash is told
//    apart from the others (in a collision node when none tells them apart);
//  - for plain keys (below), keys with different hashes are never
//    equivalent, so insertions of different hashes never meet, and a stable
//    sort keeps the insertions of one hash in their arrival order.
// Keys and values are restricted further so that delaying an equivalence
// test can run no language code (no lazy realisation, no user equality):
// the work done later is exactly the work that would have been done then.

// An insertion waiting in a batch.
struct hmapRecord {
  uint32_t hash;
  Value key;
  Value val;
};

// Keys whose equivalence to any stored plain key is decided by kind and
// host equality (and implies equal hashes): Ints, characters, booleans,
// strings, keywords and symbols. Not nil (equivalent to the empty list) and
// not floats (0.0 and -0.0 are equivalent but hash apart).
inline bool isPlainKey(Value k) {
  if (k.isAbsent()) return false;
  switch (k.kind()) {
    case Kind::Int: case Kind::Char: case Kind::Boolean: case Kind::String: case Kind::Keyword: case Kind::Symbol:
      return true;
    default:
      return false;
  }
}
// Values whose equivalence to another plain value runs no language code.
inline bool isPlainValue(Value v) {
  if (v.isAbsent()) return false;
  switch (v.kind()) {
    case Kind::Int: case Kind::Float: case Kind::Float32: case Kind::Char: case Kind::Nil: case Kind::Boolean:
    case Kind::String: case Kind::Keyword: case Kind::Symbol:
      return true;
    default:
      return false;
  }
}


// Insertions in arrival order, kept in blocks of a fixed size (so that a
// growing batch never copies what it holds), in collector memory. A block
// stays in memory the collector does not scan until a record that points
// into collector memory arrives (it is then copied into scanned memory
// first): a batch of numbers costs a collection nothing to mark.
class hmapBatch {
 public:
  static constexpr size_t kBlock = 4096;

  size_t size() const { return n_; }
  void add(uint32_t hash, Value key, Value val) {
    if (n_ == blocks_.size() * kBlock) grow();
    if (!lastScanned_ && (isCollectorObject(key) || isCollectorObject(val))) scanLast();
    blocks_[n_ / kBlock][n_ % kBlock] = hmapRecord{hash, key, val};
    n_++;
  }
  const hmapRecord& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  template <class F>
  void forEach(F&& f) const {
    for (size_t b = 0; b * kBlock < n_; b++)
      for (size_t i = b * kBlock, end = std::min(n_, i + kBlock); i < end; i++) f(blocks_[b][i - b * kBlock]);
  }
  // Empties the batch and gives its blocks back to the collector.
  void clear();

 private:
  void grow();
  // Moves the last block into scanned memory.
  void scanLast();
  GcVector<hmapRecord*> blocks_;
  size_t n_ = 0;
  bool lastScanned_ = false;  // every block but the last is full and final
};

// The trie that inserting the batch's records (in arrival order) one by one
// into root (nullptr for none) would give, for a root built from plain
// insertions only and with no removal. New and rebuilt nodes are stamped
// with edit; untouched subtrees are shared. Adds the number of new entries to
// added. Empties the batch.
hmapNode* mergeBatch(hmapNode* root, hmapBatch& batch, hmapEdit edit, int64_t& added);

// Insertion at the root of a trie being built by the owner of edit: no root
// starts a stamped empty node, a bitmap root takes the in-place road, any
// other root the persistent one. Returns the new root.
hmapNode* assocTransientRoot(hmapNode* root, hmapEdit edit, uint32_t hash, Value key, Value val, bool& addedLeaf);

static_assert(sizeof(hmapBitmapNode) == 16 && sizeof(hmapCollisionNode) == 16);

inline hmapNode* hmapNode::assoc(unsigned shift, uint32_t hash, Value key, Value val, bool& addedLeaf) {
  if (isCollision()) return static_cast<hmapCollisionNode*>(this)->assoc(shift, hash, key, val, addedLeaf);
  return static_cast<hmapBitmapNode*>(this)->assoc(shift, hash, key, val, addedLeaf);
}
inline hmapNode* hmapNode::dissoc(unsigned shift, uint32_t hash, Value key) {
  if (isCollision()) return static_cast<hmapCollisionNode*>(this)->dissoc(shift, hash, key);
  return static_cast<hmapBitmapNode*>(this)->dissoc(shift, hash, key);
}

// A hint before descending into a node: in a full inner node the child of a
// hash's slot sits at the slot number, so that part of the block can be on
// its way while the header that gives the exact place is being fetched.
inline void prefetchSlot(const hmapNode* n, uint32_t hash, unsigned shift) {
  const char* base = reinterpret_cast<const char*>(n);
  __builtin_prefetch(base + sizeof(hmapBitmapNode) + sizeof(void*) * hmapMaskFn(hash, shift));
}

template <class F>
void hmapNode::forEach(F&& f) const {
  if (isCollision()) {
    auto* c = static_cast<const hmapCollisionNode*>(this);
    const Value* a = c->array();
    for (int i = 0; i < c->count; i++) f(a[2 * i], a[2 * i + 1]);
    return;
  }
  auto* b = static_cast<const hmapBitmapNode*>(this);
  const Value* e = b->entries();
  hmapNode* const* k = b->kids();
  for (uint32_t bm = b->bitmap; bm; bm &= bm - 1) {
    if (b->nodemap & bm & (~bm + 1)) {
      (*k++)->forEach(f);
    } else {
      f(e[0], e[1]);
      e += 2;
    }
  }
}

}  // namespace qk::vm
