// Reading and updating collections through their interfaces: assoc, dissoc,
// update, conj, disj, contains?, empty, get, key, val, nth, count, peek and
// pop. Each settles nil and its argument count first, then dispatches on
// what the collection implements; the per-kind results are the kinds' own.
#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/call_util.h"
#include "rt/seq_coerce.h"
#include "rt/seq_walk.h"
#include "vm/engine/arg_handover.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/hash.h"
#include "vm/data/coll/host_set.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/map_entry.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/coll/range.h"
#include "vm/engine/record.h"
#include "vm/data/coll/repeat.h"
#include "vm/data/coll/sorted_set.h"
#include "base/utf8.h"

namespace qk::rt {

using vm::Kind;
using vm::Object;
using vm::Value;

namespace {

bool isVector(Value v) { return v.is<vm::ArrayVector>() || v.is<vm::PersistentVector>(); }

bool isMapType(Value v) { return v.isObj() && vm::isMapKind(v.kind()); }

// What conj onto a map accepts: a map, a map entry or a two-element vector.
bool canConjMapEntry(Value v) {
  if (isMapType(v) || v.is<vm::MapEntry>()) return true;
  return isVector(v) && v->RawCount() == 2;
}

// The sequence after stepping n times from s with Next (lazy sequences
// realised on the way); none when it runs out first. Walks at most n cells.
Object* dropSeq(Object* s, int64_t n) {
  s = forceSeq(s);
  for (int64_t i = 0; i < n && !vm::SeqIsEmpty(s); i++) s = forceSeq(s->Next());
  return vm::SeqIsEmpty(s) ? nullptr : s;
}

// Whether a cons cell or lazy sequence has an element at index i >= 0.
bool walkHasIndex(Object* s, int64_t i) { return dropSeq(s, i) != nullptr; }

// Whether index i is within the elements of a counted value (strings by code
// point; cons cells and lazy sequences walked, never counted to their end;
// an endless repeat has every index).
bool countedHasIndex(Value c, int64_t i) {
  if (i < 0) return false;
  if (isString(c)) return i < c.as<vm::String>()->codePointCount();
  if (c.is<vm::ConsCell>() || c.is<vm::LazySeq>()) return walkHasIndex(c.asObject(), i);
  if (c.is<vm::Repeat>() && c.as<vm::Repeat>()->i < 0) return true;
  return i < c->RawCount();
}

Error* assocFailed(Value key) { return vm::Errorf("assoc failed for key %s", key); }

}  // namespace

Result assoc(Args args) {
  if (args.size() < 3 || args.size() % 2 == 0) return arityError(args.size());
  Value c = args[0];
  if (!c.has(vm::CAP_ASSOCIATIVE)) {
    if (Value t = args.size() == 3 ? linearAssoc(c, args[1], args[2]) : Value(); t.isPresent()) return t;
    return vm::Errorf("assoc expected Associative");
  }
  for (size_t i = 1; i < args.size(); i += 2) {
    c = c->Assoc(args[i], args[i + 1]);
    if (c.isNil()) return assocFailed(args[i]);
  }
  return c;
}

Result dissoc(Args args) {
  if (args.empty()) return arityError(0);
  if (args.size() == 1) return args[0];
  Value c = args[0];
  if (!c.has(vm::CAP_ASSOCIATIVE)) return vm::Errorf("dissoc expected Associative");
  for (size_t i = 1; i < args.size(); i++) {
    c = c->Dissoc(args[i]);
    if (c.isNil()) {
      if (args[0].isNil()) return NIL;
      return vm::Errorf("dissoc failed for key %s", args[i]);
    }
  }
  return c;
}

Result update(Args args) {
  if (args.size() < 3) return arityError(args.size());
  Value c = args[0].isNil() ? Value(vm::EmptyPersistentMap) : args[0];
  if (!c.has(vm::CAP_ASSOCIATIVE)) return vm::Errorf("update expected Associative");
  if (!c.has(vm::CAP_LOOKUP)) return vm::Errorf("update expected Lookup");
  Value f = args[2];
  if (!f.has(vm::CAP_FN)) return vm::Errorf("update expected Fn");
  QK_TRY(v, callWith(f, c->ValueAt(args[1]), args.subspan(3)));
  // A key the collection cannot take (a vector index past the end) fails as
  // assoc does, rather than giving nil.
  Value out = c->Assoc(args[1], v);
  if (out.isNil()) return assocFailed(args[1]);
  return out;
}

Result conj(Args args) {
  if (args.empty()) return Value(vm::NewArrayVector({}));
  if (args.size() == 1) return args[0];
  Value c = args[0].isNil() ? Value(vm::EmptyList) : args[0];
  if (isString(c)) return vm::Errorf("conj expected Collection");
  if (c.has(vm::CAP_COLLECTION)) {
    for (size_t i = 1; i < args.size(); i++) {
      if (isMapType(c) && !canConjMapEntry(args[i])) return vm::Errorf("conj expected map entry");
      c = c->Conj(args[i]);
    }
    return c;
  }
  if (c.has(vm::CAP_SEQ)) {
    Object* s = c.asObject();
    for (size_t i = 1; i < args.size(); i++) s = vm::NewCons(args[i], s);
    return Value(s);
  }
  if (Value t = args.size() == 2 ? linearConj(c, args[1]) : Value(); t.isPresent()) return t;
  return vm::Errorf("conj expected Collection");
}

Result disj(Args args) {
  if (args.empty()) return arityError(0);
  Value s = args[0];
  if (s.isNil()) return NIL;
  if (args.size() == 1) return s;
  for (size_t i = 1; i < args.size(); i++) {
    switch (s.isObj() ? s.kind() : Kind::Other) {
      case Kind::PersistentSet: s = s.as<vm::PersistentSet>()->Disj(args[i]); break;
      case Kind::SortedSet: s = s.as<vm::SortedSet>()->Disj(args[i]); break;
      case Kind::HostSet:
      case Kind::SetWithMeta: s = static_cast<vm::HostSetBase*>(s.asObject())->Disj(args[i]); break;
      default: return vm::Errorf("disj expected Set");
    }
  }
  return s;
}

Result containsP(Args args) {
  if (args.size() != 2) return arityError(args.size());
  Value c = args[0], k = args[1];
  if (c.isNil()) return FALSE_VALUE;
  if (c.has(vm::CAP_KEYED)) return Value::Bool(c->Contains(k));
  if (k.isInt() && c.has(vm::CAP_COUNTED)) return Value::Bool(countedHasIndex(c, k.asInt()));
  if (isString(c)) return vm::Errorf("contains? on a string requires an integer key, got %s", typeName(k));
  return FALSE_VALUE;
}

Result empty(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value c = args[0];
  if (c.isNil() || c.Type() == vm::StringType) return NIL;
  if (c.is<vm::InfiniteRange>()) return Value(vm::EmptyList);
  if (c.is<vm::Record>()) return vm::Errorf("empty is not supported on records");
  if (c.has(vm::CAP_COLLECTION)) return c->Empty();
  return NIL;
}

Result get(Args args) {
  if (args.size() != 2 && args.size() != 3) return arityError(args.size());
  Value nf = args.size() == 3 ? args[2] : NIL;
  if (!args[0].has(vm::CAP_LOOKUP)) return nf;
  return args.size() == 3 ? args[0]->ValueAtOr(args[1], nf) : args[0]->ValueAt(args[1]);
}

Result key(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!args[0].is<vm::MapEntry>()) return vm::Errorf("key expects map entry");
  return args[0].as<vm::MapEntry>()->key;
}

