// Native steps of the core library's lazy transformations (see LazyStep in
// vm/data/coll/lazy_seq.h): each realises one cell of its sequence, in the
// order the transformation's definition in the language would, calling the
// user's function through its Invoke, and makes the lazy rest a further step
// over the same operands.
#pragma once

#include "rt/builtin_util.h"
#include "rt/call_util.h"
#include "rt/core/builtins.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/lang_errors.h"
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

// What a step asks of its source, through the builtins a definition in the
// language calls.
inline vm::Result seq1(vm::Value c) { return seq(vm::Args(&c, 1)); }
inline vm::Result first1(vm::Value s) { return first(vm::Args(&s, 1)); }
inline vm::Result rest1(vm::Value s) { return rest(vm::Args(&s, 1)); }
inline vm::Result next1(vm::Value s) { return next(vm::Args(&s, 1)); }

// f applied as compiled code applies it: a value that is not a function
// fails.
inline vm::Result callFnWith(vm::Value f, vm::Args args) {
  if (!f.has(vm::CAP_FN)) [[unlikely]]
    return vm::NewTypeError(f, "is not a function", nullptr);
  return f->Invoke(args);
}
inline vm::Result callFn(vm::Value f, vm::Value x) { return callFnWith(f, vm::Args(&x, 1)); }

// Whether s is the unrealised rest of an interpose (the separator, then the
// elements of coll with the separator between them) over a collection whose
// elements sit in memory already, which a walk may read without realising
// anything: a vector, a list or a range, or a seq of one.
bool pendingInterposeRest(vm::Object* s, vm::Value* sep, vm::Value* coll);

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

// The builtin of a transformation whose two arguments are the operands of
// its first step: a lazy sequence of S over them.
template <vm::LazyStep S>
vm::Result stepOver(vm::Args args) {
  if (args.size() != 2) return arityError(args.size());
  return vm::Value(lazyStep<S>(args[0], args[1]));
}

// The steps as the lazy sequences of map* over one collection, filter*,
// take*, take-while* and keep* carry them, for a walker that recognises a
// sequence still pending on one of them (lazy_fuse.h).
extern const vm::LazyStep mapLazyStep;
extern const vm::LazyStep filterLazyStep;
extern const vm::LazyStep takeLazyStep;
extern const vm::LazyStep takeWhileLazyStep;
extern const vm::LazyStep keepLazyStep;

}  // namespace qk::rt
