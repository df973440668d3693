/*
 * Vectors held as a flat array of values, with a cursor type that walks them as a sequence. Conj
 * and Assoc copy the elements and leave the receiver as it was, which is what lets seqs, unboxed
 * host values and wrapped arrays share one element array without copying. Growth past a threshold,
 * or attaching metadata, moves the elements into a PersistentVector. Equality therefore works
 * across both vector kinds and map entries, through one indexed view. Empty results share a single
 * static vector.
 */
#include "vm/data/coll/array_vector.h"

#include <algorithm>
#include <cstring>

#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/host_value.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/map_entry.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/string.h"
#include "vm/data/types.h"

namespace qk::vm {

namespace {

// Room for n + extra values, at least one slot even when both are zero. Only the first n are
// filled; the caller writes the extra ones.
Value* copyValues(const Value* src, size_t n, size_t extra = 0) {
  size_t total = n + extra;
  auto* arr = static_cast<Value*>(gcAlloc(sizeof(Value) * (total ? total : 1)));
  if (n) std::memcpy(static_cast<void*>(arr), src, sizeof(Value) * n);
  return arr;
}

ArrayVector theEmptyArrayVector{nullptr, 0};

// An array vector of n elements in one block: the header, then the elements
// (zero-filled until the caller writes them through *elems). One
// allocation instead of two, and the elements sit beside their header.
static_assert(sizeof(ArrayVector) % alignof(Value) == 0);
ArrayVector* allocArrayVector(size_t n, Value** elems) {
  void* block = gcAlloc(sizeof(ArrayVector) + sizeof(Value) * n);
  auto* a = reinterpret_cast<Value*>(static_cast<char*>(block) + sizeof(ArrayVector));
  *elems = a;
  return new (block) ArrayVector(a, static_cast<int64_t>(n));
}

// Elements of any of the three vector-like kinds, read by index.
struct VecView {
  Object* o;
  int64_t n;
  // The default branch takes any other kind for a map entry, so objects must pass isVectorLike
  // before they are viewed.
  explicit VecView(Object* obj) : o(obj) {
    switch (o->kind()) {
      case Kind::ArrayVector: n = static_cast<ArrayVector*>(o)->n; break;
      case Kind::PersistentVector: n = static_cast<PersistentVector*>(o)->count; break;
      default: n = 2; break;  // a map entry
    }
  }
  Value at(int64_t i) const {
    switch (o->kind()) {
      case Kind::ArrayVector: return static_cast<ArrayVector*>(o)->arr[i];
      case Kind::PersistentVector: return static_cast<PersistentVector*>(o)->nth(i);
      default: return i == 0 ? static_cast<MapEntry*>(o)->key : static_cast<MapEntry*>(o)->val;
    }
  }
};

bool isVectorLike(Value v) {
  Kind k = v.isObj() ? v.kind() : Kind::Other;
  return k == Kind::ArrayVector || k == Kind::PersistentVector || k == Kind::MapEntry;
}

// The fallback when neither hook nor Equals decides. Numbers match only within their family, so
// Int 1 and Float 1.0 differ; strings, keywords and symbols compare by text, and other objects
// only by identity.
bool sameAndIdentical(Value a, Value b) {
  if (a.isImmediate() || b.isImmediate()) {
    if (a.isInt() && b.isInt()) return a.asInt() == b.asInt();
    if (a.isChar() && b.isChar()) return a.asChar() == b.asChar();
    if (a.isAnyFloat() && b.isAnyFloat()) return a.asFloat() == b.asFloat();
    return false;
  }
  Object* ao = a.asObject();
  Object* bo = b.asObject();
  if (ao == bo) return true;
  if (!ao || !bo || ao->kind() != bo->kind()) return false;
  switch (ao->kind()) {
    case Kind::String: return a.as<String>()->view() == b.as<String>()->view();
    case Kind::Keyword: return a.as<Keyword>()->view() == b.as<Keyword>()->view();
    case Kind::Symbol: return a.as<Symbol>()->view() == b.as<Symbol>()->view();
    default: return false;
  }
}

}  // namespace

// Nil and the empty list count as equal in either order, and this is settled before the hook or an
// element's own Equals is asked.
bool vectorElementEquals(Value a, Value b) {
  if ((a.isNil() && IsEmptyList(b.asObject())) || (IsEmptyList(a.asObject()) && b.isNil())) return true;
  if (ValueEquals) {
    if (ValueEquals(a, b)) return true;
    // The hook's no is final for a collection, whose own Equals would walk
    // the same elements a second time at every level of nesting.
    return a.has(CAP_EQUALS) && !a.has(CAP_SEQUABLE) && a->Equals(b);
  }
  if (a.has(CAP_EQUALS)) return a->Equals(b);
  return sameAndIdentical(a, b);
}

// The caller guarantees that a is vector-like; only b is checked. Kinds may differ: the vector [1
// 2] equals a map entry with key 1 and value 2.
bool vectorEquals(Object* a, Value b) {
  if (!isVectorLike(b)) return false;
  if (a == b.asObject()) return true;
  VecView x(a), y(b.asObject());
  if (x.n != y.n) return false;
  for (int64_t i = 0; i < x.n; i++)
    if (!vectorElementEquals(x.at(i), y.at(i))) return false;
  return true;
}

// Copies the values, so the caller may reuse its buffer afterwards, as a value stack does.
ArrayVector* NewArrayVector(Args values) {
  if (values.empty()) return &theEmptyArrayVector;
  Value* a;
  ArrayVector* v = allocArrayVector(values.size(), &a);
  std::memcpy(static_cast<void*>(a), values.data(), sizeof(Value) * values.size());
  return v;
}

// Keeps the pointer instead of copying: the array must outlive the vector and must not be changed
// after this call.
ArrayVector* ArrayVectorOver(const Value* arr, int64_t n) {
  return n == 0 ? &theEmptyArrayVector : new ArrayVector(arr, n);
}

void installArrayVectorType() {
  theArrayVectorType.box = [](ValueType* self, const HostValue& h) -> Result {
    if (h.k != HostValue::K::Values) return refuseBox(self, h);
    return ArrayVectorOver(h.vals, static_cast<int64_t>(h.n));
  };
}

// ---- ArrayVector ----

ValueType* ArrayVector::Type() { return ArrayVectorType; }

void ArrayVector::Print(std::string& out) {
  out += '[';
  for (int64_t i = 0; i < n; i++) {
    if (i) out += ' ';
    arr[i].Print(out);
  }
  out += ']';
}

HostValue ArrayVector::Unbox() { return HostValue::ofValues(arr, static_cast<size_t>(n)); }

// Order matters, and the arithmetic wraps modulo 2^32. Element hashes 5 and 7 give 31 * (31 * 1 +
// 5) + 7 = 1123 before the final mix; 7 and 5 give 1183.
uint32_t ArrayVector::Hash() {
  uint32_t h = 1;
  for (int64_t i = 0; i < n; i++) h = 31 * h + hashValue(arr[i]);
  return mixFinish(h);
}

bool ArrayVector::Equals(Value other) { return vectorEquals(this, other); }

Object* ArrayVector::Cons(Value v) { return NewCons(v, Seq()); }

// More and Next differ only at the end: with fewer than two elements More gives the empty list,
// Next a null pointer.
Object* ArrayVector::More() { return n < 2 ? EmptyList : new ArrayVectorSeq(this, 1); }
Object* ArrayVector::Next() { return n < 2 ? nullptr : new ArrayVectorSeq(this, 1); }
Object* ArrayVector::Seq() { return n == 0 ? EmptyList : new ArrayVectorSeq(this, 0); }

Value ArrayVector::Conj(Value v) {
  // A vector already at the threshold is the first to be promoted; one element below it, the
  // result is still an array vector.
  if (n + 1 > arrayVectorPromotionThreshold) {
    Value* a = copyValues(arr, static_cast<size_t>(n), 1);
    a[n] = v;
    return NewPersistentVector(Args(a, static_cast<size_t>(n + 1)));
  }
  Value* a;
  ArrayVector* out = allocArrayVector(static_cast<size_t>(n + 1), &a);
  if (n) std::memcpy(static_cast<void*>(a), arr, sizeof(Value) * static_cast<size_t>(n));
  a[n] = v;
  return out;
}

Value ArrayVector::Empty() { return &theEmptyArrayVector; }

// A key that is no Int or lies outside 0..n yields NIL, not an error. With n = 3, keys 0 to 2
// replace, 3 appends and 4 gives NIL.
Value ArrayVector::Assoc(Value k, Value v) {
  if (!k.isInt() || k.asInt() < 0 || k.asInt() > n) return NIL;
  int64_t i = k.asInt();
  // Also keeps the empty vector, whose only valid key is 0, away from the copy below.
  if (i == n) return Conj(v);
  Value* a;
  ArrayVector* out = allocArrayVector(static_cast<size_t>(n), &a);
  std::memcpy(static_cast<void*>(a), arr, sizeof(Value) * static_cast<size_t>(n));
  a[i] = v;
  return out;
}

// The result is of another kind: a PersistentVector is built from the elements, then a second
// header takes over its root and tail together with m.
Value ArrayVector::WithMeta(Value m) {
  PersistentVector* pv = NewPersistentVector(elements());
  return new PersistentVector(pv->count, pv->shift, pv->root, pv->tail, pv->tailOff, m);
}

Result ArrayVector::Invoke(Args args) {
  if (args.size() != 1) return Errorf("wrong number of arguments %d", args.size());
  Value k = args[0];
  if (!k.isInt()) return Errorf("vector key must be Int");
  // Unlike in Assoc, index n is out of bounds here, since there is no element to read.
  if (k.asInt() < 0 || k.asInt() >= n) return Errorf("index out of bounds: %d", k.asInt());
  return arr[k.asInt()];
}

// ---- ArrayVectorSeq ----

ValueType* ArrayVectorSeq::Type() { return ListType; }

void ArrayVectorSeq::Print(std::string& out) {
  out += '(';
  for (int64_t j = i; j < vec->n; j++) {
    if (j > i) out += ' ';
    vec->arr[j].Print(out);
  }
  out += ')';
}

// Points into the vector's own array: at i = 2 of 5 elements, the host sees 3 values starting at
// arr + 2.
HostValue ArrayVectorSeq::Unbox() { return HostValue::ofValues(vec->arr + i, static_cast<size_t>(vec->n - i)); }

Object* ArrayVectorSeq::Cons(Value v) { return NewCons(v, this); }
// Each step makes a new cursor over the same vector, so earlier seqs stay valid; the bound check
// keeps i below n.
Object* ArrayVectorSeq::More() { return i + 1 >= vec->n ? EmptyList : new ArrayVectorSeq(vec, i + 1); }
Object* ArrayVectorSeq::Next() { return i + 1 >= vec->n ? nullptr : new ArrayVectorSeq(vec, i + 1); }
Value ArrayVectorSeq::Empty() { return EmptyList; }

}  // namespace qk::vm
