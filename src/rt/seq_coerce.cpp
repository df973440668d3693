/*
 * Picks the way to walk a value from its kind and capabilities. Nil and the empty list are settled
 * first, then lazy sequences, so that seqOf can pass them on unrealised; a value's own Seq is
 * preferred to the value itself. seqToWalk chains emptyByCount, seqOf and forceSeq.
 */
#include "rt/seq_coerce.h"

#include "base/fmt.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/coll/list.h"
#include "vm/data/types.h"

namespace qk::rt {

using vm::Kind;
using vm::Object;
using vm::Value;

vm::Result seqOf(Value v) {
  if (v.isNil() || v.asObject() == vm::EmptyList) return Value();
  if (v.is<vm::LazySeq>()) return v;
  if (v.has(vm::CAP_SEQUABLE)) {
    Object* s = v->Seq();
    if (vm::SeqIsEmpty(s)) return Value();
    return Value(s);
  }
  if (v.has(vm::CAP_SEQ)) return v;
  return vm::Errorf("don't know how to create ISeq from %s", v.Type()->Name());
}

Object* toSeq(Value v) {
  if (!v.isObj() || v.isNil() || v.asObject() == vm::EmptyList) return nullptr;
  Object* o = v.asObject();
  if (v.is<vm::LazySeq>()) {
    Object* s = v.as<vm::LazySeq>()->Resolve();
    return vm::SeqIsEmpty(s) ? nullptr : s;
  }
  // A cons cell holds an element; counting it would realise its whole rest.
  if (o->has(vm::CAP_COUNTED) && v.kind() != Kind::Cons && o->RawCount() == 0) return nullptr;
  if (o->has(vm::CAP_SEQUABLE)) {
    Object* s = o->Seq();
    return s == vm::EmptyList ? nullptr : s;
  }
  if (o->has(vm::CAP_SEQ)) return o;
  return nullptr;
}

Object* forceSeq(Object* s) {
  if (s && s->kind() == Kind::LazySeq) return static_cast<vm::LazySeq*>(s)->Resolve();
  return s;
}

bool emptyByCount(Value c) {
  return c.has(vm::CAP_COLLECTION) && !c.is<vm::ConsCell>() && !c.is<vm::LazySeq>() && c->RawCount() == 0;
}

namespace {

// Kept out of line so that its frame is dead when seqToWalk clears the stack; inlined, its copies
// of the head could stay in a live frame.
[[gnu::noinline]] Object* startWalk(Value coll, Error** err) {
  // An empty counted collection stops here, before seqOf could refuse it.
  if (coll.isNil() || emptyByCount(coll)) return nullptr;
  vm::Result s = seqOf(coll);
  if (s.err) {
    *err = s.err;
    return nullptr;
  }
  return s.val.isAbsent() ? nullptr : forceSeq(s.val.asObject());
}

}  // namespace

Object* seqToWalk(Value coll, Error** err) {
  Object* s = startWalk(coll, err);
  vm::clearDeadStack();
  return s;
}

}  // namespace qk::rt
