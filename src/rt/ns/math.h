// The "math" namespace.
#pragma once

#include <string_view>

#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"

namespace qk::rt {

// Defines E, PI and the 44 functions into ns, in their fixed order, after
// excluding abs (which shadows core's) from the shadowing warning.
void defineMathNS(vm::Namespace* ns);

// The host function of one of math's builtins by name (for tests), or null.
vm::BuiltinFn mathBuiltin(std::string_view name);

}  // namespace qk::rt
