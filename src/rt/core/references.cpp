// Builtins over the reference values: atoms (with validators, watches and
// metadata), delays, promises, volatiles, and the watches of vars. Each
// checks its arguments, then calls the reference's own operation.
#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/call_util.h"
#include "vm/data/coll/array_vector.h"
#include "vm/ref/atom.h"
#include "vm/ref/delay.h"
#include "vm/data/hash.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/ref/promise.h"
#include "vm/engine/var.h"
#include "vm/ref/volatile.h"

namespace qk::rt {

using vm::Value;

namespace {

// The isObj test comes first so that absent values and immediates such as Int and Char never reach
// the kind lookup.
bool isMapValue(Value v) { return v.isObj() && vm::isMapKind(v.kind()); }

Value pair(Value a, Value b) {
  Value ab[2] = {a, b};
  return Value(vm::NewArrayVector(Args(ab, 2)));
}

}  // namespace

// Delay and Promise are handled before the general path because Force and Await hand back a Result
// that can carry an error. The CAP_REFERENCE test guards the generic Deref for everything else.
Result deref(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value r = args[0];
  // A delay's (or a failed future's) failure is the result here, not a fault.
  if (r.is<vm::Delay>()) return r.as<vm::Delay>()->Force();
  if (r.is<vm::Promise>()) return r.as<vm::Promise>()->Await();
  if (!r.has(vm::CAP_REFERENCE)) return vm::Errorf("deref expected Reference");
  return r->Deref();
}

Result atom(Args args) {
  if (args.empty()) return arityError(0);
  // One argument is the initial value and the rest must pair up: 3 arguments make one option, 4
  // leave a key without a value and are refused. This also keeps args[i + 1] in range in the loop.
  if ((args.size() - 1) % 2) return vm::Errorf("atom options must be key/value pairs");
  // meta starts absent and validator starts as nil, so an atom made without :meta passes on an
  // absent value, while an explicit nil passes on nil.
  Value meta, validator = NIL;
  vm::Keyword* metaKey = vm::InternKeyword("meta");
  vm::Keyword* validatorKey = vm::InternKeyword("validator");
  // Options are matched by the address of the interned keyword. A key that is neither of the two
  // is ignored, and when one is repeated the last value wins.
  for (size_t i = 1; i < args.size(); i += 2) {
    Value k = args[i], v = args[i + 1];
    if (k.asObject() == metaKey) {
      if (!v.isNil() && !isMapValue(v)) return vm::Errorf("atom :meta must be nil or map");
      meta = v;
    } else if (k.asObject() == validatorKey) {
      if (!v.isNil() && !v.has(vm::CAP_FN)) return vm::Errorf("atom :validator must be nil or function");
      validator = v;
    }
  }
  return vm::NewAtomWithMetaValidator(args[0], meta, validator);
}

Result swapBang(Args args) {
  if (args.size() < 2) return arityError(args.size());
  if (!args[0].is<vm::Atom>()) return vm::Errorf("swap expected Atom");
  if (!args[1].has(vm::CAP_FN)) return vm::Errorf("swap expected Fn");
  // The arguments after the function are passed along for its call: with (swap! a f 1 2) the
  // subspan holds 1 and 2, and with just an atom and a function it is empty.
  return args[0].as<vm::Atom>()->Swap(args[1], args.subspan(2));
}

Result resetBang(Args args) {
  if (args.size() != 2) return arityError(args.size());
  if (!args[0].is<vm::Atom>()) return vm::Errorf("reset expected Atom");
  return args[0].as<vm::Atom>()->Reset(args[1]);
}

Result swapVals(Args args) {
  if (args.size() < 2) return arityError(args.size());
  if (!args[0].is<vm::Atom>()) return vm::Errorf("swap-vals! expected Atom");
  if (!args[1].has(vm::CAP_FN)) return vm::Errorf("swap-vals! expected Fn");
  Value old;
  // The old value is filled in by the same Swap that installs the new one. Reading it with a
  // separate Deref beforehand could pair the result with a value another thread had since
  // replaced.
  QK_TRY(now, args[0].as<vm::Atom>()->Swap(args[1], args.subspan(2), &old));
  return pair(old, now);
}

Result resetVals(Args args) {
  if (args.size() != 2) return arityError(args.size());
  if (!args[0].is<vm::Atom>()) return vm::Errorf("reset-vals! expected Atom");
  Value old;
  // As in swapVals, the old value comes out of the update itself, so the pair describes one
  // change, old first.
  QK_TRY(now, args[0].as<vm::Atom>()->Reset(args[1], &old));
  return pair(old, now);
}

Result delayStar(Args args) {
  if (args.size() != 1) return vm::Errorf("delay* expects 1 arg (thunk fn)");
  if (!args[0].has(vm::CAP_FN)) return vm::Errorf("delay* expected Fn");
  // The thunk is only stored here, not called; force and deref run it through Force.
  return Value(vm::NewDelay(args[0]));
}

Result force(Args args) {
  if (args.size() != 1) return vm::Errorf("force expects 1 arg");
  if (args[0].is<vm::Delay>()) return args[0].as<vm::Delay>()->Force();
  // Anything but a Delay comes back unchanged, so a Promise is returned as it is, where deref
  // would await it.
  return args[0];
}

Result delayP(Args args) { return Value::Bool(args.size() == 1 && args[0].is<vm::Delay>()); }

// Only asks for the state and forces or awaits nothing. Other references, an Atom for instance,
// are an error, not false.
Result realizedP(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value x = args[0];
  if (x.is<vm::Delay>()) return Value::Bool(x.as<vm::Delay>()->IsRealized());
  if (x.is<vm::Promise>()) return Value::Bool(x.as<vm::Promise>()->IsRealized());
  if (x.is<vm::LazySeq>()) return Value::Bool(x.as<vm::LazySeq>()->IsRealized());
  return vm::Errorf("realized? expected delay, promise, future, or lazy seq");
}

Result volatileBang(Args args) {
  if (args.size() != 1) return vm::Errorf("volatile! expects 1 arg");
  return Value(vm::NewVolatile(args[0]));
}

Result vresetBang(Args args) {
  if (args.size() != 2) return vm::Errorf("vreset! expects 2 args");
  if (!args[0].is<vm::Volatile>()) return vm::Errorf("vreset! expected Volatile");
  return args[0].as<vm::Volatile>()->Reset(args[1]);
}

Result vswapBang(Args args) {
  if (args.size() < 2) return vm::Errorf("vswap! expects at least 2 args");
  if (!args[0].is<vm::Volatile>()) return vm::Errorf("vswap! expected Volatile");
  if (!args[1].has(vm::CAP_FN)) return vm::Errorf("vswap! expected Fn");
  auto* v = args[0].as<vm::Volatile>();
  // Read, call and write are separate steps with no retry, so a value that the function itself
  // puts into the volatile is overwritten by its return value. When the call fails, Reset is not
  // reached and the old value stays. Holding 5, (vswap! v + 1 2) calls + with 5, 1 and 2 and
  // stores 8.
  QK_TRY(r, callWith(args[1], v->Deref(), args.subspan(2)));
  return v->Reset(r);
}

Result promise(Args) { return Value(vm::NewPromise()); }

Result deliver(Args args) {
  if (args.size() != 2) return vm::Errorf("deliver expects 2 args");
  if (!args[0].is<vm::Promise>()) return vm::Errorf("deliver expected Promise");
  return args[0].as<vm::Promise>()->Deliver(args[1]);
}

Result addWatch(Args args) {
  if (args.size() != 3) return vm::Errorf("add-watch expects 3 args");
  // The function is checked before the target, so with both wrong the message is about the
  // function. The key, args[1], may be any value.
  if (!args[2].has(vm::CAP_FN)) return vm::Errorf("add-watch expected Fn");
  Value r = args[0];
  if (r.is<vm::Atom>())
    r.as<vm::Atom>()->AddWatch(args[1], args[2]);
  else if (r.is<vm::Var>())
    r.as<vm::Var>()->AddWatch(args[1], args[2]);
  else
    return vm::Errorf("add-watch expected Atom or Var");
  // The result is the reference itself, not the watch or its key.
  return r;
}

Result removeWatch(Args args) {
  if (args.size() != 2) return vm::Errorf("remove-watch expects 2 args");
  // Takes the same two kinds as addWatch, so the two chains must be extended together. The
  // reference is returned whether or not a watch was held under the key.
  Value r = args[0];
  if (r.is<vm::Atom>())
    r.as<vm::Atom>()->RemoveWatch(args[1]);
  else if (r.is<vm::Var>())
    r.as<vm::Var>()->RemoveWatch(args[1]);
  else
    return vm::Errorf("remove-watch expected Atom or Var");
  return r;
}

Result alterMeta(Args args) {
  if (args.size() < 2) return vm::Errorf("alter-meta! expects at least 2 args");
  if (!args[0].is<vm::Atom>()) return vm::Errorf("alter-meta! expected Atom");
  if (!args[1].has(vm::CAP_FN)) return vm::Errorf("alter-meta! expected Fn");
  // Arguments after the function are handed on as in swapBang, here for the atom's metadata and
  // not its value.
  return args[0].as<vm::Atom>()->AlterMeta(args[1], args.subspan(2));
}

Result getValidator(Args args) {
  if (args.size() != 1) return vm::Errorf("get-validator expects 1 arg");
  if (!args[0].is<vm::Atom>()) return vm::Errorf("get-validator expected Atom");
  return args[0].as<vm::Atom>()->Validator();
}

}  // namespace qk::rt
