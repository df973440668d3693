// Records: user-defined map types with a fixed list of field keywords. A
// record's declared fields live in slots (a slot may be empty: the field is
// absent), every other key in an extra map. Each RecordType is a type object
// of its own, compared by identity, so protocols dispatch on it. Host records
// reach the language as records that keep the host value they came from.
#pragma once

#include <string_view>

#include "vm/data/host_value.h"
#include "vm/data/string.h"
#include "vm/data/types.h"
#include "vm/data/value.h"

namespace qk::vm {

// A collector copy of n values: the given ones, then NIL up to n. Field and
// name lists of the user-defined types are kept this way.
const Value* copyValueList(Args values, size_t n);

class RecordType final : public ValueType {
 public:
  static constexpr Kind kKind = Kind::RecordType;
  RecordType(std::string_view name, Args fields);

  std::string_view Name() override { return {typeName_, typeNameLen_}; }
  std::string_view TypeName() { return Name(); }
  HostValue Unbox() override { return HostValue::ofObject(this); }
  Args Fields() const { return Args(fields_, static_cast<size_t>(count_)); }
  int64_t FieldCount() const { return count_; }
  // The slot of a field key (the last one for a repeated name), or -1.
  int64_t FieldIndex(Value k) const;

 private:
  const char* typeName_;
  size_t typeNameLen_;
  const Value* fields_;  // Keywords
  int64_t count_;
};

// A record type named `name` with these field keywords.
RecordType* NewRecordType(std::string_view name, Args fields);

class Record final : public Object {
 public:
  static constexpr Kind kKind = Kind::Record;
  static constexpr uint32_t kCaps = CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_ASSOCIATIVE | CAP_LOOKUP |
                                    CAP_KEYED | CAP_FN | CAP_RECEIVER | CAP_IMETA | CAP_HASHABLE | CAP_EQUALS;
  // slots: one per field of the type, absent for an empty slot; never
  // written once the record exists. extra: a PersistentMap.
  Record(RecordType* t, const Value* slots, Value extra, Value meta, HostValue origin)
      : Object(Kind::Record, kCaps), rtype_(t), slots_(slots), extra_(extra), meta_(meta), origin_(origin) {}

  ValueType* Type() override { return rtype_; }
  void Print(std::string& out) override;  // #user.Point{:x 1, :y nil}
  HostValue Unbox() override;             // the origin, else the record
  uint32_t Hash() override;
  bool Equals(Value other) override;
  Object* Seq() override;
  Value Conj(Value v) override;
  int64_t RawCount() override;
  Value Empty() override;
  Value Assoc(Value k, Value v) override;
  Value Dissoc(Value k) override;
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override;
  bool Contains(Value k) override;
  Value Meta() override { return meta_.isAbsent() ? NIL : meta_; }
  Value WithMeta(Value m) override;
  int Arity() override { return -1; }
  Result Invoke(Args args) override;
  Result InvokeMethod(Symbol* name, Args args) override;

  RecordType* GetRecordType() const { return rtype_; }
  // The slots (absent for empty ones), the extra map, the origin.
  Args FixedFields() const { return Args(slots_, static_cast<size_t>(rtype_->FieldCount())); }
  Value Extra() const { return extra_; }
  const HostValue& Origin() const { return origin_; }

 private:
  RecordType* rtype_;
  const Value* slots_;
  Value extra_;
  Value meta_;  // absent: none
  HostValue origin_;
};

// A record of type t from a map: declared fields mapped to anything but NIL
// fill their slots, every other entry goes to the extra map.
Record* NewRecord(RecordType* t, Value map);
// A record from its parts (the module reader and host records); slots has one
// entry per field, absent for an empty slot; origin may be none.
Record* NewRecordFromParts(RecordType* t, const Value* slots, Value extra, HostValue origin);

}  // namespace qk::vm
