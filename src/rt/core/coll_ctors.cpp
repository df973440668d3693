// Constructors of collections and names: vector, list, hash-set, hash-map,
// array-map, the sorted maps and sets, vec, range, keyword and symbol; and
// fnComparator, which turns a language function into a comparator.
#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/seq_coerce.h"
#include "rt/seq_walk.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/num/bigint.h"
#include "vm/data/num/num_compare.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/data/coll/range.h"
#include "vm/data/coll/sorted_map.h"
#include "vm/data/coll/sorted_set.h"
#include "vm/data/typed_array.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/var.h"

namespace qk::rt {

using vm::Object;
using vm::Value;

namespace {

// Accepts two styles of comparator. A boolean answer is treated as a less-than predicate and may
// cost a second call with the arguments swapped; any other answer is read as a number whose sign
// is the order. With a less-than f, (1, 2) gives true and so -1; (2, 1) gives false, then true in
// reverse, so 1; (2, 2) gives false twice, so 0. An error from f is handed back in the result, and
// the 0 beside it carries no meaning.
vm::CompareResult compareByFn(Value f, Value a, Value b) {
  Value ab[2] = {a, b};
  Result r = f->Invoke(Args(ab, 2));
  if (r.err) return {0, r.err};
  if (r.val.isBool()) {
    // True settles the order without a reverse call, so the predicate has to be strict: one that
    // answers true for equal values gives -1 for them, and they never count as one key.
    if (r.val.isTrue()) return {-1, nullptr};
    // A false answer asks the reverse question: a less-than predicate then
    // gives a total order, and values unordered both ways are one key.
    Value ba[2] = {b, a};
    Result back = f->Invoke(Args(ba, 2));
    if (back.err) return {0, back.err};
    // Only a true reverse answer gives 1; false or a non-boolean gives 0.
    return {back.val.isTrue() ? 1 : 0, nullptr};
  }
  vm::Converted<int64_t> n = vm::ToInt(r.val);
  // A BigInt beyond 64 bits (the difference of two large keys) does not
  // convert, yet its sign is plain: it orders, it is not "non-numeric".
  if (!n.ok && r.val.is<vm::BigInt>()) return {mpz_sgn(r.val.as<vm::BigInt>()->Val()), nullptr};
  if (!n.ok) return {0, vm::Errorf("comparator returned non-numeric value %s", typeName(r.val))};
  // Only the sign is kept, so -7 becomes -1 and 42 becomes 1.
  return {n.val < 0 ? -1 : n.val > 0 ? 1 : 0, nullptr};
}

}  // namespace

// Pairs the function with compareByFn, which receives it back as its first argument on each
// comparison.
vm::Comparator fnComparator(Value f) { return vm::Comparator{compareByFn, f}; }

Result hashMap(Args args) {
  // The empty call returns the shared empty map instead of building one.
  if (args.empty()) return Value(vm::EmptyPersistentMap);
  if (args.size() % 2) return vm::Errorf("hash-map requires an even number of arguments, got %d", args.size());
  return vm::NewMap(args);
}

Result arrayMap(Args args) {
  if (args.size() % 2) return vm::Errorf("array-map requires an even number of arguments, got %d", args.size());
  return Value(vm::NewArrayMap(args));
}

// No arguments pass the even check and give an empty map. The default Comparator carries no
// language function.
Result sortedMap(Args args) {
  if (args.size() % 2) return vm::Errorf("sorted-map requires even number of arguments, got %d", args.size());
  return Value(vm::NewSortedMap(vm::Comparator{}, args));
}

Result sortedSet(Args args) { return Value(vm::NewSortedSet(vm::Comparator{}, args)); }

Result sortedMapBy(Args args) {
  // This test must come first: the next line reads args[0], and the unsigned size() - 1 below
  // would wrap for an empty call.
  if (args.empty()) return vm::Errorf("sorted-map-by requires a comparator");
  if (!args[0].has(vm::CAP_FN)) return vm::Errorf("sorted-map-by first arg must be a function");
  // The comparator is not part of a pair, so it is left out: a comparator, a key and a value make
  // 3 arguments, and 2 is even.
  if ((args.size() - 1) % 2) return vm::Errorf("sorted-map-by requires even number of key-value arguments");
  return Value(vm::NewSortedMap(fnComparator(args[0]), args.subspan(1)));
}

Result sortedSetBy(Args args) {
  if (args.empty()) return vm::Errorf("sorted-set-by requires a comparator");
  if (!args[0].has(vm::CAP_FN)) return vm::Errorf("sorted-set-by first arg must be a function");
  return Value(vm::NewSortedSet(fnComparator(args[0]), args.subspan(1)));
}

Result vec(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value c = args[0];
  if (c.isNil() || c.asObject() == vm::EmptyList || (isString(c) && stringView(c).empty()))
    return Value(vm::NewArrayVector({}));
  if (c.is<vm::ArrayVector>()) {
    auto* v = c.as<vm::ArrayVector>();
    // The new vector is laid over the same element array, so no elements are copied here.
    return Value(vm::ArrayVectorOver(v->arr, v->n));
  }
  // An object array lends its storage: a later aset shows through the vector.
  if (c.is<vm::TypedArray>() && c.as<vm::TypedArray>()->arrayKind() == vm::ArrayObject) {
    auto* a = c.as<vm::TypedArray>();
    return Value(vm::ArrayVectorOver(a->values(), a->Len()));
  }
  // Whatever else seqOf accepts is gathered in full before the vector is built; its error is
  // returned as it is.
  QK_TRY(s, seqOf(c));
  vm::GcVector<Value> items;
  collectSeq(s.asObject(), items);
  return Value(vm::NewArrayVector(Args(items.data(), items.size())));
}

Result range(Args args) {
  if (args.size() > 3) return arityError(args.size());
  // Each argument is checked before the switch, so the asInt calls below see only Ints.
  for (Value a : args)
    if (!a.isInt()) return vm::Errorf("range expected an Int, got %s", typeName(a));
  switch (args.size()) {
    case 0: return Value(vm::NewInfiniteRange(0, 1));
    case 1: return Value(vm::NewRange(0, args[0].asInt(), 1));
    case 2: return Value(vm::NewRange(args[0].asInt(), args[1].asInt(), 1));
    // Only three arguments reach this case, since more were refused above. A step of zero is
    // passed on unchecked.
    default: return Value(vm::NewRange(args[0].asInt(), args[1].asInt(), args[2].asInt()));
  }
}

namespace {

// namespace + "/" + name, or the name alone for a nil namespace.
std::string qualifiedText(Value ns, Value name) {
  // Only nil drops the slash: "a" and "b" give "a/b", while an empty namespace string still gives
  // "/b".
  if (ns.isNil()) return std::string(stringView(name));
  std::string t(stringView(ns));
  t += '/';
  t += stringView(name);
  return t;
}

}  // namespace

Result keyword(Args args) {
  if (args.size() == 1) {
    Value x = args[0];
    // Nil passes through as nil here, whereas symbol reports an error for it.
    if (x.isNil()) return NIL;
    if (x.is<vm::Keyword>() || x.is<vm::Symbol>() || isString(x)) return Value(vm::InternKeyword(vm::textOf(x)));
    return vm::Errorf("keyword expects keyword, symbol, or string, got %s", typeName(x));
  }
  // Also catches the call with no arguments, which the one-argument branch lets through.
  if (args.size() != 2) return arityError(args.size());
  if (!args[0].isNil() && !isString(args[0]))
    return vm::Errorf("keyword namespace must be a string, got %s", typeName(args[0]));
  if (!isString(args[1])) return vm::Errorf("keyword name must be a string, got %s", typeName(args[1]));
  return Value(vm::InternKeyword(qualifiedText(args[0], args[1])));
}

Result symbol(Args args) {
  if (args.size() == 1) {
    Value x = args[0];
    if (x.isNil()) return vm::Errorf("symbol expected String, Symbol, Keyword, or Var");
    // A var gives its qualified name, with the namespace in the form externalNSName returns.
    if (x.is<vm::Var>()) {
      auto* v = x.as<vm::Var>();
      std::string t(vm::externalNSName(v->NS()));
      t += '/';
      t += v->VarName();
      return Value(vm::NewSymbol(t));
    }
    if (x.is<vm::Keyword>() || x.is<vm::Symbol>() || isString(x)) return Value(vm::NewSymbol(vm::textOf(x)));
    return vm::Errorf("symbol expected String or Symbol");
  }
  if (args.size() != 2) return arityError(args.size());
  // The namespace may be nil, which qualifiedText handles, but the name must be a string.
  if (!args[0].isNil() && !isString(args[0])) return vm::Errorf("symbol expected String namespace");
  if (!isString(args[1])) return vm::Errorf("symbol expected String name");
  return Value(vm::NewSymbol(qualifiedText(args[0], args[1])));
}

// These three return a plain Value because they check nothing themselves: any number of arguments,
// including none, goes straight to the constructor.
Value vectorOf(Args args) { return vm::NewArrayVector(args); }
Value listOf(Args args) { return vm::NewListObj(args); }
Value hashSetOf(Args args) { return vm::NewSet(args); }

}  // namespace qk::rt
