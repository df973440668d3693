// The shortcuts of core builtins that compiled code calls with a fixed number
// of arguments (see FastFn in vm/engine/native_fn.h): the common operands
// only, computed as the builtin computes them; anything else is left to the
// builtin itself, which then gives the same result or error it always did.
// A shortcut never realises a lazy sequence, hashes or compares a value that
// could, or calls user code; nor does it take a cons cell or a lazy sequence
// at all, since a call given one clears the dead stack below it (see
// mayWalk in the loop), which keeps a walk's passed cells from being found
// there.
#include "rt/core/builtins.h"
#include "rt/core/lazy_fuse.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/num/num_divide.h"
#include "vm/data/num/number.h"
#include "vm/data/string.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/var.h"

namespace qk::rt {
namespace {

using vm::Kind;
using vm::Object;
using vm::Value;
using vm::MakeInt;

constexpr Value kDecline{};

// Keys whose hash and equality are plain: a map lookup with one runs no
// user code and realises nothing.
bool plainKey(Value k) { return k.isInt() || k.isChar() || (k.isObj() && k.asObject() && k.kind() == Kind::Keyword); }

Kind kindOf(Value v) { return v.isObj() && v.asObject() ? v.kind() : Kind::Other; }

// Quotients and remainders of two Ints with a divisor other than 0 and -1
// (which the builtins word and wrap themselves).
bool plainDivisor(Value a, Value b) { return a.isInt() && b.isInt() && b.asInt() != 0 && b.asInt() != -1; }
Value fastQuot(Value a, Value b) { return plainDivisor(a, b) ? MakeInt(a.asInt() / b.asInt()) : kDecline; }
Value fastRem(Value a, Value b) { return plainDivisor(a, b) ? MakeInt(a.asInt() % b.asInt()) : kDecline; }
Value fastMod(Value a, Value b) {
  if (!plainDivisor(a, b)) return kDecline;
  // A positive power of two (even?, odd?): the low bits are the modulus, in
  // two's complement also of a negative dividend; no division.
  if (int64_t d = b.asInt(); d > 0 && (d & (d - 1)) == 0) return MakeInt(a.asInt() & (d - 1));
  int64_t r = a.asInt() % b.asInt();
  return MakeInt(r != 0 && (r < 0) != (b.asInt() < 0) ? r + b.asInt() : r);
}

uint64_t bits(Value v) { return static_cast<uint64_t>(v.asInt()); }
Value fromBits(uint64_t u) { return MakeInt(static_cast<int64_t>(u)); }
bool ints(Value a, Value b) { return a.isInt() && b.isInt(); }
Value fastBitAnd(Value a, Value b) { return ints(a, b) ? fromBits(bits(a) & bits(b)) : kDecline; }
Value fastBitOr(Value a, Value b) { return ints(a, b) ? fromBits(bits(a) | bits(b)) : kDecline; }
Value fastBitXor(Value a, Value b) { return ints(a, b) ? fromBits(bits(a) ^ bits(b)) : kDecline; }
Value fastShiftLeft(Value a, Value b) {
  if (!ints(a, b)) return kDecline;
  return fromBits(bits(b) < 64 ? bits(a) << bits(b) : 0);
}
Value fastShiftRight(Value a, Value b) {
  if (!ints(a, b)) return kDecline;
  return MakeInt(a.asInt() >> (bits(b) < 64 ? bits(b) : 63));
}

Value fastBitAndNot(Value a, Value b) { return ints(a, b) ? fromBits(bits(a) & ~bits(b)) : kDecline; }
Value fastUnsignedShiftRight(Value a, Value b) {
  if (!ints(a, b)) return kDecline;
  return fromBits(bits(b) < 64 ? bits(a) >> bits(b) : 0);
}
// The bit b selects (none for b outside 0 to 63).
uint64_t maskOf(Value b) { return bits(b) < 64 ? uint64_t{1} << bits(b) : 0; }
Value fastBitTest(Value a, Value b) { return ints(a, b) ? Value::Bool((bits(a) & maskOf(b)) != 0) : kDecline; }
Value fastBitSet(Value a, Value b) { return ints(a, b) ? fromBits(bits(a) | maskOf(b)) : kDecline; }
Value fastBitClear(Value a, Value b) { return ints(a, b) ? fromBits(bits(a) & ~maskOf(b)) : kDecline; }
Value fastBitFlip(Value a, Value b) { return ints(a, b) ? fromBits(bits(a) ^ maskOf(b)) : kDecline; }
Value fastBitNot(Value a) { return a.isInt() ? fromBits(~bits(a)) : kDecline; }

// Of two equal Ints the first is the answer, as the builtins give it.
// An Int sum that overflows is the entry's to report.
Value fastAdd(Value a, Value b) {
  int64_t r;
  return ints(a, b) && !__builtin_add_overflow(a.asInt(), b.asInt(), &r) ? MakeInt(r) : kDecline;
}
Value fastMax(Value a, Value b) { return ints(a, b) ? (b.asInt() > a.asInt() ? b : a) : kDecline; }
Value fastMin(Value a, Value b) { return ints(a, b) ? (b.asInt() < a.asInt() ? b : a) : kDecline; }
Value fastAbs(Value a) {
  if (!a.isInt() || a.asInt() == INT64_MIN) return kDecline;
  return a.asInt() < 0 ? MakeInt(-a.asInt()) : a;
}
Value fastNot(Value v) {
  Kind k = kindOf(v);
  if (k == Kind::LazySeq || k == Kind::Cons) return kDecline;
  return Value::Bool(!vm::IsTruthy(v));
}

Value fastIntP(Value v) { return Value::Bool(v.isInt()); }
Value fastNumberP(Value v) { return Value::Bool(vm::isNumber(v)); }

Value fastCount(Value c) {
  if (c.isNil()) return MakeInt(0);
  switch (kindOf(c)) {
    case Kind::List:
    case Kind::PersistentVector:
    case Kind::PersistentMap:
      return c->Count();
    default:
      return kDecline;
  }
}

Value fastFirst(Value c) {
  if (c.isNil()) return vm::NIL;
  switch (kindOf(c)) {
    case Kind::List:
      return c->First();
    case Kind::PersistentVector: {
      auto* v = c.as<vm::PersistentVector>();
      return v->count > 0 ? v->nth(0) : vm::NIL;
    }
    default:
      return kDecline;
  }
}

// The rest of a list, which is a list again (never lazy).
Value fastNext(Value c) {
  if (c.isNil()) return vm::NIL;
  if (kindOf(c) != Kind::List) return kDecline;
  Object* n = c->Next();
  return n ? Value(n) : vm::NIL;
}

Value fastNth(Value c, Value i) {
  if (kindOf(c) != Kind::PersistentVector || !i.isInt()) return kDecline;
  auto* v = c.as<vm::PersistentVector>();
  int64_t k = i.asInt();
  return k >= 0 && k < v->count ? v->nth(k) : kDecline;
}

Value fastGet(Value c, Value k) {
  switch (kindOf(c)) {
    case Kind::PersistentVector:
      return k.isInt() ? c->ValueAt(k) : kDecline;
    case Kind::PersistentMap:
      return plainKey(k) ? c->ValueAt(k) : kDecline;
    default:
      return kDecline;
  }
}

Value fastConj(Value c, Value x) {
  switch (kindOf(c)) {
    case Kind::PersistentVector:
    case Kind::List:
      return c->Conj(x);
    case Kind::TransientVector:
      return linearConj(c, x);
    case Kind::TransientMap:
      return plainKey(x) ? linearConj(c, x) : kDecline;
    default:
      return kDecline;
  }
}

Value fastAssoc(Value c, Value k, Value v) {
  switch (kindOf(c)) {
    case Kind::PersistentVector:
      break;
    case Kind::PersistentMap:
      if (!plainKey(k)) return kDecline;
      break;
    case Kind::TransientMap:
      return plainKey(k) ? linearAssoc(c, k, v) : kDecline;
    default:
      return kDecline;
  }
  Value r = c->Assoc(k, v);
  return r.isNil() ? kDecline : r;
}

template <class F>
void setFast(vm::Namespace* core, std::string_view name, F f) {
  vm::Var* var = core->LookupLocal(name);
  if (var && var->Root().is<vm::NativeFn>()) var->Root().as<vm::NativeFn>()->SetFast(f);
}

}  // namespace

void installFastEntries(vm::Namespace* core) {
  setFast(core, "quot", fastQuot);
  setFast(core, "rem", fastRem);
  setFast(core, "mod", fastMod);
  setFast(core, "bit-and", fastBitAnd);
  setFast(core, "bit-or", fastBitOr);
  setFast(core, "bit-xor", fastBitXor);
  setFast(core, "bit-shift-left", fastShiftLeft);
  setFast(core, "bit-shift-right", fastShiftRight);
  setFast(core, "bit-and-not", fastBitAndNot);
  setFast(core, "unsigned-bit-shift-right", fastUnsignedShiftRight);
  setFast(core, "bit-test", fastBitTest);
  setFast(core, "bit-set", fastBitSet);
  setFast(core, "bit-clear", fastBitClear);
  setFast(core, "bit-flip", fastBitFlip);
  setFast(core, "bit-not", fastBitNot);
  setFast(core, "+", fastAdd);
  setFast(core, "max", fastMax);
  setFast(core, "min", fastMin);
  setFast(core, "abs", fastAbs);
  setFast(core, "not", fastNot);
  setFast(core, "int?", fastIntP);
  setFast(core, "number?", fastNumberP);
  setFast(core, "count", fastCount);
  setFast(core, "first", fastFirst);
  setFast(core, "next", fastNext);
  setFast(core, "nth", fastNth);
  setFast(core, "get", fastGet);
  setFast(core, "conj", fastConj);
  setFast(core, "assoc", fastAssoc);
  // reduce over a chain of lazy transformations handed to it (see OwnedFn).
  if (vm::Var* var = core->LookupLocal("reduce"); var && var->Root().is<vm::NativeFn>())
    var->Root().as<vm::NativeFn>()->SetOwned(reduceOwned);
}

}  // namespace qk::rt
