// Small helpers shared by the native builtins: argument-count and kind
// errors in the language's own words, and the type name of a value.
#pragma once

#include <string_view>

#include "base/fmt.h"
#include "vm/data/string.h"
#include "vm/data/types.h"
#include "vm/data/value.h"

namespace qk::rt {

using vm::Args;
using vm::Result;
using vm::Value;

// "wrong number of arguments %d" with the count received.
inline Error* arityError(size_t n) { return vm::Errorf("wrong number of arguments %d", n); }

// The Name of the value's type object ("quenk.lang.Int", "nil").
inline std::string_view typeName(Value v) { return v.Type()->Name(); }

// The nearest single-precision value of d (ties to even), as a double: an
// infinity when d lies beyond the single range. Defined for every double.
inline double roundToFloat32(double d) {
  constexpr double kOverflow = 0x1.ffffffp+127;  // FLT_MAX plus half an ulp
  if (d >= kOverflow) return __builtin_inf();
  if (d <= -kOverflow) return -__builtin_inf();
  return static_cast<double>(static_cast<float>(d));
}

inline bool isString(Value v) { return v.is<vm::String>(); }
inline std::string_view stringView(Value v) { return v.as<vm::String>()->view(); }

}  // namespace qk::rt
