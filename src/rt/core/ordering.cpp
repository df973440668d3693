// The ordering and logic builtins of core: the chained numeric comparisons
// gt, lt, ge and le (bound to >, <, >=, <= by the core library), mod, abs,
// not, complement and compare.
#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "vm/data/num/arith.h"
#include "vm/data/compare.h"
#include "vm/engine/native_fn.h"
#include "vm/data/num/num_compare.h"
#include "vm/data/num/num_divide.h"

namespace qk::rt {
namespace {

// Each neighbouring pair must hold; the first false or error ends the walk,
// so what lies further right is never looked at.
Result chained(Args args, vm::BoolResult (*test)(Value, Value)) {
  if (args.empty()) return arityError(0);
  for (size_t i = 1; i < args.size(); i++) {
    auto r = test(args[i - 1], args[i]);
    if (r.err) return r.err;
    if (!r.val) return vm::FALSE_VALUE;
  }
  return vm::TRUE_VALUE;
}

// The negation of a function's result; captures the function value.
struct Complement {
  Value f;
  Result operator()(Args args) const {
    Result r = f->Invoke(args);
    if (r.err) return r.err;
    return Value::Bool(!IsTruthy(r.val));
  }
};

}  // namespace

Result gt(Args args) { return chained(args, vm::NumGt); }
Result lt(Args args) { return chained(args, vm::NumLt); }
Result ge(Args args) { return chained(args, vm::NumGe); }
Result le(Args args) { return chained(args, vm::NumLe); }

Result mod(Args args) {
  if (args.size() != 2) return arityError(args.size());
  return vm::NumMod(args[0], args[1]);
}

Result absolute(Args args) {
  if (args.size() != 1) return arityError(args.size());
  return vm::NumAbs(args[0]);
}

Result notf(Args args) {
  if (args.size() != 1) return arityError(args.size());
  return Value::Bool(!IsTruthy(args[0]));
}

Result complement(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!args[0].has(vm::CAP_FN)) return vm::Errorf("complement expected Fn");
  return Value(vm::WrapFn(Complement{args[0]}));
}

Result compare(Args args) {
  if (args.size() != 2) return vm::Errorf("compare expects 2 args");
  auto c = vm::DefaultCompare(args[0], args[1]);
  if (c.err) return c.err;
  return vm::MakeInt(c.cmp < 0 ? -1 : c.cmp > 0 ? 1 : 0);
}

}  // namespace qk::rt
