/*
 * Calls builtins behind a common guard: the argument handover is settled first, then the nesting
 * check may refuse the call, and a C++ exception comes back as an error result instead of
 * unwinding through the caller.
 */
#include "vm/engine/native_fn.h"

#include "vm/engine/arg_handover.h"
#include "vm/engine/error_recovery.h"
#include "base/fmt.h"
#include "vm/engine/frame.h"
#include "vm/data/types.h"

namespace qk::vm {

// Each thread has its own pair, so a handover on one thread does not affect calls on another.
constinit thread_local const Value* handedArgs = nullptr;
constinit thread_local const Value* takableArgs = nullptr;

Result NativeFn::Invoke(Args args) {
  acceptHandover(args);
  if (Error* e = nestedCallRefused()) [[unlikely]]
    return e;
  try {
    // The first entry set is used; with neither of the first two, proxy_ must be set.
    if (entry_) [[likely]]
      return entry_(args);
    if (noErrEntry_) return noErrEntry_(args);
    return proxy_(this, args);
  } catch (...) {
    return Result(Value(), errorFromCurrentException());
  }
}

Result NativeFn::InvokeOwned(Args args, int depth) {
  acceptHandover(args);
  if (Error* e = nestedCallRefused()) [[unlikely]]
    return e;
  try {
    // owned_ is not checked, so the caller must know that this function has one.
    return owned_(args, depth);
  } catch (...) {
    return Result(Value(), errorFromCurrentException());
  }
}

NativeFn* NativeFn::WithArity(int arity, bool variadic) {
  // Changes this object and returns it for chaining.
  arity_ = arity;
  isVariadric_ = variadic;
  return this;
}

// The text is copied before the release store, so a reader that loads the pointer with acquire
// sees it complete.
void NativeFn::SetName(std::string_view name) { name_.store(gcStrdup(name), std::memory_order_release); }

ValueType* NativeFn::Type() { return NativeFnType; }

void NativeFn::Print(std::string& out) {
  std::string_view n = Name();
  if (n.empty()) out += Sprintf("<native-fn %p>", static_cast<const void*>(this));
  else out += Sprintf("<native-fn %s %p>", n, static_cast<const void*>(this));
}

NativeFn* Wrap(BuiltinFn fn) { return new NativeFn(fn); }

NativeFn* WrapNoErr(BuiltinNoErrFn fn) { return new NativeFn(fn); }

}  // namespace qk::vm
