// PersistentMap: the language's hash map, a hash trie root with its count,
// metadata and cached hash. A map made by NewArrayMap is ordered: it also
// keeps its keys in insertion order and walks, seqs and prints in that order.
// Both flavours are one type and compare and hash alike.
#pragma once

#include <atomic>

#include "vm/data/coll/hash_trie.h"
#include "vm/data/coll/map_entry.h"
#include "vm/data/value.h"

namespace qk::vm {

// The insertion order of an ordered map: a list of the keys, newest first,
// sharing its older part between versions, so that adding a key costs one
// cell. Each cell counts the keys from itself back to the oldest.
struct OrderCell : GcObject {
  OrderCell(Value key, const OrderCell* prev) : key(key), prev(prev), n(prev ? prev->n + 1 : 1) {}
  const Value key;
  const OrderCell* const prev;
  const int64_t n;
};

class PersistentMap final : public Object {
 public:
  static constexpr Kind kKind = Kind::PersistentMap;
  static constexpr uint32_t kCaps = CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_ASSOCIATIVE | CAP_LOOKUP |
                                    CAP_KEYED | CAP_IMETA | CAP_FN | CAP_HASHABLE | CAP_EQUALS;
  constexpr PersistentMap() : Object(kKind, kCaps) {}
  PersistentMap(int64_t count, hmapNode* root, Value meta, bool ordered, const OrderCell* order)
      : Object(kKind, kCaps), count(count), root(root), meta(meta), ordered(ordered), order(order) {}

  ValueType* Type() override;  // MapType
  void Print(std::string& out) override;
  HostValue Unbox() override;
  uint32_t Hash() override;
  bool Equals(Value other) override;
  Object* Seq() override;
  Value Conj(Value v) override;
  int64_t RawCount() override { return count; }
  Value Empty() override;
  Value Assoc(Value k, Value v) override { return assoc(k, v); }
  Value Dissoc(Value k) override { return dissoc(k); }
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override;
  bool Contains(Value k) override;
  Value Meta() override { return meta.isAbsent() ? NIL : meta; }
  Value WithMeta(Value m) override;
  int Arity() override { return -1; }
  Result Invoke(Args args) override;

  PersistentMap* assoc(Value k, Value v);
  PersistentMap* dissoc(Value k);
  // Every entry as a fresh MapEntry: insertion order for an ordered map, trie
  // order otherwise.
  ValueArray entries();
  // Every entry in the order entries() gives, without making entries:
  // f(key, value).
  template <class F>
  void forEachEntry(F&& f);

  const int64_t count = 0;
  hmapNode* const root = nullptr;  // nullptr exactly when empty
  const Value meta;                // absent: none
  const bool ordered = false;
  const OrderCell* const order = nullptr;  // newest key first; nullptr when no keys

 private:
  std::atomic<uint32_t> hash_{0};
  std::atomic<bool> hasHash_{false};
};

extern constinit PersistentMap theEmptyPersistentMap;
inline PersistentMap* const EmptyPersistentMap = &theEmptyPersistentMap;

// Builds a map the way a transient does: the nodes stamped with this
// builder's edit stamp change in place. The stamp is a fresh one, which no
// later build or transient gets. A later equal key
// replaces the value and keeps the first key object, as Assoc does.
class MapBuilder {
 public:
  explicit MapBuilder(bool ordered = false) : ordered_(ordered), stamp_(newEditStamp()) {}
  void assoc(Value k, Value v);
  PersistentMap* finish() const { return new PersistentMap(count_, root_, Value(), ordered_, order_); }

 private:
  bool ordered_;
  hmapEdit stamp_;
  hmapNode* root_ = nullptr;
  int64_t count_ = 0;
  const OrderCell* order_ = nullptr;
};

// An unordered map of plain keys and values (hash_trie.h) built in one pass:
// from a flat list of keys and values, or with each element as both key and
// value; nullptr when an item is not plain. The map is the one MapBuilder
// gives for the same items.
PersistentMap* BuildPlainMap(Args items, bool pairs);

// Maps from a flat list of keys and values (an empty or odd-length list gives
// EmptyPersistentMap). A later equal key replaces the value and keeps the
// first key object.
PersistentMap* NewPersistentMap(Args kvs);
// The same, ordered by first insertion.
PersistentMap* NewArrayMap(Args kvs);
// The constructor behind hash-map.
Value NewMap(Args kvs);

// The empty PersistentMap with k associated to v (nil's Assoc).
Value assocOntoEmptyMap(Value k, Value v);

// Sets the boxing functions of the map type objects and the sorted ones
// (start-up).
void initMapTypes();

template <class F>
void PersistentMap::forEachEntry(F&& f) {
  if (!root) return;
  if (!ordered) {
    root->forEach(f);
    return;
  }
  // The order list runs newest first: lay it out oldest first.
  ValueArray keys = newValueArray(order ? order->n : 0);
  int64_t i = keys.size;
  for (const OrderCell* c = order; c; c = c->prev) keys.data[--i] = c->key;
  for (int64_t j = 0; j < keys.size; j++) {
    Value k = keys.data[j];
    const Value* p = root->findPair(0, hashValue(k), k);
    if (p) f(k, p[1]);
  }
}

}  // namespace qk::vm
