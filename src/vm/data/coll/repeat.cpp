/*
 * Represents repetition as a value and a count, so a step makes a new object with the count
 * lowered by one, while an endless repeat keeps its negative count.
 */
#include "vm/data/coll/repeat.h"

#include "vm/data/host_value.h"
#include "vm/data/coll/list.h"
#include "vm/data/types.h"

namespace qk::vm {

ValueType* Repeat::Type() { return RepeatType; }
HostValue Repeat::Unbox() { return HostValue::none(); }

void Repeat::Print(std::string& out) {
  out += '(';
  for (int64_t k = 0; k < i; k++) {
    if (k) out += ' ';
    val.Print(out);
  }
  out += ')';
}

Object* Repeat::Cons(Value v) {
  // Only a finite repeat can be expanded into a real list, at the cost of one node per copy.
  if (i < 0) return NewCons(v, this);
  List* l = &theEmptyList;
  for (int64_t k = 0; k < i; k++) l = new List(val, l, l->count + 1, Value());
  return new List(v, l, l->count + 1, Value());
}

Object* Repeat::Next() {
  if (i < 0) return new Repeat(val, i);
  if (i >= 2) return new Repeat(val, i - 1);
  return nullptr;
}

Object* Repeat::More() {
  Object* n = Next();
  return n ? n : EmptyList;
}

}  // namespace qk::vm
