// Kind predicates (each tests the concrete kind of a value, not what it can
// do, and answers false for any other number of arguments), identical?,
// instance?, any?, and the vector slice subvec and reverse sequence rseq.
#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/seq_walk.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/map_entry.h"
#include "vm/data/num/num_compare.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/coll/sorted_map.h"
#include "vm/data/coll/sorted_set.h"

namespace qk::rt {

using vm::Kind;
using vm::Value;

namespace {

// Gives an absent value Kind::Other, so the predicates below can compare or switch on the result
// without first testing for absence.
Kind kindOrOther(Value v) { return v.isAbsent() ? Kind::Other : v.kind(); }

// A one-argument predicate over the kind of its argument.
template <bool (*Test)(Value)>
Result kindTest(Args args) {
  // The count is tested first and && stops there, so args[0] is not read from an empty list. A
  // wrong count answers false instead of an arity error.
  return Value::Bool(args.size() == 1 && Test(args[0]));
}

// Counts concrete function kinds only. A value that can merely be called, such as a Symbol, is
// left to isIfn.
bool isFnKind(Value v) {
  switch (kindOrOther(v)) {
    case Kind::Func:
    case Kind::Closure:
    case Kind::NativeFn:
    case Kind::MultiArityFn:
    case Kind::MultiFn: return true;
    default: return false;
  }
}
bool isDouble(Value v) { return v.isFloat(); }
// Goes by capability where isFnKind goes by kind: whatever carries CAP_FN passes, and Symbol and
// Promise are let in by name.
bool isIfn(Value v) { return v.has(vm::CAP_FN) || v.is<vm::Symbol>() || v.kind() == Kind::Promise; }
bool isSorted(Value v) { return v.is<vm::SortedMap>() || v.is<vm::SortedSet>(); }
bool isMap(Value v) { return kindOrOther(v) == Kind::PersistentMap || v.is<vm::SortedMap>(); }
bool isSet(Value v) { return kindOrOther(v) == Kind::PersistentSet || v.is<vm::SortedSet>(); }
bool isMapEntry(Value v) { return v.is<vm::MapEntry>(); }
bool isLazySeq(Value v) { return kindOrOther(v) == Kind::LazySeq; }
bool isVector(Value v) { return v.is<vm::ArrayVector>() || v.is<vm::PersistentVector>(); }
// The same two tests decide what rseq accepts, so a kind added here needs a branch there as well.
bool isReversible(Value v) { return isSorted(v) || isVector(v); }

bool identical(Value a, Value b) {
  // Values of different kinds are not identical, so Int 1 and Float 1.0 differ, as do a Float and
  // a Float32. Past this line b has a's kind, which lets each case read both sides with one
  // accessor.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Int: return a.asInt() == b.asInt();
    // Plain == on the numbers: NaN is not identical to itself, while 0.0 and -0.0 are.
    case Kind::Float:
    case Kind::Float32: return a.asFloat() == b.asFloat();
    case Kind::Char: return a.asChar() == b.asChar();
    // Numbers are held by value, the big ones too.
    case Kind::BigInt:
    case Kind::Ratio:
    case Kind::BigDecimal: return a.asObject()->Equals(b);
    // Compared by text, so two Strings built separately from the same characters are identical.
    case Kind::String:
    case Kind::Keyword:
    case Kind::Symbol: return vm::textOf(a) == vm::textOf(b);
    // Entries count as identical when their parts do. Two separate entries of key 1 and value "a"
    // match, but if the values are two separately built vectors the recursion reaches the address
    // test below and answers false.
    case Kind::MapEntry: {
      auto *x = a.as<vm::MapEntry>(), *y = b.as<vm::MapEntry>();
      return x == y || (identical(x->key, y->key) && identical(x->val, y->val));
    }
    default: return a.asObject() == b.asObject();
  }
}

}  // namespace

Result fnP(Args args) { return kindTest<isFnKind>(args); }
Result doubleP(Args args) { return kindTest<isDouble>(args); }
Result ifnP(Args args) { return kindTest<isIfn>(args); }
Result sortedP(Args args) { return kindTest<isSorted>(args); }
Result mapP(Args args) { return kindTest<isMap>(args); }
Result setP(Args args) { return kindTest<isSet>(args); }
Result mapEntryP(Args args) { return kindTest<isMapEntry>(args); }
Result lazySeqP(Args args) { return kindTest<isLazySeq>(args); }
Result reversibleP(Args args) { return kindTest<isReversible>(args); }

// The type must be the very object that args[1] reports, compared by address. A first argument
// that is no type answers false, and that test must precede the cast.
Result instanceP(Args args) {
  if (args.size() != 2) return arityError(args.size());
  if (!args[0].has(vm::CAP_TYPE)) return vm::FALSE_VALUE;
  return Value::Bool(args[1].Type() == static_cast<vm::ValueType*>(args[0].asObject()));
}

Result identicalP(Args args) {
  if (args.size() != 2) return arityError(args.size());
  return Value::Bool(identical(args[0], args[1]));
}

Result anyP(Args args) {
  if (args.size() != 1) return arityError(args.size());
  return vm::TRUE_VALUE;
}

Result subvec(Args args) {
  if (args.size() != 2 && args.size() != 3) return vm::Errorf("subvec expects 2-3 args");
  vm::Converted<int64_t> start = vm::ToInt(args[1]);
  if (!start.ok) return vm::Errorf("subvec expected Int start");
  Value v = args[0];
  if (!isVector(v)) return vm::Errorf("subvec expected vector");
  int64_t len = v->RawCount();
  int64_t end = len;
  if (args.size() == 3) {
    vm::Converted<int64_t> e = vm::ToInt(args[2]);
    if (!e.ok) return vm::Errorf("subvec expected Int end");
    end = e.val;
  }
  // Together the three tests give 0 <= start <= end <= len, which keeps the size cast below from
  // seeing a negative number. With 5 elements, start 5 and no end passes and gives an empty
  // vector; start 6 fails because the default end, 5, is less.
  if (start.val < 0 || end > len || end < start.val) return vm::Errorf("subvec: index out of bounds");
  vm::GcVector<Value> items;
  items.reserve(static_cast<size_t>(end - start.val));
  // The end is exclusive: start 2 and end 5 copy the elements at 2, 3 and 4.
  for (int64_t i = start.val; i < end; i++) items.push_back(v->ValueAt(MakeInt(i)));
  return Value(vm::NewArrayVector(Args(items.data(), items.size())));
}

Result rseq(Args args) {
  if (args.size() != 1) return vm::Errorf("wrong number of arguments");
  Value c = args[0];
  if (isSorted(c)) {
    vm::Object* s = c.is<vm::SortedMap>() ? c.as<vm::SortedMap>()->RSeq() : c.as<vm::SortedSet>()->RSeq();
    return vm::SeqIsEmpty(s) ? NIL : Value(s);
  }
  if (isVector(c)) {
    // An empty vector gives nil, matching the sorted branch; without this test the loop would
    // leave an empty list as the result.
    if (c->RawCount() == 0) return NIL;
    vm::Object* out = vm::EmptyList;
    // Each element goes on the front of the list, which reverses the order: [1 2 3] grows as (1),
    // (2 1), (3 2 1). The whole vector is walked at once, not lazily.
    forEachInSeq(c->Seq(), [&](Value x) {
      out = out->Cons(x);
      return true;
    });
    return Value(out);
  }
  return vm::Errorf("rseq not supported on: %s", typeName(c));
}

}  // namespace qk::rt
