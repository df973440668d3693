/*
 * Lets a key/value pair act as a two-element vector without being stored as one. Reads, printing
 * and hashing use the two fields directly; equality, Seq, Conj and Empty build a temporary array
 * vector and let it answer. MapEntryKV goes the other way and takes a pair out of either form.
 */
#include "vm/data/coll/map_entry.h"

#include "vm/data/coll/array_vector.h"
#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/types.h"

namespace qk::vm {

ValueType* MapEntry::Type() { return ArrayVectorType; }

void MapEntry::Print(std::string& out) {
  out += '[';
  key.Print(out);
  out += ' ';
  val.Print(out);
  out += ']';
}

HostValue MapEntry::Unbox() {
  ValueArray a = newValueArray(2);
  a.data[0] = key;
  a.data[1] = val;
  return HostValue::ofValues(a.data, 2);
}

uint32_t MapEntry::Hash() {
  // Folds in order, so swapping key and value matters: element hashes 2 and 3 give 31 * (31 + 2) +
  // 3 = 1026 before mixing.
  uint32_t h = 1;
  h = 31 * h + hashValue(key);
  h = 31 * h + hashValue(val);
  return mixFinish(h);
}

// The entry is the vector [key val] in every operation that goes beyond the
// pair itself; the vector's own operations answer them.
Value MapEntry::asVector() const {
  ValueArray a = newValueArray(2);
  a.data[0] = key;
  a.data[1] = val;
  return ArrayVectorOver(a.data, 2);
}

bool MapEntry::Equals(Value other) { return asVector()->Equals(other); }
Object* MapEntry::Seq() { return asVector()->Seq(); }
Object* MapEntry::Cons(Value v) { return NewCons(v, Seq()); }
Value MapEntry::Conj(Value v) { return asVector()->Conj(v); }
Value MapEntry::Empty() { return asVector()->Empty(); }
// A walk sees the key, then this one-element list of the value, then the end.
Object* MapEntry::More() { return List::Of(val); }

Value MapEntry::ValueAtOr(Value k, Value dflt) {
  if (k.isInt()) {
    if (k.asInt() == 0) return key;
    if (k.asInt() == 1) return val;
  }
  return dflt;
}

KV MapEntryKV(Value e) {
  if (e.is<MapEntry>()) {
    auto* me = e.as<MapEntry>();
    return {me->key, me->val, true};
  }
  if (e.is<ArrayVector>()) {
    auto* v = e.as<ArrayVector>();
    if (v->n == 2) return {v->arr[0], v->arr[1], true};
  }
  return {NIL, NIL, false};
}

}  // namespace qk::vm
