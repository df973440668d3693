// reduce's call of its function for each element, with the function's calls
// prepared once for the walk (vm/engine/prepared_call.h).
#pragma once

#include "vm/data/value.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/prepared_call.h"

namespace qk::rt {

// f(acc, x) as reduceCall (builtins.h) makes it, f being the prepared call's
// function: through fast, f's shortcut, when it takes the operands.
[[gnu::always_inline]] inline vm::Result reduceCall(vm::PreparedCall& f, vm::FastFn2 fast, vm::Value acc,
                                                    vm::Value x) {
  if (fast)
    if (vm::Value v = fast(acc, x); v.isPresent()) return v;
  return f.Call(acc, x);
}

}  // namespace qk::rt
