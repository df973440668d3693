// The host-table forms of map and set: Map (value -> value) and Set, each an
// ordinary host hash table that is never changed once a value holds it (every
// change copies the whole table). Keys compare by host identity, not by key
// equivalence: the same object, or equal content for the scalar kinds Int,
// Float, Float32, Char, Boolean, String, Keyword and Symbol (each kind only
// with itself; a NaN is never the same key), or map entries whose halves are
// the same keys. Every other value is the same key only as the same object.
#pragma once

#include <unordered_map>
#include <unordered_set>

#include "vm/data/host_type.h"
#include "vm/data/coll/map_entry.h"
#include "vm/data/value.h"

namespace qk::vm {

struct HostKeyHash {
  size_t operator()(Value v) const;
};
struct HostKeyEq {
  bool operator()(Value a, Value b) const;
};

// The host tables, with storage in collector memory. Walks follow the table's
// own iteration order, which is stable while the table does not change.
using HostTable = std::unordered_map<Value, Value, HostKeyHash, HostKeyEq, gc_allocator<std::pair<const Value, Value>>>;
using HostElemTable = std::unordered_set<Value, HostKeyHash, HostKeyEq, gc_allocator<Value>>;

// The descriptor under which a HostTable travels as a host value (MapType's
// Box takes it; Map's Unbox gives it).
extern const HostType hostTableType;

HostTable* newHostTable();
HostElemTable* newHostElemTable();

// (The class is named Map after the language's own name for it; its kind is
// HostMap.)
class Map final : public Object {
 public:
  static constexpr Kind kKind = Kind::HostMap;
  static constexpr uint32_t kCaps = CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_ASSOCIATIVE |
                                    CAP_LOOKUP | CAP_KEYED | CAP_FN;
  // Wraps the table without copying it; the table must not change afterwards.
  explicit Map(HostTable* table) : Object(kKind, kCaps), table(table) {}

  ValueType* Type() override;  // MapType
  void Print(std::string& out) override;
  HostValue Unbox() override;
  Object* Cons(Value v) override;
  Value First() override;
  Object* More() override;
  Object* Next() override;
  Object* Seq() override;
  Value Conj(Value v) override;
  int64_t RawCount() override { return static_cast<int64_t>(table->size()); }
  Value Empty() override;
  Value Assoc(Value k, Value v) override;
  Value Dissoc(Value k) override;
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override;
  bool Contains(Value k) override { return table->count(k) != 0; }
  int Arity() override { return -1; }
  Result Invoke(Args args) override;

  // Every entry as a MapEntry, in walk order.
  ValueArray entries() const;

  HostTable* const table;
};

// MapType's Box: a HostTable as a Map over that very table.
Result boxHostTable(ValueType* self, const HostValue& h);

}  // namespace qk::vm
