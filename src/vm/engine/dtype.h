// Deftypes: named types with positional fields read by name. Instances are
// compared and hashed by identity. Each DType is a type object of its own.
#pragma once

#include <string_view>

#include "vm/data/string.h"
#include "vm/data/types.h"
#include "vm/data/value.h"

namespace qk::vm {

class DType final : public ValueType {
 public:
  static constexpr Kind kKind = Kind::DType;
  DType(std::string_view name, Args fields);

  std::string_view Name() override { return {typeName_, typeNameLen_}; }
  HostValue Unbox() override { return HostValue::ofObject(this); }
  Args Fields() const { return Args(fields_, static_cast<size_t>(count_)); }  // Symbols
  int64_t FieldCount() const { return count_; }
  // The position of the field with this name, or -1.
  int64_t FieldIndex(std::string_view name) const;

 private:
  const char* typeName_;
  size_t typeNameLen_;
  const Value* fields_;
  int64_t count_;
};

DType* NewDType(std::string_view name, Args fields);

class DTypeInstance final : public Object {
 public:
  static constexpr Kind kKind = Kind::DTypeInstance;
  DTypeInstance(DType* t, const Value* fields)
      : Object(Kind::DTypeInstance, CAP_RECEIVER | CAP_HASHABLE | CAP_EQUALS), dtype_(t), fields_(fields) {}

  ValueType* Type() override { return dtype_; }
  void Print(std::string& out) override;  // #<P x=1 y=nil>
  uint32_t Hash() override;               // by identity
  bool Equals(Value other) override { return other.asObject() == this; }
  // The field named like the method; the arguments are ignored.
  Result InvokeMethod(Symbol* name, Args args) override;

  Args Fields() const { return Args(fields_, static_cast<size_t>(dtype_->FieldCount())); }
  DType* GetDType() const { return dtype_; }

 private:
  DType* dtype_;
  const Value* fields_;
};

// An instance with one value per declared field: missing trailing values are
// NIL, surplus ones are dropped.
DTypeInstance* NewDTypeInstance(DType* t, Args values);

}  // namespace qk::vm
