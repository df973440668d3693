// MapEntry: the key/value pair that map seqs yield, which behaves as the
// two-element vector [key value]; MapEntryKV, which takes an entry-like value
// apart; and the seqs over a materialised array (MapSeq and its kin).
#pragma once

#include "vm/data/coll/hash_trie.h"
#include "vm/data/host_value.h"
#include "vm/data/coll/list.h"
#include "vm/data/types.h"
#include "vm/data/value.h"

namespace qk::vm {

class MapEntry final : public Object {
 public:
  static constexpr Kind kKind = Kind::MapEntry;
  static constexpr uint32_t kCaps =
      CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_LOOKUP | CAP_HASHABLE | CAP_EQUALS;
  MapEntry(Value key, Value val) : Object(kKind, kCaps), key(key), val(val) {}

  ValueType* Type() override;  // ArrayVectorType
  void Print(std::string& out) override;
  HostValue Unbox() override;
  uint32_t Hash() override;
  bool Equals(Value other) override;
  Object* Cons(Value v) override;
  Value First() override { return key; }
  Object* More() override;
  Object* Next() override { return More(); }
  Object* Seq() override;
  Value Conj(Value v) override;
  int64_t RawCount() override { return 2; }
  Value Empty() override;
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override;

  // The array vector [key val] this entry stands for.
  Value asVector() const;

  const Value key;
  const Value val;
};

// An entry-like value taken apart: a MapEntry, or an array vector of exactly
// two elements. Anything else (a trie vector of two included) is not ok.
struct KV {
  Value key;
  Value val;
  bool ok;
};
KV MapEntryKV(Value entry);

// The printed form of maps and sets: an opening text, the entries (key, one
// blank, value) or elements with a separator between them, and "}".
class ItemPrinter {
 public:
  ItemPrinter(std::string& out, const char* open, const char* sep) : out_(out), sep_(sep) { out_ += open; }
  void entry(Value k, Value v) {
    next();
    k.Print(out_);
    out_ += ' ';
    v.Print(out_);
  }
  void element(Value e) {
    next();
    e.Print(out_);
  }
  void close() { out_ += '}'; }

 private:
  void next() {
    if (!first_) out_ += sep_;
    first_ = false;
  }
  std::string& out_;
  const char* sep_;
  bool first_ = true;
};

// A seq over a shared array of values from position i (i < size). The kinds
// differ only in their kind and interfaces; all print as lists and report
// ListType.
template <Kind K, uint32_t Caps>
class ArraySeq final : public Object {
 public:
  static constexpr Kind kKind = K;
  static constexpr uint32_t kCaps = Caps;
  ArraySeq(ValueArray items, int64_t i) : Object(K, Caps), items(items), i(i) {}

  ValueType* Type() override;
  void Print(std::string& out) override { printSeq(out, this); }
  HostValue Unbox() override;
  Object* Cons(Value v) override { return NewCons(v, this); }
  Value First() override { return i < items.size ? items.data[i] : NIL; }
  Object* More() override {
    if (i + 1 >= items.size) return EmptyList;
    return new ArraySeq(items, i + 1);
  }
  Object* Next() override {
    if (i + 1 >= items.size) return nullptr;
    return new ArraySeq(items, i + 1);
  }
  Object* Seq() override {
    if (!(Caps & CAP_SEQUABLE)) unsupported("Seq");
    return this;
  }
  Value Conj(Value v) override {
    if (!(Caps & CAP_COLLECTION)) unsupported("Conj");
    return NewCons(v, this);
  }
  int64_t RawCount() override { return items.size - i; }
  Value Empty() override {
    if (!(Caps & CAP_COLLECTION)) unsupported("Empty");
    return EmptyList;
  }

  const ValueArray items;
  const int64_t i;
};

inline constexpr uint32_t kFullSeqCaps = CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED;
inline constexpr uint32_t kSortedSeqCaps = CAP_SEQ | CAP_COUNTED;

// The seq over a materialised list of map entries (other collections hand out
// MapSeqs over entry lists of their own).
using MapSeq = ArraySeq<Kind::MapSeq, kFullSeqCaps>;
// The seq over a materialised list of set elements.
using SetSeq = ArraySeq<Kind::SetSeq, kFullSeqCaps>;
using SortedMapSeq = ArraySeq<Kind::SortedMapSeq, kSortedSeqCaps>;
using SortedSetSeq = ArraySeq<Kind::SortedSetSeq, kSortedSeqCaps>;

template <Kind K, uint32_t Caps>
ValueType* ArraySeq<K, Caps>::Type() {
  return ListType;
}
template <Kind K, uint32_t Caps>
HostValue ArraySeq<K, Caps>::Unbox() {
  return HostValue::ofValues(items.data + i, static_cast<size_t>(items.size - i));
}

// EmptyList for no items, else a seq of the given kind from position 0.
template <class S>
Object* seqOver(ValueArray items) {
  if (items.size == 0) return EmptyList;
  return new S(items, 0);
}

}  // namespace qk::vm
