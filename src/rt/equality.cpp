#include "rt/equality.h"

#include <cmath>

#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/seq_coerce.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/hash.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/map_entry.h"
#include "vm/data/num/num_compare.h"
#include "vm/data/num/number.h"
#include "base/thread.h"

namespace qk::rt {
namespace {

using vm::Kind;
using vm::Object;

// The default of ValueAtOr that tells a missing key: no value equals it.
class Sentinel final : public Object {
 public:
  constexpr Sentinel() : Object(Kind::Other, 0) {}
  vm::ValueType* Type() override { return vm::AnyType; }
};
constinit Sentinel theSentinel;
const Value sentinel{&theSentinel};

bool isNilValue(Value v) { return v.isAbsent() || v.isNil(); }
bool nilListEquivalent(Value a, Value b) {
  return (isNilValue(a) && b.asObject() == vm::EmptyList) || (a.asObject() == vm::EmptyList && isNilValue(b));
}
bool isNaN(Value v) { return v.isAnyFloat() && std::isnan(v.asFloat()); }

using vm::isMapKind;
using vm::isSetKind;
bool isVectorKind(Kind k) { return k == Kind::ArrayVector || k == Kind::PersistentVector || k == Kind::MapEntry; }
bool isMapLike(Kind k) { return k == Kind::PersistentMap || k == Kind::SortedMap; }
bool isSetLike(Kind k) { return k == Kind::PersistentSet || k == Kind::SortedSet; }

// A sequence has ended when it is none or the empty list (a lazy sequence
// that realises to either has ended too).
Object* live(Object* s) {
  s = forceSeq(s);
  return vm::SeqIsEmpty(s) ? nullptr : s;
}

// Lists (and any sequence) against a non-empty list: elements pairwise, two
// NaNs counting as equal here only.
bool listElementEquals(Value x, Value y) { return (isNaN(x) && isNaN(y)) || valueEquals(x, y); }

bool listWalk(Object* a, Object* b) {
  a = live(a);
  b = live(b);
  while (a) {
    if (!b) return false;
    if (!listElementEquals(a->First(), b->First())) return false;
    a = live(a->Next());
    b = live(b->Next());
  }
  return b == nullptr;
}

// The walk of two sequential values of any kinds: valueEquals elementwise.
bool sequenceWalk(Value a, Value b) {
  Object* s = toSeq(a);
  Object* t = toSeq(b);
  while (s) {
    if (!t) return false;
    if (!valueEquals(s->First(), t->First())) return false;
    s = live(s->Next());
    t = live(t->Next());
  }
  return t == nullptr;
}

// Calls f(key, value) for each entry of a map kind until f says stop.
template <class F>
void iterateMap(Value m, F f) {
  if (!m.has(vm::CAP_SEQUABLE)) return;
  for (Object* s = m->Seq(); !vm::SeqIsEmpty(s); s = s->Next()) {
    Value e = s->First();
    if (e.is<vm::MapEntry>()) {
      if (!f(e.as<vm::MapEntry>()->key, e.as<vm::MapEntry>()->val)) return;
    } else if (e.is<vm::ArrayVector>() && e.as<vm::ArrayVector>()->n == 2) {
      if (!f(e.as<vm::ArrayVector>()->arr[0], e.as<vm::ArrayVector>()->arr[1])) return;
    }
  }
}

template <class F>
void iterateSet(Value set, F f) {
  if (!set.has(vm::CAP_SEQUABLE)) return;
  for (Object* s = set->Seq(); !vm::SeqIsEmpty(s); s = s->Next())
    if (!f(s->First())) return;
}

int64_t countOf(Value v) { return v->RawCount(); }

// A sorted collection's lookup fails when its comparator cannot order the
// key against its own keys; for equality such a key is simply not there, so
// that equality answers the same whichever side is sorted.
template <class F>
bool lookupFailsAsAbsent(Value in, F lookup) {
  if (in.kind() != Kind::SortedMap && in.kind() != Kind::SortedSet) return lookup();
  try {
    return lookup();
  } catch (const vm::thrownPanic&) {
    return false;
  }
}

// Every entry of `from` is in `in` (found by in's own lookup) with an equal
// value; the counts are compared first.
bool entriesIn(Value from, Value in) {
  if (countOf(from) != countOf(in)) return false;
  bool ok = true;
  iterateMap(from, [&](Value k, Value v) {
    Value found = sentinel;
    lookupFailsAsAbsent(in, [&] {
      found = in->ValueAtOr(k, sentinel);
      return true;
    });
    ok = !found.sameAs(sentinel) && valueEquals(v, found);
    return ok;
  });
  return ok;
}

// Every member of `from` is reported present by `in`; counts first.
bool membersIn(Value from, Value in) {
  if (countOf(from) != countOf(in)) return false;
  if (!in.has(vm::CAP_KEYED)) return false;
  bool ok = true;
  iterateSet(from, [&](Value m) {
    ok = lookupFailsAsAbsent(in, [&] { return in->Contains(m); });
    return ok;
  });
  return ok;
}

bool mapEquals(Value a, Value b) { return entriesIn(a, b); }
bool setEquals(Value a, Value b) { return membersIn(a, b); }
bool crossMapEquals(Value a, Value b) {
  return isMapKind(a.kind()) && isMapKind(b.kind()) && entriesIn(a, b);
}
bool crossSetEquals(Value a, Value b) {
  return isSetKind(a.kind()) && isSetKind(b.kind()) && membersIn(a, b);
}

// Values held by value compare by content; every other kind by identity.
bool hostEquals(Value a, Value b) {
  switch (a.kind()) {
    case Kind::String: return stringView(a) == stringView(b);
    case Kind::Keyword: return a.as<vm::Keyword>()->view() == b.as<vm::Keyword>()->view();
    case Kind::Symbol: return a.as<vm::Symbol>()->view() == b.as<vm::Symbol>()->view();
    case Kind::Char: return a.asChar() == b.asChar();
    default: return a.sameAs(b);
  }
}

bool ownEquals(Value a, Value b) { return a.has(vm::CAP_EQUALS) && a->Equals(b); }

// Rules for two values of the same type object.
bool sameTypeEquals(Value a, Value b) {
  Kind ka = a.kind(), kb = b.kind();
  switch (ka) {
    case Kind::ArrayVector: {
      if (kb != Kind::ArrayVector) return a->Equals(b);
      auto* x = a.as<vm::ArrayVector>();
      auto* y = b.as<vm::ArrayVector>();
      if (x->n != y->n) return false;
      for (int64_t i = 0; i < x->n; i++)
        if (!nilListEquivalent(x->arr[i], y->arr[i]) && !valueEquals(x->arr[i], y->arr[i])) return false;
      return true;
    }
    case Kind::List:
      if (a.asObject() == vm::EmptyList) {
        if (kb == Kind::List) return b.asObject() == vm::EmptyList || b->RawCount() == 0;
        if (vm::isSequential(b)) return toSeq(b) == nullptr;
        return false;
      }
      if (b.asObject() == vm::EmptyList || !b.has(vm::CAP_SEQ)) return false;
      return listWalk(a.asObject(), b.asObject());
    case Kind::HostMap:
      if (kb == Kind::HostMap || isMapLike(kb)) return entriesIn(a, b);
      return false;
    case Kind::PersistentMap:
      if (kb == Kind::PersistentMap) return a->Equals(b);
      if (kb == Kind::SortedMap) return mapEquals(a, b);
      if (kb == Kind::HostMap) return entriesIn(b, a);
      return false;
    case Kind::SortedMap:
      if (kb == Kind::SortedMap || kb == Kind::PersistentMap) return mapEquals(a, b);
      if (kb == Kind::HostMap) return entriesIn(b, a);
      return false;
    case Kind::HostSet:
      if (kb == Kind::HostSet) return membersIn(a, b);
      if (isSetLike(kb)) return crossSetEquals(a, b);
      return false;
    case Kind::PersistentSet:
      if (isSetLike(kb)) return setEquals(a, b);
      if (kb == Kind::HostSet) return crossSetEquals(a, b);
      return false;
    case Kind::SortedSet:
      if (isSetLike(kb)) return setEquals(a, b);
      return false;
    default: break;
  }
  if (a.has(vm::CAP_EQUALS)) return a->Equals(b);
  if (vm::isSequential(a) && vm::isSequential(b)) return sequenceWalk(a, b);
  if (ka == kb) return hostEquals(a, b);
  return false;
}

}  // namespace

bool valueEquals(Value a, Value b) {
  bool an = isNilValue(a), bn = isNilValue(b);
  if (an || bn) return an && bn;
  if (vm::isNumber(a) && vm::isNumber(b)) return vm::NumEq(a, b);
  // Comparing collections compares their elements: values nested deeper than
  // the stack allows fail here instead of overflowing it.
  if (vm::stackNearlyExhausted()) [[unlikely]]
    vm::raise(errors::New("stack overflow: values nested too deeply to compare"));
  Kind ka = a.kind();
  if ((ka == Kind::Range || ka == Kind::InfiniteRange) && b.kind() == ka && a.asObject() == b.asObject()) return true;
  if (a.Type() == b.Type()) return sameTypeEquals(a, b);
  // Two vectors of different kinds: one walk decides (asking the other side
  // and then walking as sequences after a no would make nested vectors cost
  // time exponential in their depth).
  if (isVectorKind(ka) && isVectorKind(b.kind())) return a->Equals(b);
  if (ownEquals(a, b) || ownEquals(b, a)) return true;
  if (vm::isSequential(a) && vm::isSequential(b)) return sequenceWalk(a, b);
  if (isMapKind(ka) && isMapKind(b.kind())) return crossMapEquals(a, b);
  if (isSetKind(ka) && isSetKind(b.kind())) return crossSetEquals(a, b);
  return false;
}

Result equals(Args args) {
  if (args.empty()) return arityError(0);
  for (size_t i = 1; i < args.size(); i++)
    if (!valueEquals(args[0], args[i])) return vm::FALSE_VALUE;
  return vm::TRUE_VALUE;
}

}  // namespace qk::rt
