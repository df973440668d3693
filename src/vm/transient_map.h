// TransientMap: the mutable, single-owner builder of hash maps. Its updates
// change trie nodes in place when they carry its own stamp (this transient)
// and copy every node it shares with persistent maps first; Persistent ends
// it, after which every update fails with "transient used after persistent!
// call" while reads keep answering.
#pragma once

#include <atomic>

#include "vm/persistent_map.h"

namespace qk::vm {

class TransientMap final : public Object {
 public:
  static constexpr Kind kKind = Kind::TransientMap;
  static constexpr uint32_t kCaps = CAP_COUNTED | CAP_LOOKUP | CAP_KEYED | CAP_FN;
  TransientMap(hmapNode* root, int64_t count) : Object(kKind, kCaps), root_(root), count_(count) {}

  // The updates give this transient, or NIL and an error (changing nothing).
  // (Conj, Assoc and Dissoc would clash with the persistent operations.)
  Result TransientAssoc(Value k, Value v);
  Result TransientDissoc(Value k);
  Result TransientConj(Value v);
  // A new unordered PersistentMap over this root and count, without metadata.
  Result Persistent();

  ValueType* Type() override;  // TransientMapType
  void Print(std::string& out) override;
  HostValue Unbox() override { return HostValue::ofObject(this); }
  int64_t RawCount() override { return count_; }
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override;
  bool Contains(Value k) override;
  int Arity() override { return 1; }
  Result Invoke(Args args) override;

  hmapNode* root() const { return root_; }

 private:
  friend class TransientSet;
  Error* ensureEditable() const;
  void assoc(Value k, Value v);
  void dissoc(Value k);
  void freeze() { edit_.store(false, std::memory_order_release); }

  std::atomic<bool> edit_{true};
  hmapNode* root_;  // nullptr for an empty map
  int64_t count_;
};

// A transient over the map's root and count (its insertion order and metadata
// are not carried).
TransientMap* NewTransientMap(PersistentMap* m);

}  // namespace qk::vm
