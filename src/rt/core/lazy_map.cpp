// The lazy map behind map* and mapv: one LazySeq cell per element, no
// chunking. A cell's native step steps its source (or sources) once, calls the
// mapping function and gives a cons of the result and the next cell, or a
// one-element list for the last element. The sources a cell captures are
// never changed, so cells may be realised from any thread.
#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/core/lazy_steps.h"
#include "rt/seq_coerce.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/coll/list.h"

namespace qk::rt {

using vm::Object;
using vm::Value;

namespace {

Object* mapLazy1(Value f, Object* s);

Result mapStep(Value f, Value src) {
  Object* h = forceSeq(src.asObject());
  if (vm::SeqIsEmpty(h)) return Value(vm::EmptyList);
  Value x = h->First();
  Result r = f->Invoke(Args(&x, 1));
  if (r.err) return r.err;
  Object* next = h->Next();
  if (!next) return Value(vm::List::Of(r.val));
  return Value(consOnStep<mapStep>(r.val, f, next));
}

Object* mapLazy1(Value f, Object* s) {
  if (!s) return nullptr;
  return lazyStep<mapStep>(f, s);
}

// A cell over several sources: srcs is an array vector of their seqs (a
// fresh one for every cell, never written). Every source is stepped before
// f runs; the step ends at the first empty source.
Result mapStepN(Value f, Value srcs) {
  auto* v = srcs.as<vm::ArrayVector>();
  size_t n = static_cast<size_t>(v->n);
  // The call's arguments, then each source's head and, once its element is
  // taken, its next: on the stack for a few sources.
  constexpr size_t kFew = 8;
  Value few[2 * kFew];
  vm::GcVector<Value> many;
  if (n > kFew) many.resize(2 * n);
  Value* callArgs = n > kFew ? many.data() : few;
  Value* nexts = callArgs + n;
  for (size_t i = 0; i < n; i++) {
    Object* h = forceSeq(v->arr[i].asObject());
    if (vm::SeqIsEmpty(h)) return Value(vm::EmptyList);
    nexts[i] = h;
  }
  for (size_t i = 0; i < n; i++) {
    Object* h = nexts[i].asObject();
    callArgs[i] = h->First();
    nexts[i] = Value(h->Next());
  }
  Result r = f->Invoke(Args(callArgs, n));
  if (r.err) return r.err;
  for (size_t i = 0; i < n; i++)
    if (nexts[i].isAbsent()) return Value(vm::List::Of(r.val));
  return Value(consOnStep<mapStepN>(r.val, f, vm::NewArrayVector(Args(nexts, n))));
}

Object* mapLazyN(Value f, const Value* srcs, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (srcs[i].isAbsent()) return nullptr;
  return lazyStep<mapStepN>(f, vm::NewArrayVector(Args(srcs, n)));
}

}  // namespace

const vm::LazyStep mapLazyStep = guardedStep<mapStep>;

Result mapStar(Args args) {
  if (args.size() < 2) return arityError(args.size());
  Value f = args[0];
  if (!f.has(vm::CAP_FN)) return vm::Errorf("map expected Fn");
  if (args.size() == 2) {
    Result s = seqOf(args[1]);
    if (s.err) return vm::Errorf("map expected Sequable");
    if (s.val.isAbsent()) return Value(vm::EmptyList);
    return Value(mapLazy1(f, s.val.asObject()));
  }
  size_t n = args.size() - 1;
  vm::GcVector<Value> srcs(n);
  for (size_t i = 0; i < n; i++) {
    Result s = seqOf(args[i + 1]);
    if (s.err) return vm::Errorf("map expected Sequable collection");
    if (s.val.isAbsent()) return Value(vm::EmptyList);
    srcs[i] = s.val;
  }
  return Value(mapLazyN(f, srcs.data(), n));
}

vm::NativeFn* makeMapv(Value mapFn, Value vecFn) {
  return vm::WrapFn([mapFn, vecFn](Args args) -> Result {
    QK_TRY(mapped, mapFn->Invoke(args));
    return vecFn->Invoke(Args(&mapped, 1));
  });
}

}  // namespace qk::rt