Result val(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!args[0].is<vm::MapEntry>()) return vm::Errorf("val expects map entry");
  return args[0].as<vm::MapEntry>()->val;
}

Result nth(Args args) {
  if (args.size() != 2 && args.size() != 3) return arityError(args.size());
  Value c = vm::takeArg(args, 0), ix = args[1];
  if (!ix.isInt()) return vm::Errorf("nth index must be an integer");
  bool hasNf = args.size() == 3;
  Value nf = hasNf ? args[2] : NIL;
  int64_t i = ix.asInt();
  auto outOfBounds = [&]() -> Result {
    if (hasNf) return nf;
    return vm::Errorf("nth index out of bounds");
  };
  if (c.isNil()) return nf;
  // A lazy sequence is walked without keeping its head.
  if (c.is<vm::LazySeq>() || c.is<vm::ConsCell>()) {
    if (i < 0) return outOfBounds();
    Error* err = nullptr;
    Object* at = dropSeq(seqToWalk(c, &err), i);
    if (err) return err;
    if (!at) return outOfBounds();
    return at->First();
  }
  if (c.has(vm::CAP_LOOKUP)) {
    if (hasNf) return c->ValueAtOr(ix, nf);
    if (c.has(vm::CAP_COUNTED) && !countedHasIndex(c, i)) return outOfBounds();
    return c->ValueAt(ix);
  }
  if (i < 0) return outOfBounds();
  Result s = seqOf(c);
  if (s.err) return nf;
  Object* at = dropSeq(s.val.asObject(), i);
  if (!at) return outOfBounds();
  return at->First();
}

