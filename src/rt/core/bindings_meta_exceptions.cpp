// Dynamic bindings (push-binding!, pop-binding!, bound-fn*), metadata
// (with-meta, meta) and exceptions (throw, ex-info and its readers).
// Binding stacks are process-wide; bound-fn* carries a snapshot of them to
// wherever the function is called.
#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "vm/data/lang_errors.h"
#include "vm/data/ex_info.h"
#include "vm/engine/native_fn.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/engine/var.h"

namespace qk::rt {

using vm::Value;

// Pushes onto the Var given and leaves the binding there on return, so a caller pairs each push
// with a popBinding of the same Var, on its error path too.
Result pushBinding(Args args) {
  if (args.size() != 2) return arityError(args.size());
  if (!args[0].is<vm::Var>()) return vm::Errorf("push-binding expected Var");
  args[0].as<vm::Var>()->PushBinding(args[1]);
  return NIL;
}

Result popBinding(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!args[0].is<vm::Var>()) return vm::Errorf("pop-binding expected Var");
  args[0].as<vm::Var>()->PopBinding();
  return NIL;
}

// The snapshot is taken once, when bound-fn* is called, and each later call of the wrapper runs f
// under that same snapshot.
Result boundFnStar(Args args) {
  if (args.size() != 1) return vm::Errorf("bound-fn* expects 1 arg");
  Value f = args[0];
  if (!f.has(vm::CAP_FN)) return vm::Errorf("bound-fn* expected Fn");
  vm::BindingSnapshot* snap = vm::SnapshotBindings();
  // With no bindings to carry, the caller gets f itself back, not a wrapper.
  if (snap->empty()) return f;
  return Value(vm::WrapFn([f, snap](Args a) -> Result {
    return vm::RunWithBindings(snap, [&] { return f->Invoke(a); });
  }));
}

Result withMeta(Args args) {
  if (args.size() != 2) return arityError(args.size());
  Value x = args[0];
  // Nil is answered before the capability test, so it gives nil whatever the metadata, where other
  // values lacking CAP_IMETA give an error; meta gives nil for those.
  if (x.isNil()) return NIL;
  if (!x.has(vm::CAP_IMETA)) return vm::Errorf("with-meta not supported on %s", typeName(x));
  return x->WithMeta(args[1]);
}

Result meta(Args args) {
  if (args.size() != 1) return arityError(args.size());
  return args[0].has(vm::CAP_IMETA) ? args[0]->Meta() : NIL;
}

Result throwValue(Args args) {
  if (args.size() != 1) return arityError(args.size());
  // The value travels as the error half of the Result, not as a C++ exception, and its kind is not
  // checked, so a number can be thrown as well as an ExInfo.
  return Result(vm::NewThrownError(args[0]));
}

Result exInfo(Args args) {
  if (args.size() != 2 && args.size() != 3) return arityError(args.size());
  if (!isString(args[0])) return vm::Errorf("ex-info expected String message");
  if (!args[1].is<vm::PersistentMap>()) return vm::Errorf("ex-info expected Map data");
  Error* cause = nullptr;
  // A nil third argument leaves cause null, the same as the two-argument form.
  if (args.size() == 3 && args[2].is<vm::ExInfo>()) cause = args[2].as<vm::ExInfo>();
  return Value(vm::NewExInfo(stringView(args[0]), args[1], cause));
}

Result exMessage(Args args) {
  if (args.size() != 1) return vm::Errorf("wrong number of arguments");
  // A value that is not an ExInfo reads as nil, so a handler can ask this of whatever it caught;
  // exData and exCause do the same.
  if (!args[0].is<vm::ExInfo>()) return NIL;
  return Value(vm::NewString(args[0].as<vm::ExInfo>()->Message()));
}

Result exData(Args args) {
  if (args.size() != 1) return vm::Errorf("wrong number of arguments");
  if (!args[0].is<vm::ExInfo>()) return NIL;
  return args[0].as<vm::ExInfo>()->Data();
}

Result exCause(Args args) {
  if (args.size() != 1) return vm::Errorf("wrong number of arguments");
  if (!args[0].is<vm::ExInfo>()) return NIL;
  // Cause gives a general error, so it is narrowed to an ExInfo first, and a null from that
  // becomes nil.
  vm::ExInfo* c = vm::asExInfo(args[0].as<vm::ExInfo>()->Cause());
  return c ? Value(c) : NIL;
}

}  // namespace qk::rt
