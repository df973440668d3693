// The bitwise builtins of core, on the 64-bit two's-complement patterns of
// Ints only. A shift count or bit index is taken as an unsigned 64-bit
// number, so a negative one counts as huge; nothing is reduced modulo 64.
#include "rt/core/builtins.h"

#include "rt/builtin_util.h"

namespace qk::rt {
namespace {

// Whether n (as unsigned) selects a bit of the value.
bool inRange(int64_t n) { return static_cast<uint64_t>(n) < 64; }
uint64_t maskOf(int64_t n) { return inRange(n) ? uint64_t{1} << n : 0; }

template <class Op>
Result binary(Args args, const char* name, Op op) {
  if (args.size() != 2) return vm::Errorf("%s expects 2 args", name);
  if (!args[0].isInt() || !args[1].isInt()) return vm::Errorf("%s expected Int", name);
  return op(static_cast<uint64_t>(args[0].asInt()), args[1].asInt());
}

Value fromBits(uint64_t u) { return vm::MakeInt(static_cast<int64_t>(u)); }

}  // namespace

Result bitAnd(Args args) {
  return binary(args, "bit-and", [](uint64_t a, int64_t b) { return fromBits(a & static_cast<uint64_t>(b)); });
}
Result bitOr(Args args) {
  return binary(args, "bit-or", [](uint64_t a, int64_t b) { return fromBits(a | static_cast<uint64_t>(b)); });
}
Result bitXor(Args args) {
  return binary(args, "bit-xor", [](uint64_t a, int64_t b) { return fromBits(a ^ static_cast<uint64_t>(b)); });
}
Result bitAndNot(Args args) {
  return binary(args, "bit-and-not", [](uint64_t a, int64_t b) { return fromBits(a & ~static_cast<uint64_t>(b)); });
}

Result bitNot(Args args) {
  if (args.size() != 1) return vm::Errorf("bit-not expects 1 arg");
  if (!args[0].isInt()) return vm::Errorf("bit-not expected Int");
  return fromBits(~static_cast<uint64_t>(args[0].asInt()));
}

Result bitShiftLeft(Args args) {
  return binary(args, "bit-shift-left", [](uint64_t a, int64_t n) { return fromBits(inRange(n) ? a << n : 0); });
}
Result bitShiftRight(Args args) {
  return binary(args, "bit-shift-right", [](uint64_t a, int64_t n) {
    auto s = static_cast<int64_t>(a);
    // An arithmetic shift by 63 already gives the sign fill.
    return vm::MakeInt(s >> (inRange(n) ? n : 63));
  });
}
Result unsignedBitShiftRight(Args args) {
  return binary(args, "unsigned-bit-shift-right",
                [](uint64_t a, int64_t n) { return fromBits(inRange(n) ? a >> n : 0); });
}
Result bitTest(Args args) {
  return binary(args, "bit-test", [](uint64_t a, int64_t n) { return Value::Bool((a & maskOf(n)) != 0); });
}
Result bitSet(Args args) {
  return binary(args, "bit-set", [](uint64_t a, int64_t n) { return fromBits(a | maskOf(n)); });
}
Result bitClear(Args args) {
  return binary(args, "bit-clear", [](uint64_t a, int64_t n) { return fromBits(a & ~maskOf(n)); });
}
Result bitFlip(Args args) {
  return binary(args, "bit-flip", [](uint64_t a, int64_t n) { return fromBits(a ^ maskOf(n)); });
}

}  // namespace qk::rt
