// The native builtins of core, declared from the core listing
// (rt/core/core_defs.inc), and the few helpers the core files share. Each
// builtin takes the call's arguments (borrowed, never written) and returns a
// value or an error; each checks its own argument count. installLangNS
// (install_core.cpp) puts them into core under their language names.
#pragma once

#include <cstdint>
#include <string>

#include "vm/data/coll/reduced.h"
#include "vm/data/compare.h"
#include "vm/data/value.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"

namespace qk::rt {

// The vm names every builtin body uses.
using vm::Args;
using vm::FALSE_VALUE;
using vm::MakeInt;
using vm::NIL;
using vm::Result;
using vm::TRUE_VALUE;

#define QK_CORE(name, entry) vm::Result entry(vm::Args args);
#define QK_CORE_NOFAIL(name, entry) vm::Value entry(vm::Args args);
#define QK_CORE_MADE(name, maker) vm::Value maker(vm::Namespace* core);
#define QK_CORE_STEP(step) void step();
#include "rt/core/core_defs.inc"

// mapv: (vec (map* args...)) through the two function values given.
vm::NativeFn* makeMapv(vm::Value mapFn, vm::Value vecFn);
// Gives the builtins that have them their fixed-arity shortcuts.
void installFastEntries(vm::Namespace* core);
// Marks core's lazy transformations as fresh producers (see
// vm/engine/fresh_producer.h); called once the core library is loaded.
void markFreshProducers(vm::Namespace* core);
// One step of reduce taking the reducing function's result r: false when
// the walk ends here (r failed, its error in err, or r is reduced, its value
// the accumulator), else true with r the accumulator.
// f(acc, x) as reduce calls it: through fast, f's shortcut for two operands
// (see reduceShortcut), when it takes them, since it gives what the entry
// would; else the call.
inline vm::Result reduceCall(vm::Value f, vm::FastFn2 fast, vm::Value acc, vm::Value x) {
  if (fast)
    if (vm::Value v = fast(acc, x); v.isPresent()) return v;
  vm::Value a[2] = {acc, x};
  return f->Invoke(vm::Args(a, 2));
}
inline vm::FastFn2 reduceShortcut(vm::Value f) {
  return f.is<vm::NativeFn>() ? f.as<vm::NativeFn>()->Fast(2).f2 : nullptr;
}
inline bool takeReduceStep(vm::Result r, vm::Value& acc, errors::Error*& err) {
  if (r.err) {
    err = r.err;
    return false;
  }
  if (vm::IsReduced(r.val)) {
    acc = r.val.as<vm::Reduced>()->value;
    return false;
  }
  acc = r.val;
  return true;
}
// reduce with an accumulator that nothing else sees, built through a
// transient (reduce_linear.cpp): false, touching nothing, where it does not
// apply; else the reduce's result in out.
bool reduceLinear(vm::Args args, vm::Result& out);
// Whether reduceLinear takes a reduce of f from init.
bool reducesLinearly(vm::Value f, vm::Value init);
// The same reduce of f from init over elements another walk gives: next
// stores the next element in *x and gives true, or gives false at the end
// (with *err set when the walk failed).
using LinearSource = bool (*)(void* ctx, vm::Value* x, errors::Error** err);
bool reduceLinearOver(vm::Value f, vm::Value init, LinearSource next, void* ctx, vm::Result& out);
// assoc and conj of this thread's linear accumulator: c updated in place and
// given back when it is that accumulator and the update is the one its
// reduce makes; else the absent value.
vm::Value linearAssoc(vm::Value c, vm::Value k, vm::Value v);
vm::Value linearConj(vm::Value c, vm::Value x);
// A language function as a sorted collection's (or sort's) comparator.
vm::Comparator fnComparator(vm::Value f);
// A duration in the host's notation ("1.5ms", "2m0.5s", "0s").
std::string durationText(int64_t nanos);

}  // namespace qk::rt
