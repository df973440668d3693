// SortedMap: the persistent map whose entries stay in a comparator's order, a
// left-leaning red-black tree with path copying. No node reachable from a map
// that has been handed out ever changes; an update copies the nodes it
// touches and shares every other one.
//
// A comparator that cannot order two keys fails the operation: its error is
// raised as a host fault (the map operations have no error result), and no
// map is changed.
#pragma once

#include <atomic>

#include "vm/data/compare.h"
#include "vm/data/coll/map_entry.h"
#include "vm/data/value.h"

namespace qk::vm {

struct rbNode : GcObject {
  rbNode(Value key, Value val, bool red, uint64_t op) : key(key), val(val), red(red), op(op) {}
  Value key;  // the key as first stored; an assoc of an equal key replaces only val
  Value val;
  rbNode* left = nullptr;
  rbNode* right = nullptr;
  bool red;
  // The update that made this node: only that update may still change it.
  uint64_t op;
};

class SortedMap final : public Object {
 public:
  static constexpr Kind kKind = Kind::SortedMap;
  static constexpr uint32_t kCaps = CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_ASSOCIATIVE | CAP_LOOKUP |
                                    CAP_KEYED | CAP_IMETA | CAP_FN | CAP_HASHABLE;
  constexpr SortedMap() : Object(kKind, kCaps) {}
  SortedMap(rbNode* root, int64_t count, Comparator cmp, Value meta)
      : Object(kKind, kCaps), root(root), count(count), cmp(cmp), meta(meta) {}

  ValueType* Type() override;  // SortedMapType
  void Print(std::string& out) override;
  HostValue Unbox() override;
  uint32_t Hash() override;
  Object* Seq() override;
  Value Conj(Value v) override;
  int64_t RawCount() override { return count; }
  Value Empty() override;
  Value Assoc(Value k, Value v) override { return assocImpl(k, v); }
  Value Dissoc(Value k) override { return dissoc(k); }
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override;
  bool Contains(Value k) override { return find(k) != nullptr; }
  Value Meta() override { return meta.isAbsent() ? NIL : meta; }
  Value WithMeta(Value m) override;
  int Arity() override { return -1; }
  Result Invoke(Args args) override;

  // The entries in descending order; EmptyList when empty.
  Object* RSeq();
  // A new map with key -> val: the count grows when the key was new; no
  // metadata, no cached hash.
  SortedMap* assocImpl(Value key, Value val);
  SortedMap* dissoc(Value key);
  // The node of an equal key, or nullptr.
  const rbNode* find(Value key) const;
  // The entries as MapEntry values, ascending (or descending).
  ValueArray entries(bool descending = false) const;
  // Each entry in ascending order: f(key, value).
  template <class F>
  void forEachEntry(F&& f) const {
    walk(root, f);
  }

  rbNode* const root = nullptr;  // nullptr exactly when empty
  const int64_t count = 0;
  const Comparator cmp;
  const Value meta;  // absent: none

 private:
  template <class F>
  static void walk(const rbNode* n, F& f) {
    while (n) {
      walk(n->left, f);
      f(n->key, n->val);
      n = n->right;
    }
  }

  std::atomic<uint32_t> hash_{0};
  std::atomic<bool> hasHash_{false};
};

extern constinit SortedMap theEmptySortedMap;
inline SortedMap* const EmptySortedMap = &theEmptySortedMap;

// A map in the comparator's order (a default comparator: DefaultCompare) of
// the pairs key, value, key, value ...; an odd last element is ignored, and a
// later equal key replaces the value but keeps the first key object.
SortedMap* NewSortedMap(Comparator cmp, Args kvs);

// An empty map with this comparator (EmptySortedMap for the default one).
SortedMap* emptySortedMap(Comparator cmp);

}  // namespace qk::vm
