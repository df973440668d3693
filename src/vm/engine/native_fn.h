// NativeFn: host code as a language function. A builtin receives the
// arguments as one borrowed array (which it must not change: it may be a
// window of the caller's stack) and returns a value and an error. Invoke is
// the boundary at which a host fault raised inside host code becomes an
// ordinary error of that call; it is the only guard on the native call path.
//
// A builtin's entry is kept in the function itself and called directly;
// other host code (a callable object with captures, a boxed host function)
// goes through a proxy that reads what it needs from `data`.
#pragma once

#include <atomic>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vm/data/host_value.h"
#include "vm/data/value.h"

namespace qk::vm {

using BuiltinFn = Result (*)(Args args);
using BuiltinNoErrFn = Value (*)(Args args);

// A builtin's shortcut for calls with exactly one, two or three arguments,
// which the loop calls in place of the entry: it gives what the entry would
// give, or the absent value when the entry must decide (any other operand,
// anything that can fail or run user code). It never fails; it may only
// raise a host fault where allocation does.
using FastFn1 = Value (*)(Value a);
using FastFn2 = Value (*)(Value a, Value b);
using FastFn3 = Value (*)(Value a, Value b, Value c);
union FastFn {
  void* any;
  FastFn1 f1;
  FastFn2 f2;
  FastFn3 f3;
};

// A builtin's entry for a call whose last argument is owned (a hand-off,
// see interp_fused.h), which the loop calls in place of the entry with the
// depth of the ownership, at least 1: the last argument is referenced by
// nothing but this call; with depth 2 and more the collection it was made
// from (for a lazy sequence of one of core's native steps, the collection
// the step was given, for map* the seq of it) is unshared as well, and so
// on: level k's source is unshared when the depth is at least k + 1.
// Whatever is reachable only through an unshared object is unshared too.
// It gives exactly what the entry gives for the same arguments (value,
// error and side effects, in the same order), or, having done nothing at
// all, the absent value and no error: the call then runs as an ordinary one.
// (An entry that realises the owned sequence itself declines: the loop's own
// frame may still hold a stale word pointing at it, which only the ordinary
// call path overwrites, and would keep every cell realised.)
using OwnedFn = Result (*)(Args args, int depth);

class NativeFn final : public Object {
 public:
  static constexpr Kind kKind = Kind::NativeFn;
  // What Invoke calls: the receiver (for its data) and the arguments.
  using Proxy = Result (*)(NativeFn* self, Args args);

  NativeFn(Proxy proxy, void* data, int arity, bool variadic, HostValue fn)
      : Object(Kind::NativeFn, CAP_FN), data(data), proxy_(proxy), arity_(arity), isVariadric_(variadic), fn_(fn) {}
  // A builtin, called directly.
  explicit NativeFn(BuiltinFn entry)
      : Object(Kind::NativeFn, CAP_FN), data(nullptr), entry_(entry), arity_(-1), isVariadric_(false),
        fn_(HostValue::none()) {}
  // A builtin that cannot fail, called directly.
  explicit NativeFn(BuiltinNoErrFn entry)
      : Object(Kind::NativeFn, CAP_FN), data(nullptr), noErrEntry_(entry), arity_(-1), isVariadric_(false),
        fn_(HostValue::none()) {}

  Result Invoke(Args args) override;
  int Arity() override { return arity_; }
  bool IsVariadic() const { return isVariadric_; }
  NativeFn* WithArity(int arity, bool variadic);
  void SetName(std::string_view name);
  // Names the function with collector text that never changes (a var's
  // name), kept without a copy.
  void ShareName(const char* text) { name_.store(text, std::memory_order_release); }
  std::string_view Name() const { return name_.load(std::memory_order_acquire); }
  // The builtin this function calls directly, or null (a builtin that
  // cannot fail, a callable object, a host function). Calling it skips
  // Invoke's stack check and fault guard: a caller doing so provides both.
  BuiltinFn Entry() const { return entry_; }
  // The shortcut for calls with n arguments (1 to 3), or null.
  FastFn Fast(size_t n) const { return n - 1 < 3 ? fast_[n - 1] : FastFn{nullptr}; }
  void SetFast(FastFn1 f) { fast_[0].f1 = f; }
  void SetFast(FastFn2 f) { fast_[1].f2 = f; }
  void SetFast(FastFn3 f) { fast_[2].f3 = f; }
  // The owned entry, or null; only a builtin called directly has one, set
  // at start-up, before the function is shared.
  OwnedFn Owned() const { return entry_ ? owned_ : nullptr; }
  void SetOwned(OwnedFn f) {
    if (entry_) owned_ = f;
  }
  // The owned entry called behind the same guards as Invoke.
  Result InvokeOwned(Args args, int depth);
  // The fresh-producer tag (fresh_producer.h); 0 for none.
  uint8_t FreshTag() const { return aux(); }
  void SetFreshTag(uint8_t t) { setAux(t); }

  ValueType* Type() override;
  HostValue Unbox() override { return fn_; }
  void Print(std::string& out) override;

  // Whatever the proxy needs (collector memory, scanned with the function).
  void* data;

 private:
  BuiltinFn entry_ = nullptr;
  // A builtin that cannot fail has no owned entry: the two share a word
  // (a function's size decides the collector's size class it lives in).
  union {
    BuiltinNoErrFn noErrEntry_ = nullptr;
    OwnedFn owned_;
  };
  FastFn fast_[3] = {{nullptr}, {nullptr}, {nullptr}};
  Proxy proxy_ = nullptr;
  int arity_;
  bool isVariadric_;
  HostValue fn_;
  std::atomic<const char*> name_{""};
};

// A builtin as a NativeFn of arity -1, without a name.
NativeFn* Wrap(BuiltinFn fn);
// The same for a builtin that cannot fail.
NativeFn* WrapNoErr(BuiltinNoErrFn fn);

// A callable object (such as a lambda with captures) as a NativeFn of arity
// -1. The object is copied into collector memory, so the values it captures
// stay alive with the function; it must own no malloc storage.
template <class F>
NativeFn* WrapFn(F fn) {
  static_assert(std::is_trivially_destructible_v<F>,
                "a native function's state lives in collector memory and is never destroyed");
  void* mem = gcAlloc(sizeof(F));
  new (mem) F(std::move(fn));
  return new NativeFn(
      [](NativeFn* self, Args args) -> Result { return (*static_cast<F*>(self->data))(args); }, mem, -1, false,
      HostValue::none());
}

}  // namespace qk::vm
