/*
 * Implements records as immutable maps split in two: values of declared fields in a slot array,
 * other keys in a persistent map. RecordType::FieldIndex decides the side for a key, and lookups
 * and updates go through it. An update builds a new Record that shares whichever half did not
 * change. WithMeta carries the host origin over, while Assoc, Dissoc and Empty drop it, so Unbox
 * on a record they build gives that record itself.
 */
#include "vm/engine/record.h"

#include <cstring>

#include "vm/data/coll/array_vector.h"
#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/persistent_map.h"

namespace qk::vm {

const Value* copyValueList(Args values, size_t n) {
  auto* out = static_cast<Value*>(gcAlloc(sizeof(Value) * (n + 1)));
  for (size_t i = 0; i < n; ++i) out[i] = i < values.size() ? values[i] : NIL;
  return out;
}

// ---- RecordType ----

RecordType::RecordType(std::string_view name, Args fields)
    : ValueType(Kind::RecordType), typeName_(gcStrdup(name)), typeNameLen_(name.size()),
      fields_(copyValueList(fields, fields.size())), count_(static_cast<int64_t>(fields.size())) {}

RecordType* NewRecordType(std::string_view name, Args fields) { return new RecordType(name, fields); }

int64_t RecordType::FieldIndex(Value k) const {
  if (!k.is<Keyword>()) return -1;
  // Keywords are interned: identity is equality. Records have few fields, so
  // a scan beats a table; from the end, so a repeated name gives its last slot.
  for (int64_t i = count_ - 1; i >= 0; --i)
    if (fields_[i].asObject() == k.asObject()) return i;
  return -1;
}

// ---- Record ----

namespace {

PersistentMap* asMap(Value extra) { return extra.as<PersistentMap>(); }

// Slots the caller leaves unwritten must read as absent: NewRecord skips nil fields and Empty
// writes none at all.
Value* newSlots(int64_t n) { return static_cast<Value*>(gcAlloc(sizeof(Value) * static_cast<size_t>(n + 1))); }


}  // namespace

// The slot array is kept, not copied, so the caller must not write to it afterwards. An absent
// extra becomes the empty map because the methods call through extra_ without a check.
Record* NewRecordFromParts(RecordType* t, const Value* slots, Value extra, HostValue origin) {
  return new Record(t, slots, extra.isAbsent() ? Value(EmptyPersistentMap) : extra, Value(), origin);
}

Record* NewRecord(RecordType* t, Value map) {
  int64_t n = t->FieldCount();
  Value* slots = newSlots(n);
  Args fields = t->Fields();
  for (int64_t i = 0; i < n; ++i) {
    Value v = map.has(CAP_LOOKUP) ? map->ValueAtOr(fields[i], NIL) : NIL;
    // A nil leaves the slot absent, the same as a missing key: from {:x 1, :y nil}, Contains is
    // false for :y and RawCount is 1.
    if (!v.isNil()) slots[i] = v;
  }
  PersistentMap* extra = EmptyPersistentMap;
  if (map.is<PersistentMap>()) {
    map.as<PersistentMap>()->forEachEntry([&](Value k, Value v) {
      if (t->FieldIndex(k) < 0) extra = extra->assoc(k, v);
    });
  } else if (map.has(CAP_SEQUABLE) && !map.isNil()) {
    for (Object* s = map->Seq(); !SeqIsEmpty(s); s = s->Next()) {
      Value e = s->First();
      Value k = e->ValueAt(MakeInt(0));
      if (t->FieldIndex(k) < 0) extra = extra->assoc(k, e->ValueAt(MakeInt(1)));
    }
  }
  return new Record(t, slots, extra, Value(), HostValue::none());
}

HostValue Record::Unbox() { return origin_.k != HostValue::K::None ? origin_ : HostValue::ofObject(this); }

Value Record::ValueAtOr(Value k, Value dflt) {
  int64_t i = rtype_->FieldIndex(k);
  // An absent slot gives the default without a look in the extra map, as NewRecord and Assoc put
  // no declared key there.
  if (i >= 0) return slots_[i].isAbsent() ? dflt : slots_[i];
  return asMap(extra_)->ValueAtOr(k, dflt);
}

bool Record::Contains(Value k) {
  int64_t i = rtype_->FieldIndex(k);
  if (i >= 0) return slots_[i].isPresent();
  return asMap(extra_)->Contains(k);
}

int64_t Record::RawCount() {
  int64_t n = 0;
  for (Value s : FixedFields()) n += s.isPresent();
  return n + asMap(extra_)->RawCount();
}

Value Record::Assoc(Value k, Value v) {
  int64_t i = rtype_->FieldIndex(k);
  if (i >= 0) {
    // This copy is still private, so it may be written until the new record takes it. Assigning
    // nil here makes the slot present, unlike in NewRecord.
    auto* s = const_cast<Value*>(copyValueList(FixedFields(), FixedFields().size()));
    s[i] = v;
    return new Record(rtype_, s, extra_, Value(), HostValue::none());
  }
  return new Record(rtype_, slots_, asMap(extra_)->assoc(k, v), Value(), HostValue::none());
}

Value Record::Dissoc(Value k) {
  int64_t i = rtype_->FieldIndex(k);
  if (i < 0) return new Record(rtype_, slots_, asMap(extra_)->dissoc(k), Value(), HostValue::none());
  // Removing a declared field leaves the record type: a plain map in which
  // the other fields, empty ones as explicit nils, join the extra entries.
  PersistentMap* m = asMap(extra_);
  Args fields = rtype_->Fields();
  for (int64_t j = 0; j < rtype_->FieldCount(); ++j) {
    // Compared by key rather than by index, so a field name declared twice loses both slots.
    // Dropping :x from x = 1, y absent and extra {:z 3} gives {:y nil, :z 3}.
    if (fields[j].asObject() == k.asObject()) continue;
    m = m->assoc(fields[j], slots_[j].isAbsent() ? NIL : slots_[j]);
  }
  return m;
}

Value Record::Conj(Value x) {
  if (x.is<ArrayVector>() && x.as<ArrayVector>()->n == 2) {
    Args kv = x.as<ArrayVector>()->elements();
    return Assoc(kv[0], kv[1]);
  }
  return this;
}

Value Record::Empty() {
  return new Record(rtype_, newSlots(rtype_->FieldCount()), EmptyPersistentMap, Value(), HostValue::none());
}

Value Record::WithMeta(Value m) { return new Record(rtype_, slots_, extra_, m, origin_); }

// Collects the entries eagerly, fields in declared order and then the extra ones. Absent slots are
// skipped, which keeps the length equal to RawCount.
Object* Record::Seq() {
  if (RawCount() == 0) return EmptyList;
  GcVector<Value> items;
  Args fields = rtype_->Fields();
  for (int64_t i = 0; i < rtype_->FieldCount(); ++i) {
    if (slots_[i].isAbsent()) continue;
    Value kv[] = {fields[i], slots_[i]};
    items.push_back(NewArrayVector(kv));
  }
  for (Object* s = asMap(extra_)->Seq(); !SeqIsEmpty(s); s = s->Next()) items.push_back(s->First());
  return NewList(Args(items.data(), items.size()));
}

Result Record::Invoke(Args args) {
  if (args.size() == 1) return ValueAtOr(args[0], NIL);
  if (args.size() == 2) return ValueAtOr(args[0], args[1]);
  return Errorf("wrong number of arguments %d", static_cast<int64_t>(args.size()));
}

Result Record::InvokeMethod(Symbol* name, Args) {
  Value v = ValueAtOr(InternKeyword(name->view()), NIL);
  if (!v.isNil()) return v;
  return Errorf("no method %s on record %s", name->view(), rtype_->Name());
}

// The field terms are added, so their order does not matter, and absent slots contribute nothing.
// The type is left out, so records of two types with the same entries may share a hash although
// Equals tells them apart.
uint32_t Record::Hash() {
  uint32_t h = 0;
  Args fields = rtype_->Fields();
  for (int64_t i = 0; i < rtype_->FieldCount(); ++i)
    if (slots_[i].isPresent()) h += hashValue(fields[i]) ^ hashValue(slots_[i]);
  return mixFinish(asMap(extra_)->Hash() + h);
}

bool Record::Equals(Value other) {
  if (!other.is<Record>()) return false;
  Record* o = other.as<Record>();
  if (o->rtype_ != rtype_) return false;
  for (int64_t i = 0; i < rtype_->FieldCount(); ++i) {
    Value a = slots_[i], b = o->slots_[i];
    // An absent slot matches only another absent one: a record built from {:y nil} differs from
    // the same record after Assoc of :y to nil.
    if (a.isAbsent() || b.isAbsent()) {
      if (a.isAbsent() != b.isAbsent()) return false;
      continue;
    }
    if (!valueEquiv(a, b)) return false;
  }
  return asMap(extra_)->Equals(o->extra_);
}

void Record::Print(std::string& out) {
  out += '#';
  out += rtype_->Name();
  out += '{';
  bool first = true;
  Args fields = rtype_->Fields();
  for (int64_t i = 0; i < rtype_->FieldCount(); ++i) {
    if (!first) out += ", ";
    first = false;
    out += ':';
    out += fields[i].as<Keyword>()->view();
    out += ' ';
    // The output does not show the difference between an absent slot and a stored nil that
    // Contains sees.
    if (slots_[i].isAbsent()) out += "nil";
    else slots_[i].Print(out);
  }
  asMap(extra_)->forEachEntry([&](Value k, Value v) {
    if (!first) out += ", ";
    first = false;
    k.Print(out);
    out += ' ';
    v.Print(out);
  });
  out += '}';
}

}  // namespace qk::vm
