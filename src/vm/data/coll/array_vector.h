// ArrayVector: the everyday vector, a plain array of values copied whole on
// every change. Past 32 elements Conj gives a PersistentVector; the two kinds
// compare, hash and print alike. The array is never written once the vector
// exists, so vectors, sequences and host code share it freely.
#pragma once

#include <cstdint>

#include "vm/data/value.h"

namespace qk::vm {

// The largest length that Conj (and Assoc at the end) still gives as an
// array vector.
constexpr int64_t arrayVectorPromotionThreshold = 32;

class ArrayVector final : public Object {
 public:
  static constexpr Kind kKind = Kind::ArrayVector;
  static constexpr uint32_t kCaps = CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_ASSOCIATIVE |
                                    CAP_LOOKUP | CAP_KEYED | CAP_IMETA | CAP_FN | CAP_HASHABLE | CAP_EQUALS;
  ArrayVector(const Value* arr, int64_t n) : Object(kKind, kCaps), arr(arr), n(n) {}

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
  uint32_t Hash() override;
  bool Equals(Value other) override;
  Object* Cons(Value v) override;
  Value First() override { return n > 0 ? arr[0] : NIL; }
  Object* More() override;
  Object* Next() override;
  Object* Seq() override;
  Value Conj(Value v) override;
  int64_t RawCount() override { return n; }
  Value Empty() override;
  Value Assoc(Value k, Value v) override;
  Value Dissoc(Value) override { return NIL; }
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override {
    return k.isInt() && k.asInt() >= 0 && k.asInt() < n ? arr[k.asInt()] : dflt;
  }
  bool Contains(Value k) override { return k.isInt() && k.asInt() >= 0 && k.asInt() < n; }
  Value Meta() override { return NIL; }
  Value WithMeta(Value m) override;
  int Arity() override { return 1; }
  Result Invoke(Args args) override;

  Args elements() const { return Args(arr, static_cast<size_t>(n)); }

  const Value* const arr;
  const int64_t n;
};

// An array vector over a fresh copy of the values, of any length.
ArrayVector* NewArrayVector(Args values);
// An array vector over this array itself (not copied); nobody may write it.
ArrayVector* ArrayVectorOver(const Value* arr, int64_t n);

class ArrayVectorSeq final : public Object {
 public:
  static constexpr Kind kKind = Kind::ArrayVectorSeq;
  static constexpr uint32_t kCaps = CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_LOOKUP;
  ArrayVectorSeq(ArrayVector* vec, int64_t i) : Object(kKind, kCaps), vec(vec), i(i) {}

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
  Object* Cons(Value v) override;
  Value First() override { return vec->arr[i]; }
  Object* More() override;
  Object* Next() override;
  Object* Seq() override { return this; }
  Value Conj(Value v) override { return Cons(v); }
  int64_t RawCount() override { return vec->n - i; }
  Value Empty() override;
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override {
    if (!k.isInt() || k.asInt() < 0 || k.asInt() >= vec->n - i) return dflt;
    return vec->arr[i + k.asInt()];
  }

  ArrayVector* const vec;
  const int64_t i;
};

// Vector equality, shared by both vector kinds (and map entries, which
// compare as the vector of their key and value): whether vector a equals b,
// where b is an array vector, a trie vector or a map entry of the same count
// with equal elements; any other b is not equal.
bool vectorEquals(Object* a, Value b);
// The element rule: nil against an empty list is equal; then the ValueEquals
// hook when it says yes; then a's own Equals; then same type and identical.
bool vectorElementEquals(Value a, Value b);

// Sets the Box function of ArrayVectorType (start-up).
void installArrayVectorType();

}  // namespace qk::vm
