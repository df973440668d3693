// TypedArray: the language's fixed-length, mutable array of bytes, 64-bit
// integers, doubles or values in one flat element list; and TypedArraySeq, a
// sequence that reads the live array. The length never changes; elements
// change in place through Set, and every holder sees a store.
#pragma once

#include <cstdint>

#include "vm/data/host_value.h"
#include "vm/data/value.h"

namespace qk::vm {

enum ArrayKind : uint8_t { ArrayByte = 0, ArrayInt = 1, ArrayFloat = 2, ArrayObject = 3 };

class TypedArray final : public Object {
 public:
  static constexpr Kind kKind = Kind::TypedArray;
  static constexpr uint32_t kCaps = CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_LOOKUP | CAP_IMETA | CAP_FN;
  // data points at len elements of the kind, in collector memory.
  TypedArray(ArrayKind kind, void* data, int64_t len) : Object(Kind::TypedArray, kCaps), kind_(kind), data_(data), len_(len) {}

  ArrayKind arrayKind() const { return kind_; }
  int64_t Len() const { return len_; }
  // The element at i (0 <= i < Len, checked by the caller) as a value.
  Value Get(int64_t i) const;
  // Stores v at i (0 <= i < Len, checked by the caller) with the kind's
  // coercion; on failure nothing is stored.
  Error* Set(int64_t i, Value v);
  // A new array of the same kind over a fresh copy of the elements.
  TypedArray* Clone() const;

  uint8_t* bytes() const { return static_cast<uint8_t*>(data_); }
  int64_t* ints() const { return static_cast<int64_t*>(data_); }
  double* floats() const { return static_cast<double*>(data_); }
  Value* values() const { return static_cast<Value*>(data_); }

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
  Object* Seq() override;
  Value Conj(Value v) override;
  int64_t RawCount() override { return len_; }
  Value Empty() override;
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override;
  Value Meta() override { return NIL; }
  Value WithMeta(Value) override { return this; }
  int Arity() override { return 1; }
  Result Invoke(Args args) override;

 private:
  ArrayKind kind_;
  void* data_;
  int64_t len_;
};

// Arrays of n zero elements (NIL for object arrays); n >= 0.
TypedArray* NewByteArray(int64_t n);
TypedArray* NewIntArray(int64_t n);
TypedArray* NewFloatArray(int64_t n);
TypedArray* NewObjectArray(int64_t n);
// Arrays over an existing element list in collector memory, not copied.
TypedArray* NewByteArrayFrom(uint8_t* data, int64_t n);
TypedArray* NewIntArrayFrom(int64_t* data, int64_t n);
TypedArray* NewFloatArrayFrom(double* data, int64_t n);
TypedArray* NewObjectArrayFrom(Value* data, int64_t n);

class TypedArraySeq final : public Object {
 public:
  static constexpr Kind kKind = Kind::TypedArraySeq;
  static constexpr uint32_t kCaps = CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_LOOKUP | CAP_IMETA;
  TypedArraySeq(TypedArray* arr, int64_t i) : Object(Kind::TypedArraySeq, kCaps), arr(arr), i(i) {}

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override { return HostValue::ofObject(this); }
  Object* Cons(Value v) override;
  Value First() override { return arr->Get(i); }
  Object* More() override;
  Object* Next() override;
  Object* Seq() override { return this; }
  Value Conj(Value v) override { return Cons(v); }
  int64_t RawCount() override { return arr->Len() - i; }
  Value Empty() override;
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override;
  Value Meta() override { return NIL; }
  Value WithMeta(Value) override { return this; }

  TypedArray* const arr;
  const int64_t i;
};

}  // namespace qk::vm