namespace {

// The length of a sequence walked from s, which is the walk's only cursor.
int64_t countWalked(Object* s) {
  int64_t n = 0;
  for (; !vm::SeqIsEmpty(s); s = s->Next()) n++;
  return n;
}

}  // namespace

Result count(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value c = vm::takeArg(args, 0);
  // A lazy sequence is walked without keeping its head.
  if (c.is<vm::LazySeq>() || c.is<vm::ConsCell>()) {
    Error* err = nullptr;
    Object* s = seqToWalk(c, &err);
    if (err) return err;
    return MakeInt(countWalked(s));
  }
  if (c.isNil()) return MakeInt(0);
  if (isString(c)) return MakeInt(c.as<vm::String>()->codePointCount());
  if (c.has(vm::CAP_COUNTED)) return c->Count();
  return vm::Errorf("count expected Counted");
}

Result peek(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value c = args[0];
  if (c.isNil()) return NIL;
  if (c.is<vm::ArrayVector>()) {
    auto* v = c.as<vm::ArrayVector>();
    return v->n == 0 ? NIL : v->arr[v->n - 1];
  }
  if (c.is<vm::PersistentVector>()) {
    auto* v = c.as<vm::PersistentVector>();
    return v->count == 0 ? NIL : v->nth(v->count - 1);
  }
  if (c.is<vm::List>()) return c->First();
  return vm::Errorf("peek not supported on %s", typeName(c));
}

Result pop(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value c = args[0];
  if (c.isNil()) return NIL;
  if (c.is<vm::ArrayVector>()) {
    auto* v = c.as<vm::ArrayVector>();
    if (v->n == 0) return vm::Errorf("can't pop empty vector");
    return Value(vm::ArrayVectorOver(v->arr, v->n - 1));
  }
  if (c.is<vm::PersistentVector>()) {
    auto* v = c.as<vm::PersistentVector>();
    if (v->count == 0) return vm::Errorf("can't pop empty vector");
    vm::GcVector<Value> items;
    items.reserve(static_cast<size_t>(v->count));
    collectSeq(v->Seq(), items);
    return Value(vm::NewPersistentVector(Args(items.data(), items.size() - 1)));
  }
  if (c.has(vm::CAP_SEQ)) {
    Object* s = forceSeq(c->Next());
    if (vm::SeqIsEmpty(s)) return vm::Errorf("can't pop empty seq");
    return Value(s);
  }
  return vm::Errorf("pop expected Seq or Vec");
}

}  // namespace qk::rt
