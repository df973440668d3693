// The host-table set (see host_map.h for the tables and their key identity):
// Set, and SetWithMeta, a Set carrying metadata.
#pragma once

#include "vm/data/coll/host_map.h"
#include "vm/data/coll/set_base.h"

namespace qk::vm {

// What Set and SetWithMeta share: every operation on the table.
class HostSetBase : public SetBase<HostSetBase> {
 public:
  static constexpr uint32_t kCaps =
      CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_KEYED | CAP_IMETA | CAP_FN | CAP_HASHABLE;

  ValueType* Type() override;  // SetType
  Value First() override;
  Object* More() override;
  Object* Next() override;
  Object* Seq() override;
  int64_t RawCount() override { return static_cast<int64_t>(table->size()); }
  Value Empty() override;
  bool Contains(Value k) override { return table->count(k) != 0; }

  Value Disj(Value v);
  // The elements in walk order.
  ValueArray elements() const;
  template <class F>
  void forEachElement(F&& f) const {
    for (Value v : *table) f(v);
  }

  HostElemTable* const table;

 protected:
  HostSetBase(Kind k, HostElemTable* table) : SetBase(k, kCaps), table(table) {}
  // A copy of the table with v added.
  HostElemTable* with(Value v) const;
};

// (Named Set after the language's own name for it; its kind is HostSet.)
class Set final : public HostSetBase {
 public:
  static constexpr Kind kKind = Kind::HostSet;
  explicit Set(HostElemTable* table) : HostSetBase(kKind, table) {}
  Value Conj(Value v) override;
  Value Meta() override { return NIL; }
  Value WithMeta(Value m) override;
};

class SetWithMeta final : public HostSetBase {
 public:
  static constexpr Kind kKind = Kind::SetWithMeta;
  SetWithMeta(HostElemTable* table, Value meta) : HostSetBase(kKind, table), meta(meta) {}
  Value Conj(Value v) override;
  Value Meta() override { return meta; }
  Value WithMeta(Value m) override;

  const Value meta;
};

}  // namespace qk::vm
