/*
 * Runs, builds and names the compiled callables. Func and Closure both end in invokeCompiled, a
 * Closure adding its captured values, while MultiArityFn picks a variant by argument count and
 * invokes that. makeMultiArity fills the variant table before handing the object out;
 * AppendClosedOver extends a closure that already exists, publishing through the atomics
 * ClosedOvers reads.
 */
#include "vm/engine/func.h"

#include "vm/engine/code_chunk.h"
#include "vm/data/lang_errors.h"
#include "base/fmt.h"
#include "vm/engine/frame.h"
#include "vm/engine/native_fn.h"
#include "vm/data/types.h"

namespace qk::vm {

// ---- Func ----

Func* MakeFunc(int arity, bool variadic, CodeChunk* chunk) { return new Func(arity, variadic, chunk); }

Result Func::Invoke(Args args) { return invokeCompiled(this, {}, args); }
ValueType* Func::Type() { return FuncType; }
HostValue Func::Unbox() { return hostCallbackInstaller(this); }

// Stores a copy, so the caller's view need not outlive the call. The release store pairs with the
// acquire load in FuncName; an empty name is stored but not passed to the chunk.
void Func::SetName(std::string_view name) {
  const char* n = gcStrdup(name);
  name_.store(n, std::memory_order_release);
  if (CodeChunk* c = Chunk(); c && !name.empty()) c->NoteName(n);
}

Value Func::MakeClosure() { return new Closure(this); }

void Func::Print(std::string& out) {
  std::string_view n = FuncName();
  if (n.empty()) out += Sprintf("<fn %p>", static_cast<const void*>(this));
  else out += Sprintf("<fn %s %p>", n, static_cast<const void*>(this));
}

// ---- Closure ----

Result Closure::Invoke(Args args) { return invokeCompiled(fn_, ClosedOvers(), args); }
ValueType* Closure::Type() { return FuncType; }
HostValue Closure::Unbox() { return hostCallbackInstaller(this); }

void Closure::AppendClosedOver(Value v) {
  size_t n = count_.load(std::memory_order_relaxed);
  Value* items = items_.load(std::memory_order_relaxed);
  if (n == cap_) {
    // A new array: frames already running the closure keep reading the old one.
    size_t cap = cap_ ? cap_ * 2 : 4;
    auto* grown = static_cast<Value*>(gcAlloc(cap * sizeof(Value)));
    for (size_t i = 0; i < n; i++) grown[i] = items[i];
    items = grown;
    cap_ = cap;
    items_.store(items, std::memory_order_release);
  }
  items[n] = v;
  // The count goes last: ClosedOvers reads the count before the array, so a reader that sees n + 1
  // also gets an array holding that value.
  count_.store(n + 1, std::memory_order_release);
}

// ---- MultiArityFn ----

ValueType* MultiArityFn::Type() { return FuncType; }
HostValue MultiArityFn::Unbox() { return hostCallbackInstaller(this); }

void MultiArityFn::Print(std::string& out) {
  out += Sprintf("<mfn %s %p>", std::string_view(name_), static_cast<const void*>(this));
}

Result MultiArityFn::Invoke(Args args) {
  size_t k = args.size();
  Value v = Fixed(k);
  if (v.isPresent()) return v->Invoke(args);
  if (rest_.isPresent()) {
    // A variadic arity counts the rest parameter: arity 3 gives fixed = 2, so two or more
    // arguments are accepted. An exact fixed variant has already won by here.
    int fixed = rest_->Arity() - 1;
    if (fixed < 0 || k >= static_cast<size_t>(fixed)) return rest_->Invoke(args);
  }
  return NewExecutionError(
      Sprintf("function %s doesn't have a %d-arity variant", Value(this), static_cast<int64_t>(k)));
}

// A later variant of the same arity, or a later variadic one, replaces the earlier; one value that
// is not a function fails the whole build.
Result makeMultiArity(Args fns) {
  auto* m = new MultiArityFn();
  for (Value v : fns) {
    if (!v.has(CAP_FN)) return NewExecutionError("making multi-arity function failed");
    if (v.is<Func>()) m->name_ = gcStrdup(v.as<Func>()->FuncName());
    int a = v->Arity();
    if (a > m->arity_) m->arity_ = a;
    bool variadic = (v.is<Func>() && v.as<Func>()->IsVariadic()) ||
                    (v.is<Closure>() && v.as<Closure>()->Fn()->IsVariadic());
    if (variadic) {
      m->rest_ = v;
    } else if (a >= 0) {
      size_t i = static_cast<size_t>(a);
      // Arities 1 and 3 give a table of four, with slots 0 and 2 absent.
      if (m->fns_.size() <= i) m->fns_.resize(i + 1);
      m->fns_[i] = v;
    }
  }
  return m;
}

// ---- Names for call errors ----

std::string fnName(Value f) {
  if (!f.isObj()) return "fn";
  switch (f.kind()) {
    case Kind::Func: {
      std::string_view n = f.as<Func>()->FuncName();
      return n.empty() ? "anonymous fn" : std::string(n);
    }
    // A closure holds no name of its own, so its Func supplies it.
    case Kind::Closure: return fnName(f.as<Closure>()->Fn());
    case Kind::NativeFn: {
      std::string_view n = f.as<NativeFn>()->Name();
      return n.empty() ? "native fn" : std::string(n);
    }
    case Kind::MultiArityFn: {
      std::string_view n = f.as<MultiArityFn>()->Name();
      return n.empty() ? "anonymous fn" : std::string(n);
    }
    default: return "fn";
  }
}

}  // namespace qk::vm
