/*
 * Builds deftype descriptors and their instances, whose values sit in an array parallel to the
 * descriptor's field names, so printing and field access both pair a name with a value by
 * position.
 */
#include "vm/engine/dtype.h"

#include <cstdint>

#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/engine/record.h"

namespace qk::vm {

DType::DType(std::string_view name, Args fields)
    : ValueType(Kind::DType), typeName_(gcStrdup(name)), typeNameLen_(name.size()),
      fields_(copyValueList(fields, fields.size())), count_(static_cast<int64_t>(fields.size())) {}

DType* NewDType(std::string_view name, Args fields) { return new DType(name, fields); }

int64_t DType::FieldIndex(std::string_view name) const {
  // Searching from the end makes the last of several equal names win: with fields x, y, x, the
  // name x gives 2.
  for (int64_t i = count_ - 1; i >= 0; --i)
    if (textOf(fields_[i]) == name) return i;
  return -1;
}

DTypeInstance* NewDTypeInstance(DType* t, Args values) {
  return new DTypeInstance(t, copyValueList(values, static_cast<size_t>(t->FieldCount())));
}

void DTypeInstance::Print(std::string& out) {
  out += "#<";
  out += dtype_->Name();
  Args names = dtype_->Fields();
  for (int64_t i = 0; i < dtype_->FieldCount(); ++i) {
    out += ' ';
    out += textOf(names[i]);
    out += '=';
    if (fields_[i].isAbsent()) out += "nil";
    else fields_[i].Print(out);
  }
  out += '>';
}

// Only the object's address feeds the hash, which agrees with Equals comparing pointers; the two
// must change together.
uint32_t DTypeInstance::Hash() { return mixFinish(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this))); }

Result DTypeInstance::InvokeMethod(Symbol* name, Args) {
  int64_t i = dtype_->FieldIndex(name->view());
  if (i < 0) return Errorf("no field %s on deftype %s", name->view(), dtype_->Name());
  return fields_[i];
}

}  // namespace qk::vm
