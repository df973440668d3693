/*
 * Implements the set operations over a host element table. Conj and Disj copy the table, change
 * the copy and wrap it in a new set, whereas WithMeta shares the existing table, which works
 * because no method here changes a table in place. Seq, More and Next walk an array filled by
 * elements.
 */
#include "vm/data/coll/host_set.h"

#include "vm/data/types.h"

namespace qk::vm {

ValueType* HostSetBase::Type() { return SetType; }

ValueArray HostSetBase::elements() const {
  ValueArray out = newValueArray(static_cast<int64_t>(table->size()));
  int64_t i = 0;
  for (Value v : *table) out.data[i++] = v;
  return out;
}

Object* HostSetBase::Seq() { return seqOver<SetSeq>(elements()); }

Value HostSetBase::First() { return table->empty() ? NIL : *table->begin(); }

Object* HostSetBase::More() {
  if (table->size() < 2) return EmptyList;
  return new SetSeq(elements(), 1);
}

Object* HostSetBase::Next() {
  if (table->size() < 2) return nullptr;
  return new SetSeq(elements(), 1);
}

HostElemTable* HostSetBase::with(Value v) const {
  HostElemTable* t = gcNew<HostElemTable>(*table);
  // An equal element already present stays, so adding a second String with the same text keeps the
  // first object.
  t->insert(v);
  return t;
}

Value HostSetBase::Disj(Value v) {
  HostElemTable* t = gcNew<HostElemTable>(*table);
  t->erase(v);
  return new Set(t);
}

Value HostSetBase::Empty() { return new Set(newHostElemTable()); }

Value Set::Conj(Value v) { return new Set(with(v)); }
Value Set::WithMeta(Value m) { return new SetWithMeta(table, m); }

Value SetWithMeta::Conj(Value v) { return new SetWithMeta(with(v), meta); }
Value SetWithMeta::WithMeta(Value m) { return new SetWithMeta(table, m); }

}  // namespace qk::vm
