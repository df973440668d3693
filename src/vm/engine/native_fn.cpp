#include "vm/engine/native_fn.h"

#include "vm/engine/arg_handover.h"
#include "vm/engine/error_recovery.h"
#include "base/fmt.h"
#include "vm/engine/frame.h"
#include "vm/data/types.h"

namespace qk::vm {

constinit thread_local const Value* handedArgs = nullptr;
constinit thread_local const Value* takableArgs = nullptr;

Result NativeFn::Invoke(Args args) {
  acceptHandover(args);
  if (Error* e = nestedCallRefused()) [[unlikely]]
    return e;
  try {
    return proxy_(this, args);
  } catch (...) {
    Error* err = nullptr;
    recoverThrownPanic(err);
    return Result(Value(), err);
  }
}

NativeFn* NativeFn::WithArity(int arity, bool variadic) {
  arity_ = arity;
  isVariadric_ = variadic;
  return this;
}

void NativeFn::SetName(std::string_view name) { name_.store(gcStrdup(name), std::memory_order_release); }

ValueType* NativeFn::Type() { return NativeFnType; }

void NativeFn::Print(std::string& out) {
  std::string_view n = Name();
  if (n.empty()) out += Sprintf("<native-fn %p>", static_cast<const void*>(this));
  else out += Sprintf("<native-fn %s %p>", n, static_cast<const void*>(this));
}

namespace {

struct BuiltinBox {
  BuiltinFn fn;
};
struct BuiltinNoErrBox {
  BuiltinNoErrFn fn;
};

}  // namespace

NativeFn* Wrap(BuiltinFn fn) {
  auto* box = gcNew<BuiltinBox>(BuiltinBox{fn});
  return new NativeFn([](NativeFn* self, Args args) { return static_cast<BuiltinBox*>(self->data)->fn(args); },
                      box, -1, false, HostValue::none());
}

NativeFn* WrapNoErr(BuiltinNoErrFn fn) {
  auto* box = gcNew<BuiltinNoErrBox>(BuiltinNoErrBox{fn});
  return new NativeFn(
      [](NativeFn* self, Args args) -> Result { return static_cast<BuiltinNoErrBox*>(self->data)->fn(args); }, box,
      -1, false, HostValue::none());
}

}  // namespace qk::vm
