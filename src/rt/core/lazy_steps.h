// Native steps of the core library's lazy transformations (see LazyStep in
// vm/data/coll/lazy_seq.h): each realises one cell of its sequence, in the
// order the transformation's definition in the language would, calling the
// user's function through its Invoke, and makes the lazy rest a further step
// over the same operands.
#pragma once

#include "vm/data/coll/lazy_seq.h"
#include "vm/engine/error_recovery.h"
#include "vm/engine/frame.h"

namespace qk::rt {

// A step run as a thunk would be: a call nested too deeply fails instead of
// overflowing the host stack, and a host fault raised inside (a source that
// fails to realise, an allocation refused) is the step's error, which the
// sequence then keeps.
template <vm::LazyStep S>
vm::Result guardedStep(vm::Value a, vm::Value b) {
  if (Error* e = vm::nestedCallRefused()) [[unlikely]]
    return e;
  try {
    return S(a, b);
  } catch (...) {
    return vm::Result(vm::Value(), vm::errorFromCurrentException());
  }
}

// A cons of x onto a lazy sequence of the step S over a and b, in one block.
template <vm::LazyStep S>
vm::Object* consOnStep(vm::Value x, vm::Value a, vm::Value b) {
  return vm::NewConsOnLazyStep(x, guardedStep<S>, a, b);
}

// A lazy sequence of the step S over a and b.
template <vm::LazyStep S>
vm::Object* lazyStep(vm::Value a, vm::Value b) {
  return vm::NewLazyStep(guardedStep<S>, a, b);
}

}  // namespace qk::rt
