// The callable values that compiled code makes: Func (one compiled arity over
// a code chunk), Closure (a Func with captured values) and MultiArityFn
// (dispatch on the argument count). All report FuncType.
#pragma once

#include <atomic>
#include <string_view>

#include "vm/data/host_value.h"
#include "vm/data/value.h"

namespace qk::vm {

class CodeChunk;

class Func final : public Object {
 public:
  static constexpr Kind kKind = Kind::Func;
  Func(int arity, bool variadic, CodeChunk* chunk)
      : Object(Kind::Func, CAP_FN), arity_(arity), isVariadric_(variadic), chunk_(chunk) {}

  int Arity() override { return arity_; }
  Result Invoke(Args args) override;
  ValueType* Type() override;
  HostValue Unbox() override;
  void Print(std::string& out) override;

  CodeChunk* Chunk() const { return chunk_; }
  std::string_view FuncName() const { return name_.load(std::memory_order_acquire); }
  bool IsVariadic() const { return isVariadric_; }
  void SetName(std::string_view name);
  // A new closure over this function with no captured values.
  Value MakeClosure();

  int arity() const { return arity_; }
  // The fresh-producer tag (fresh_producer.h); 0 for none.
  uint8_t FreshTag() const { return aux(); }
  void SetFreshTag(uint8_t t) { setAux(t); }

 private:
  int arity_;
  bool isVariadric_;
  CodeChunk* chunk_;
  std::atomic<const char*> name_{""};
};

// A function without a name.
Func* MakeFunc(int arity, bool variadic, CodeChunk* chunk);

class Closure final : public Object {
 public:
  static constexpr Kind kKind = Kind::Closure;
  explicit Closure(Func* fn) : Object(Kind::Closure, CAP_FN), fn_(fn) {}

  int Arity() override { return fn_->arity(); }
  Result Invoke(Args args) override;
  ValueType* Type() override;
  HostValue Unbox() override;
  void Print(std::string& out) override { fn_->Print(out); }

  Func* Fn() const { return fn_; }
  // The captured values: published by count, so a reader sees each value it
  // counts; the array is replaced (never changed in place) when it grows.
  Args ClosedOvers() const {
    size_t n = count_.load(std::memory_order_acquire);
    return Args(items_.load(std::memory_order_acquire), n);
  }
  void AppendClosedOver(Value v);

  uint8_t FreshTag() const { return aux(); }
  void SetFreshTag(uint8_t t) { setAux(t); }

  // Which frame run made the closure (MAKE_CLOSURE): only that run may fill it.
  uint64_t makerToken = 0;

 private:
  Func* fn_;
  std::atomic<Value*> items_{nullptr};
  std::atomic<size_t> count_{0};
  size_t cap_ = 0;
};

class MultiArityFn final : public Object {
 public:
  static constexpr Kind kKind = Kind::MultiArityFn;
  MultiArityFn() : Object(Kind::MultiArityFn, CAP_FN) {}

  int Arity() override { return arity_; }
  Result Invoke(Args args) override;
  ValueType* Type() override;
  HostValue Unbox() override;
  void Print(std::string& out) override;

  std::string_view Name() const { return name_; }
  // The fixed-arity variant for n arguments, or absent.
  Value Fixed(size_t n) const { return n < fns_.size() ? fns_[n] : Value(); }
  Value Rest() const { return rest_; }
  uint8_t FreshTag() const { return aux(); }
  void SetFreshTag(uint8_t t) { setAux(t); }

 private:
  friend Result makeMultiArity(Args fns);
  GcVector<Value> fns_;  // indexed by arity; absent where there is none
  Value rest_;
  int arity_ = 0;
  const char* name_ = "";
};

// The multi-arity function over these variants (MAKE_MULTI_ARITY).
Result makeMultiArity(Args fns);

// The name a "calling %s" wrapper uses for a callee.
std::string fnName(Value f);

// The host form of a compiled function (the Unbox of Func, Closure and
// MultiArityFn): a host function of type func(interface {}) that, given a
// pointer to a host function slot of any function type, stores there a host
// function of that type which runs the language function (host arguments
// boxed, the result unboxed; a failure never reaches the host caller).
// Defined with the host functions (vm/host/host_func.cpp).
HostValue hostCallbackInstaller(Value fn);
const HostType* hostCallbackInstallerType();

}  // namespace qk::vm
