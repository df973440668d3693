// Typed-array builtins: the constructors over one shared builder, the
// accessors with their index checks, and the conversions. The array value
// and its element store (with the coercion of each kind) are the value
// model's; here are the argument rules and the messages.
#include <sys/sysinfo.h>

#include <cstring>
#include <limits>

#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/seq_coerce.h"
#include "rt/seq_walk.h"
#include "vm/data/num/number.h"
#include "vm/data/num/num_compare.h"
#include "vm/data/typed_array.h"

namespace qk::rt {

using vm::ArrayKind;
using vm::TypedArray;
using vm::Value;

namespace {

size_t elemBytes(ArrayKind k) {
  switch (k) {
    case vm::ArrayByte: return 1;
    case vm::ArrayInt: return sizeof(int64_t);
    case vm::ArrayFloat: return sizeof(double);
    case vm::ArrayObject: return sizeof(Value);
  }
  return sizeof(Value);
}

// The most bytes one array may take: all the memory and swap the machine has
// (and at most half the address space). A larger request cannot succeed, and
// asking the collector for it only makes it try to grow the heap in vain.
uint64_t arrayByteLimit() {
  static const uint64_t limit = [] {
    uint64_t addressable = std::numeric_limits<size_t>::max() / 2;
    struct sysinfo si {};
    if (sysinfo(&si) != 0) return addressable;
    uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    uint64_t total = (static_cast<uint64_t>(si.totalram) + si.totalswap) * unit;
    return total > 0 && total < addressable ? total : addressable;
  }();
  return limit;
}

// A fresh array of n >= 0 elements. A size whose storage the machine cannot
// hold is refused here, before any allocation.
Result freshArray(ArrayKind k, int64_t n) {
  if (static_cast<uint64_t>(n) > arrayByteLimit() / elemBytes(k)) return vm::Errorf("array size %d too large", n);
  switch (k) {
    case vm::ArrayByte: return Value(vm::NewByteArray(n));
    case vm::ArrayInt: return Value(vm::NewIntArray(n));
    case vm::ArrayFloat: return Value(vm::NewFloatArray(n));
    case vm::ArrayObject: return Value(vm::NewObjectArray(n));
  }
  return Value(vm::NewObjectArray(n));
}

bool isArray(Value v) { return v.is<TypedArray>(); }

// The kind a type argument of into-array or make-array selects: a keyword
// naming it, or values for anything that is not a keyword.
Result kindOf(Value t, ArrayKind& k) {
  k = vm::ArrayObject;
  if (!t.is<vm::Keyword>()) return NIL;
  std::string_view n = t.as<vm::Keyword>()->view();
  if (n == "byte")
    k = vm::ArrayByte;
  else if (n == "int" || n == "long")
    k = vm::ArrayInt;
  else if (n == "float" || n == "double")
    k = vm::ArrayFloat;
  else if (n != "object")
    return vm::Errorf("unknown array type: %s", t);
  return NIL;
}

// The element's conversion when an array is built from a collection.
Error* storeCollected(TypedArray* a, int64_t i, Value x) {
  switch (a->arrayKind()) {
    case vm::ArrayByte:
      if (!x.isInt()) return vm::Errorf("byte-array element must be Int, got %s", typeName(x));
      a->bytes()[i] = static_cast<uint8_t>(x.asInt());
      return nullptr;
    case vm::ArrayInt:
      if (!x.isInt()) return vm::Errorf("int-array element must be Int, got %s", typeName(x));
      a->ints()[i] = x.asInt();
      return nullptr;
    case vm::ArrayFloat: {
      vm::Converted<double> d = vm::ToFloat(x);
      if (!vm::isNumber(x) || !d.ok) return vm::Errorf("double-array element must be numeric, got %s", typeName(x));
      a->floats()[i] = d.val;
      return nullptr;
    }
    case vm::ArrayObject: a->values()[i] = x; return nullptr;
  }
  return nullptr;
}

Result buildArray(ArrayKind k, Args args) {
  if (args.size() != 1 && args.size() != 2) return arityError(args.size());
  Value src = args[0];
  if (src.isInt()) {
    int64_t n = src.asInt();
    if (n < 0) return vm::Errorf("negative array size: %d", n);
    QK_TRY(av, freshArray(k, n));
    auto* a = av.as<TypedArray>();
    if (args.size() == 2)
      for (int64_t i = 0; i < n; i++)
        if (Error* e = a->Set(i, args[1])) return e;
    return av;
  }
  QK_TRY(s, seqOf(src));
  vm::Object* seq = forceSeq(s.asObject());
  if (vm::SeqIsEmpty(seq)) return vm::Errorf("cannot create array from %s", typeName(src));
  vm::GcVector<Value> items;
  collectSeq(seq, items);
  QK_TRY(av, freshArray(k, static_cast<int64_t>(items.size())));
  auto* a = av.as<TypedArray>();
  for (size_t i = 0; i < items.size(); i++)
    if (Error* e = storeCollected(a, static_cast<int64_t>(i), items[i])) return e;
  return av;
}

// The index argument checked against an array: an Int within 0 .. len-1.
Error* checkIndex(TypedArray* a, Value ix, const char* notInt) {
  if (!ix.isInt()) return vm::Errorf("%s", notInt);
  if (ix.asInt() < 0 || ix.asInt() >= a->Len())
    return vm::Errorf("array index %d out of bounds for length %d", ix.asInt(), a->Len());
  return nullptr;
}

}  // namespace

Result byteArray(Args args) { return buildArray(vm::ArrayByte, args); }
Result intArray(Args args) { return buildArray(vm::ArrayInt, args); }
Result doubleArray(Args args) { return buildArray(vm::ArrayFloat, args); }
Result objectArray(Args args) { return buildArray(vm::ArrayObject, args); }

Result ints(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (isArray(args[0]) && args[0].as<TypedArray>()->arrayKind() == vm::ArrayInt) return args[0];
  return buildArray(vm::ArrayInt, args);
}

Result doubles(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (isArray(args[0]) && args[0].as<TypedArray>()->arrayKind() == vm::ArrayFloat) return args[0];
  return buildArray(vm::ArrayFloat, args);
}

Result toArray(Args args) {
  if (args.size() != 1) return arityError(args.size());
  QK_TRY(s, seqOf(args[0]));
  vm::GcVector<Value> items;
  collectSeq(s.asObject(), items);
  QK_TRY(av, freshArray(vm::ArrayObject, static_cast<int64_t>(items.size())));
  std::copy(items.begin(), items.end(), av.as<TypedArray>()->values());
  return av;
}

Result intoArray(Args args) {
  if (args.size() == 1) return toArray(args);
  if (args.size() != 2) return arityError(args.size());
  ArrayKind k;
  QK_CHECK(kindOf(args[0], k));
  return buildArray(k, args.subspan(1));
}

Result makeArray(Args args) {
  if (args.size() != 2) return vm::Errorf("make-array expects 2 args (type, size)");
  if (!args[1].isInt()) return vm::Errorf("make-array size must be Int");
  if (args[1].asInt() < 0) return vm::Errorf("negative array size: %d", args[1].asInt());
  ArrayKind k;
  QK_CHECK(kindOf(args[0], k));
  return freshArray(k, args[1].asInt());
}

Result aget(Args args) {
  if (args.size() < 2) return arityError(args.size());
  if (!isArray(args[0])) return vm::Errorf("aget expects array, got %s", typeName(args[0]));
  auto* a = args[0].as<TypedArray>();
  if (Error* e = checkIndex(a, args[1], "aget index must be Int")) return e;
  Value cur = a->Get(args[1].asInt());
  for (size_t i = 2; i < args.size(); i++) {
    if (!isArray(cur)) return vm::Errorf("aget nested: expected array, got %s", typeName(cur));
    a = cur.as<TypedArray>();
    if (Error* e = checkIndex(a, args[i], "aget index must be Int")) return e;
    cur = a->Get(args[i].asInt());
  }
  return cur;
}

Result aset(Args args) {
  if (args.size() != 3) return arityError(args.size());
  if (!isArray(args[0])) return vm::Errorf("aset expects array, got %s", typeName(args[0]));
  auto* a = args[0].as<TypedArray>();
  if (Error* e = checkIndex(a, args[1], "aset index must be Int")) return e;
  if (Error* e = a->Set(args[1].asInt(), args[2])) return e;
  return args[2];
}

Result alength(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!isArray(args[0])) return vm::Errorf("alength expects array, got %s", typeName(args[0]));
  return MakeInt(args[0].as<TypedArray>()->Len());
}

Result aclone(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!isArray(args[0])) return vm::Errorf("aclone expects array, got %s", typeName(args[0]));
  return Value(args[0].as<TypedArray>()->Clone());
}

Result bytes(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value x = args[0];
  if (isArray(x) && x.as<TypedArray>()->arrayKind() == vm::ArrayByte) return x;
  if (!isString(x)) return vm::Errorf("bytes expects String or byte-array, got %s", typeName(x));
  std::string_view s = stringView(x);
  auto* data = static_cast<uint8_t*>(vm::gcAllocAtomic(s.size() ? s.size() : 1));
  if (!s.empty()) std::memcpy(data, s.data(), s.size());
  return Value(vm::NewByteArrayFrom(data, static_cast<int64_t>(s.size())));
}

Result arrayP(Args args) { return Value::Bool(args.size() == 1 && isArray(args[0])); }

}  // namespace qk::rt
