/*
 * Builds and walks two kinds of sequence: list cells that carry their length, and cons cells whose
 * tail may be any sequence. Adding in front makes one cell that points at the old sequence and
 * leaves it as it was. A list cell finds its end from its count, while a cons cell has to look
 * into its tail, which may realise a lazy sequence.
 */
#include "vm/data/coll/list.h"

#include "vm/data/hash.h"
#include "vm/data/host_value.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/types.h"

namespace qk::vm {

constinit List theEmptyList;

List* List::Of(Value v) { return new List(v, &theEmptyList, 1, Value()); }

List* NewList(Args values) {
  List* l = &theEmptyList;
  // Goes from the last value to the first, as a cell needs its tail and the tail's count: for a b
  // c, c gets count 1, b 2 and a 3.
  for (size_t i = values.size(); i-- > 0;) l = new List(values[i], l, l->count + 1, Value());
  return l;
}
Object* NewListObj(Args values) { return NewList(values); }

ValueType* List::Type() { return ListType; }

Object* List::Seq() { return count > 0 ? this : EmptyList; }

void installListType() {
  theListType.box = [](ValueType*, const HostValue& h) -> Result {
    if (h.k != HostValue::K::Values) return {EmptyList, refuseBox(ListType, h).err};
    return NewListObj(Args(h.vals, h.n));
  };
}

void printSeq(std::string& out, Object* s) {
  out += '(';
  bool firstElem = true;
  while (!SeqIsEmpty(s)) {
    if (!firstElem) out += ' ';
    firstElem = false;
    s->First().Print(out);
    s = s->Next();
  }
  out += ')';
}

void List::Print(std::string& out) {
  if (count == 0) {
    out += "()";
    return;
  }
  printSeq(out, this);
}

HostValue List::Unbox() {
  // An empty list still asks for one slot, so the size is never zero.
  auto* arr = static_cast<Value*>(gcAlloc(sizeof(Value) * static_cast<size_t>(count > 0 ? count : 1)));
  size_t i = 0;
  for (List* l = this; l && l->count > 0; l = l->next) arr[i++] = l->first;
  return HostValue::ofValues(arr, i);
}

uint32_t List::Hash() {
  if (hasHash_.load(std::memory_order_acquire)) return hash_.load(std::memory_order_relaxed);
  uint32_t h = count == 0 ? hashOrdered(nullptr) : hashOrdered(this);
  // The hash is stored before the flag's release store, so a reader that sees the flag also sees
  // the hash.
  hash_.store(h, std::memory_order_relaxed);
  hasHash_.store(true, std::memory_order_release);
  return h;
}

Object* List::Cons(Value v) { return new List(v, this, count + 1, meta); }
Object* List::More() { return count > 1 ? next : EmptyList; }
Object* List::Next() { return count > 1 ? next : nullptr; }

Value List::Empty() {
  if (meta.isAbsent()) return EmptyList;
  return new List(Value(), nullptr, 0, meta);
}

Value List::ValueAtOr(Value k, Value dflt) {
  if (!k.isInt()) return dflt;
  int64_t i = k.asInt();
  if (i < 0 || i >= count) return dflt;
  List* l = this;
  while (i-- > 0) {
    l = l->next;
    if (!l || l->count == 0) return dflt;
  }
  return l->first;
}

Value List::WithMeta(Value m) { return new List(first, next, count, m); }

HostValue ConsCell::Unbox() { return HostValue::ofObject(this); }
ValueType* ConsCell::Type() { return ListType; }
void ConsCell::Print(std::string& out) { printSeq(out, this); }
uint32_t ConsCell::Hash() { return hashOrdered(this); }
Object* ConsCell::Cons(Value v) { return NewCons(v, this); }

// Unlike More, which hands out the tail as it is, this must know whether anything follows, so it
// realises a lazy tail.
Object* ConsCell::Next() {
  if (SeqIsEmpty(more)) return nullptr;
  if (more->kind() == Kind::LazySeq) {
    Object* r = lazySeqResolve(more);
    return SeqIsEmpty(r) ? nullptr : r;
  }
  return more;
}

// Starts at 1 for this cell and walks the rest, realising lazy tails on the way; nothing is
// cached.
int64_t ConsCell::RawCount() {
  int64_t n = 1;
  for (Object* s = Next(); s; s = s->Next()) {
    if (s == EmptyList) break;
    n++;
  }
  return n;
}

}  // namespace qk::vm
