/*
 * Implements fixed-length arrays of bytes, integers, doubles or values over one untyped block,
 * with the kind choosing how an element is read, written, sized and printed. Get and Set do no
 * bounds check, so the lookup, call and sequence methods test the index before they reach Get.
 * Sequences and unboxed slices refer to the array's own storage, so later writes show through
 * them, while Clone and Conj build new arrays. The length never changes after construction.
 */
#include "vm/data/typed_array.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "vm/data/num/bigint.h"
#include "base/fmt.h"
#include "vm/data/host_type.h"
#include "vm/data/host_value.h"
#include "vm/data/coll/list.h"
#include "vm/data/num/num_compare.h"
#include "vm/data/types.h"

namespace qk::vm {

namespace {

size_t elemSize(ArrayKind k) {
  switch (k) {
    case ArrayByte: return 1;
    case ArrayInt: return sizeof(int64_t);
    case ArrayFloat: return sizeof(double);
    case ArrayObject: return sizeof(Value);
  }
  return 1;
}

// Zeroed storage for n elements. Numbers hold no pointers, so their storage
// is not scanned.
void* newStorage(ArrayKind k, int64_t n) {
  // The division catches a byte count that would wrap: 2^61 eight-byte elements multiply to 0 in
  // 64 bits and would yield a tiny block.
  if (n > 0 && static_cast<uint64_t>(n) > SIZE_MAX / elemSize(k)) throw std::bad_alloc();
  size_t bytes = elemSize(k) * static_cast<size_t>(n > 0 ? n : 0);
  if (k == ArrayObject) {
    // Values can point at collected objects, so this block comes from the scanned allocator. At
    // least one byte is requested, even for an empty array.
    auto* vals = static_cast<Value*>(gcAlloc(bytes ? bytes : 1));
    for (int64_t i = 0; i < n; i++) vals[i] = NIL;
    return vals;
  }
  void* p = gcAllocAtomic(bytes ? bytes : 1);
  std::memset(p, 0, bytes);
  return p;
}

// A negative length is treated as zero, both for the storage and for the recorded length.
TypedArray* newArray(ArrayKind k, int64_t n) { return new TypedArray(k, newStorage(k, n), n > 0 ? n : 0); }

const char* printPrefix(ArrayKind k) {
  switch (k) {
    case ArrayByte: return "#byte-array[";
    case ArrayInt: return "#int-array[";
    case ArrayFloat: return "#double-array[";
    case ArrayObject: return "#object-array[";
  }
  return "#array[";
}

void printElems(std::string& out, const TypedArray* a, int64_t from) {
  for (int64_t i = from; i < a->Len(); i++) {
    if (i > from) out += ' ';
    // An object array can hold itself.
    if (a->arrayKind() == ArrayObject) printReferenced(a, a->Get(i), out);
    else a->Get(i).Print(out);
  }
}

}  // namespace

TypedArray* NewByteArray(int64_t n) { return newArray(ArrayByte, n); }
TypedArray* NewIntArray(int64_t n) { return newArray(ArrayInt, n); }
TypedArray* NewFloatArray(int64_t n) { return newArray(ArrayFloat, n); }
TypedArray* NewObjectArray(int64_t n) { return newArray(ArrayObject, n); }
// The From forms take over the caller's buffer without copying or checking n, so it must hold n
// elements and outlive the array.
TypedArray* NewByteArrayFrom(uint8_t* data, int64_t n) { return new TypedArray(ArrayByte, data, n); }
TypedArray* NewIntArrayFrom(int64_t* data, int64_t n) { return new TypedArray(ArrayInt, data, n); }
TypedArray* NewFloatArrayFrom(double* data, int64_t n) { return new TypedArray(ArrayFloat, data, n); }
TypedArray* NewObjectArrayFrom(Value* data, int64_t n) { return new TypedArray(ArrayObject, data, n); }

Value TypedArray::Get(int64_t i) const {
  switch (kind_) {
    case ArrayByte: return MakeInt(bytes()[i]);
    case ArrayInt: return MakeInt(ints()[i]);
    case ArrayFloat: return Value::MakeFloat(floats()[i]);
    case ArrayObject: return values()[i];
  }
  return NIL;
}

// Returns nullptr on success; on a type or range error the old element stays. The caller must have
// checked i.
Error* TypedArray::Set(int64_t i, Value v) {
  switch (kind_) {
    case ArrayByte:
      if (!v.isInt()) return Errorf("byte-array expects Int, got %s", v.Type()->Name());
      // Keeps the low eight bits, so 256 is stored as 0 and -1 as 255, which Get reads back as
      // 255.
      bytes()[i] = static_cast<uint8_t>(static_cast<uint64_t>(v.asInt()) & 0xFF);
      return nullptr;
    case ArrayInt:
      if (v.isInt()) {
        ints()[i] = v.asInt();
        return nullptr;
      }
      if (v.is<BigInt>()) {
        int64_t n;
        // A big integer is accepted as long as its value fits in 64 bits.
        if (!v.as<BigInt>()->ToInt64(n)) return errors::New("bigint too large for int-array");
        ints()[i] = n;
        return nullptr;
      }
      return Errorf("int-array expects Int, got %s", v.Type()->Name());
    case ArrayFloat: {
      Converted<double> d = ToFloat(v);
      if (!d.ok) return Errorf("double-array expects numeric, got %s", v.Type()->Name());
      floats()[i] = d.val;
      return nullptr;
    }
    case ArrayObject:
      values()[i] = v;
      return nullptr;
  }
  return nullptr;
}

TypedArray* TypedArray::Clone() const {
  TypedArray* c = newArray(kind_, len_);
  // Copies the elements bitwise, so a cloned object array holds the same objects, not copies of
  // them.
  std::memcpy(c->data_, data_, elemSize(kind_) * static_cast<size_t>(len_));
  return c;
}

ValueType* TypedArray::Type() { return TypedArrayType; }

void TypedArray::Print(std::string& out) {
  out += printPrefix(kind_);
  printElems(out, this, 0);
  out += ']';
}

// The host element list itself, shared: a list of bytes, int64s or doubles
// (a HostSlice over the array's storage), or of values.
HostValue TypedArray::Unbox() {
  auto n = static_cast<size_t>(len_);
  const HostType* elem = nullptr;
  switch (kind_) {
    case ArrayByte: elem = &hostUint8Type; break;
    case ArrayInt: elem = &hostInt64Type; break;
    case ArrayFloat: elem = &hostFloat64Type; break;
    case ArrayObject: return HostValue::ofValues(values(), n);
  }
  auto* slice = gcNew<HostSlice>(HostSlice{data_, n});
  return HostValue::ofPtr(slice, hostSliceOf(elem));
}

Object* TypedArray::Seq() { return len_ == 0 ? nullptr : new TypedArraySeq(this, 0); }

// The result is an object array whatever the source kind, since v may be of any type. Adding to a
// byte array of length 3 gives an object array of length 4 and leaves the source unchanged.
Value TypedArray::Conj(Value v) {
  TypedArray* out = NewObjectArray(len_ + 1);
  for (int64_t i = 0; i < len_; i++) out->values()[i] = Get(i);
  out->values()[len_] = v;
  return out;
}

Value TypedArray::Empty() { return NewObjectArray(0); }

Value TypedArray::ValueAtOr(Value k, Value dflt) {
  // A bad or missing index falls back to dflt here, while calling the array with it reports an
  // error.
  if (!k.isInt() || k.asInt() < 0 || k.asInt() >= len_) return dflt;
  return Get(k.asInt());
}

Result TypedArray::Invoke(Args args) {
  if (args.size() != 1) return Errorf("wrong number of arguments %d", args.size());
  if (!args[0].isInt()) return errors::New("array index must be Int");
  int64_t i = args[0].asInt();
  if (i < 0 || i >= len_) return Errorf("array index %d out of bounds for length %d", i, len_);
  return Get(i);
}

// ---- TypedArraySeq ----

ValueType* TypedArraySeq::Type() { return ListType; }

void TypedArraySeq::Print(std::string& out) {
  out += '(';
  printElems(out, arr, i);
  out += ')';
}

Object* TypedArraySeq::Cons(Value v) { return NewCons(v, this); }
// Each step makes a new small sequence over the same array, without copying elements; Next ends
// with nullptr and More with the empty list.
Object* TypedArraySeq::More() { return i + 1 >= arr->Len() ? EmptyList : new TypedArraySeq(arr, i + 1); }
Object* TypedArraySeq::Next() { return i + 1 >= arr->Len() ? nullptr : new TypedArraySeq(arr, i + 1); }
Value TypedArraySeq::Empty() { return EmptyList; }

Value TypedArraySeq::ValueAtOr(Value k, Value dflt) {
  // Positions count from the sequence's start: with length 5 and i = 2, keys 0 to 2 are valid and
  // key 2 reads element 4.
  if (!k.isInt() || k.asInt() < 0 || k.asInt() >= arr->Len() - i) return dflt;
  return arr->Get(i + k.asInt());
}

}  // namespace qk::vm
