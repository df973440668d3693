// Fresh producers: functions whose value is a new object that nothing else
// references and that keeps the function's last argument only as its own
// source (core's lazy transformations). A call instruction that takes such
// a value straight from the call that made it owns it (see
// kHandoffConsumerBit in interp_fused.h).
//
// The mark is a tag on the function object itself, so a function defined or
// redefined by the program (def, alter-var-root) is never fresh: the loop
// asks about the object the call actually invokes. A compiled producer that
// reaches its native step through vars is fresh only while each of those
// vars still gives the value it gave when the mark was set.
#pragma once

#include <initializer_list>

#include "vm/data/value.h"
#include "vm/engine/func.h"
#include "vm/engine/native_fn.h"

namespace qk::vm {

class Var;

// Marks fn (a NativeFn, Func, Closure or MultiArityFn) as fresh while every
// var of `via` gives what it gives now. Called at start-up, before the
// functions are shared; false (and nothing marked) for any other kind or
// once the table of marks is full.
bool MarkFreshProducer(Object* fn, std::initializer_list<Var*> via);

// Whether the vars a tag depends on still give their marked values.
bool freshViaIntact(uint8_t tag);

inline uint8_t freshTagOf(const Object* o) {
  switch (o->kind()) {
    case Kind::NativeFn: return static_cast<const NativeFn*>(o)->FreshTag();
    case Kind::MultiArityFn: return static_cast<const MultiArityFn*>(o)->FreshTag();
    case Kind::Func: return static_cast<const Func*>(o)->FreshTag();
    case Kind::Closure: return static_cast<const Closure*>(o)->FreshTag();
    default: return 0;
  }
}

inline bool IsFreshProducer(const Object* o) {
  uint8_t t = freshTagOf(o);
  return t != 0 && freshViaIntact(t);
}

}  // namespace qk::vm
