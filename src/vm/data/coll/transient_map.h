// TransientMap: the mutable, single-owner builder of hash maps. Its updates
// change trie nodes in place when they carry its own edit stamp
// and copy every node it shares with persistent maps first; Persistent ends
// it, after which every update fails with "transient used after persistent!
// call" while reads keep answering.
//
// A transient that starts empty collects the insertions of plain keys and
// values (hash_trie.h) in a batch and puts them into the trie in trie order
// when anything reads it, when the batch grows large, or at Persistent; the
// trie is the one the insertions made one by one would give. An insertion of
// anything else, or a removal, puts the batch in first and ends batching for
// this transient.
#pragma once

#include <atomic>
#include <mutex>

#include "vm/data/coll/persistent_map.h"

namespace qk::vm {

class TransientMap final : public Object {
 public:
  static constexpr Kind kKind = Kind::TransientMap;
  static constexpr uint32_t kCaps = CAP_COUNTED | CAP_LOOKUP | CAP_KEYED | CAP_FN;
  TransientMap(hmapNode* root, int64_t count)
      : Object(kKind, kCaps), root_(root), count_(count), batching_(root == nullptr) {}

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
  int64_t RawCount() override {
    settle();
    return count_;
  }
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override;
  bool Contains(Value k) override;
  int Arity() override { return 1; }
  Result Invoke(Args args) override;

  hmapNode* root() {
    settle();
    return root_;
  }

 private:
  friend class TransientSet;
  Error* ensureEditable() const;
  void assoc(Value k, Value v);
  void dissoc(Value k);
  void freeze() { edit_.store(false, std::memory_order_release); }
  // Puts the batch into the trie, so that root_ and count_ are current.
  // Readers call it too; the lock keeps two of them from doing it at once.
  void settle() {
    if (npending_.load(std::memory_order_acquire)) flush();
  }
  void flush();

  std::atomic<bool> edit_{true};
  const hmapEdit stamp_ = newEditStamp();  // of the nodes it owns
  hmapNode* root_;  // nullptr for an empty map
  int64_t count_;   // entries in root_ (the batch not counted)
  bool batching_;   // every entry so far plain, and nothing removed
  std::atomic<size_t> npending_{0};  // the batch's size, for readers
  hmapBatch batch_;
  std::mutex flushMu_;
};

// A transient over the map's root and count (its insertion order and metadata
// are not carried).
TransientMap* NewTransientMap(PersistentMap* m);

}  // namespace qk::vm
