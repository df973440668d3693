// Language functions made from C++ lambdas, for tests that need callables
// before (or without) the engine's function values. The lambda lives inside
// the collector object, so the values it captures stay visible.
#pragma once

#include <utility>

#include "vm/data/types.h"
#include "vm/data/value.h"

namespace qk::vm::testing {

template <class F>
class LambdaFn final : public Object {
 public:
  explicit LambdaFn(F f) : Object(Kind::Other, CAP_FN), f_(std::move(f)) {}
  ValueType* Type() override { return FuncType; }
  int Arity() override { return -1; }
  Result Invoke(Args args) override { return f_(args); }

 private:
  F f_;
};

// fn([](Args a) -> Result { ... })
template <class F>
Value fn(F f) {
  return new LambdaFn<F>(std::move(f));
}

}  // namespace qk::vm::testing
