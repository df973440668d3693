// The numeric tower: Int and Float (immediates, see value.h), BigInt, Ratio
// and BigDecimal, with what every numeric operation shares.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "vm/data/num/bigdecimal.h"
#include "vm/data/num/bigint.h"
#include "vm/data/num/ratio.h"
#include "vm/data/value.h"

namespace qk::vm {

inline constexpr int64_t maxIntValue = std::numeric_limits<int64_t>::max();
inline constexpr int64_t minIntValue = std::numeric_limits<int64_t>::min();

// Int, Float, Float32, BigInt, Ratio or BigDecimal.
inline bool isNumber(Value v) {
  switch (v.kind()) {
    case Kind::Int: case Kind::Float: case Kind::Float32: case Kind::BigInt: case Kind::Ratio:
    case Kind::BigDecimal:
      return true;
    default:
      return false;
  }
}

// A Float32 becomes the Float of the same double; anything else is unchanged.
// Every numeric operation applies it to its operands first, so no arithmetic
// result is ever a Float32.
inline Value normalizeFloat32(Value v) { return v.isFloat32() ? Value::MakeFloat(v.asFloat()) : v; }

// Int or BigInt; Int, BigInt or Float (after normalizeFloat32).
inline bool isInteger(Value v) { return v.isInt() || v.is<BigInt>(); }
inline bool isIntOrFloat(Value v) { return isInteger(v) || v.isFloat(); }

// The plain errors of the numeric operations. The format's two %s are the
// type names of a and b ("cannot add %s and %s").
Error* operandsError(std::string_view format, Value a, Value b);
// The same message for a result that has no number form: MPFR's NaN, which
// no BigDecimal holds.
Error* notANumberError(std::string_view format, Value a, Value b);
Error* divideByZeroError();  // "divide by zero"

// Sets the Box functions of the number types. Called from vm::startup().
void numbersStartup();

}  // namespace qk::vm
