// The arithmetic builtins of core: folds of their arguments over the numeric
// tower's operations, and the unchecked integer family, which converts its
// operands to Ints and wraps instead of failing.
#include <cmath>

#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "vm/data/num/arith.h"
#include "vm/data/num/bigint.h"
#include "vm/data/num/num_compare.h"

namespace qk::rt {
namespace {

using TowerOp = Result (*)(Value, Value);

// A left fold from the first argument; the first error ends it.
Result fold(Args args, TowerOp op) {
  Value acc = args[0];
  for (size_t i = 1; i < args.size(); i++) {
    QK_TRY(next, op(acc, args[i]));
    acc = next;
  }
  return acc;
}

Result identityFold(Args args, int64_t identity, TowerOp op) {
  if (args.empty()) return vm::MakeInt(identity);
  if (args.size() == 1) return args[0];
  return fold(args, op);
}

Result unaryOrFold(Args args, Result (*unary)(Value), TowerOp op) {
  if (args.empty()) return arityError(0);
  if (args.size() == 1) return unary(args[0]);
  return fold(args, op);
}

Result reciprocal(Value x) { return vm::NumDiv(vm::MakeInt(1), x); }

// The operand as a 64-bit integer (ToInt), or the builtin's refusal.
bool uncheckedOperand(Value v, int64_t& out) {
  auto c = vm::ToInt(v);
  out = c.val;
  return c.ok;
}

template <class Op>
Result uncheckedBinary(Args args, const char* name, Op op) {
  if (args.size() != 2) return arityError(args.size());
  int64_t a, b;
  if (!uncheckedOperand(args[0], a)) return vm::Errorf("%s expected integer, got %s", name, typeName(args[0]));
  if (!uncheckedOperand(args[1], b)) return vm::Errorf("%s expected integer, got %s", name, typeName(args[1]));
  return op(static_cast<uint64_t>(a), static_cast<uint64_t>(b));
}

Value wrapped(uint64_t u) { return vm::MakeInt(static_cast<int64_t>(u)); }

// The low 64 bits of an Int, BigInt or truncated Float, for the unchecked
// conversions. A Float beyond the Int range, NaN or an infinity gives 0.
bool low64Of(Value v, uint64_t& out) {
  switch (v.kind()) {
    case vm::Kind::Int: out = static_cast<uint64_t>(v.asInt()); return true;
    case vm::Kind::BigInt: out = static_cast<uint64_t>(vm::mpzLow64(v.as<vm::BigInt>()->Val())); return true;
    case vm::Kind::Float:
    case vm::Kind::Float32: {
      double t = std::trunc(v.asFloat());
      out = (t >= -9223372036854775808.0 && t < 9223372036854775808.0) ? static_cast<uint64_t>(static_cast<int64_t>(t)) : 0;
      return true;
    }
    default: return false;
  }
}

template <class Narrow>
Result uncheckedConversion(Args args, const char* name, Narrow narrow) {
  if (args.size() != 1) return arityError(args.size());
  uint64_t u;
  if (!low64Of(args[0], u)) return vm::Errorf("%s expected integer or float, got %s", name, typeName(args[0]));
  return narrow(u);
}

// The nearest double of an Int, BigInt or Float, for unchecked-double and
// unchecked-float (a Ratio or BigDecimal is refused).
bool uncheckedDoubleOf(Value v, double& out) {
  switch (v.kind()) {
    case vm::Kind::Int: out = static_cast<double>(v.asInt()); return true;
    case vm::Kind::BigInt: out = vm::mpzToDouble(v.as<vm::BigInt>()->Val()); return true;
    case vm::Kind::Float:
    case vm::Kind::Float32: out = v.asFloat(); return true;
    default: return false;
  }
}

}  // namespace

Result add(Args args) { return identityFold(args, 0, vm::NumAdd); }
Result multiply(Args args) { return identityFold(args, 1, vm::NumMul); }
Result subtract(Args args) { return unaryOrFold(args, vm::NumNeg, vm::NumSub); }
Result divide(Args args) { return unaryOrFold(args, reciprocal, vm::NumDiv); }
Result addP(Args args) { return identityFold(args, 0, vm::NumAddP); }
Result multiplyP(Args args) { return identityFold(args, 1, vm::NumMulP); }
Result subtractP(Args args) { return unaryOrFold(args, vm::NumNegP, vm::NumSubP); }

Result uncheckedAdd(Args args) {
  return uncheckedBinary(args, "unchecked-add", [](uint64_t a, uint64_t b) -> Result { return wrapped(a + b); });
}
Result uncheckedSubtract(Args args) {
  return uncheckedBinary(args, "unchecked-subtract", [](uint64_t a, uint64_t b) -> Result { return wrapped(a - b); });
}
Result uncheckedMultiply(Args args) {
  return uncheckedBinary(args, "unchecked-multiply", [](uint64_t a, uint64_t b) -> Result { return wrapped(a * b); });
}
Result uncheckedDivideInt(Args args) {
  return uncheckedBinary(args, "unchecked-divide-int", [](uint64_t a, uint64_t b) -> Result {
    auto x = static_cast<int64_t>(a), y = static_cast<int64_t>(b);
    if (y == 0) return vm::Errorf("divide by zero");
    if (y == -1) return wrapped(0 - a);  // the least Int by -1 gives itself
    return vm::MakeInt(x / y);
  });
}

Result uncheckedNegate(Args args) {
  if (args.size() != 1) return arityError(args.size());
  int64_t a;
  if (!uncheckedOperand(args[0], a)) return vm::Errorf("unchecked-negate expected integer, got %s", typeName(args[0]));
  return wrapped(0 - static_cast<uint64_t>(a));
}

Result uncheckedLong(Args args) {
  return uncheckedConversion(args, "unchecked-long", [](uint64_t u) { return wrapped(u); });
}
Result uncheckedInt(Args args) {
  return uncheckedConversion(args, "unchecked-int",
                             [](uint64_t u) { return vm::MakeInt(static_cast<int32_t>(static_cast<uint32_t>(u))); });
}
Result uncheckedShort(Args args) {
  return uncheckedConversion(args, "unchecked-short",
                             [](uint64_t u) { return vm::MakeInt(static_cast<int16_t>(static_cast<uint16_t>(u))); });
}
Result uncheckedByte(Args args) {
  return uncheckedConversion(args, "unchecked-byte",
                             [](uint64_t u) { return vm::MakeInt(static_cast<int8_t>(static_cast<uint8_t>(u))); });
}
Result uncheckedChar(Args args) {
  return uncheckedConversion(args, "unchecked-char",
                             [](uint64_t u) { return Value::MakeChar(static_cast<uint16_t>(u)); });
}

Result uncheckedDouble(Args args) {
  if (args.size() != 1) return arityError(args.size());
  double d;
  if (!uncheckedDoubleOf(args[0], d)) return vm::Errorf("unchecked-double expected numeric, got %s", typeName(args[0]));
  return Value::MakeFloat(d);
}

Result uncheckedFloat(Args args) {
  if (args.size() != 1) return arityError(args.size());
  double d;
  if (!uncheckedDoubleOf(args[0], d)) return vm::Errorf("unchecked-float expected numeric, got %s", typeName(args[0]));
  // An Int goes to single precision directly (one rounding); a BigInt through
  // its nearest double, as stated.
  double f = args[0].isInt() ? static_cast<double>(static_cast<float>(args[0].asInt())) : roundToFloat32(d);
  return Value::MakeFloat(f);
}

}  // namespace qk::rt
