// The numeric tower: Int and Float (immediates, see value.h), BigInt, Ratio
// and BigDecimal, with what every numeric operation shares.
#pragma once

#include <cstdint>
#include <limits>

#include "vm/bigdecimal.h"
#include "vm/bigint.h"
#include "vm/ratio.h"
#include "vm/value.h"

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

// Sets the Box functions of the number types. Called from vm::startup().
void numbersStartup();

}  // namespace qk::vm
