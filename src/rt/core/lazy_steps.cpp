// filter*, take*, take-while*, keep*, interpose* and cat-step*: the lazy
// sequences behind filter, remove, take, take-while, keep, interpose, concat
// and mapcat, one cell per element (no chunking), each cell realised by a
// native step that does what the language's definition did, in the
// same order: (seq coll), (first s), the user's function, (rest s) or
// (next s), and a cons of the element onto the lazy rest.
#include "rt/core/lazy_steps.h"

#include "rt/builtin_util.h"
#include "rt/call_util.h"
#include "rt/core/builtins.h"
#include "vm/data/coll/list.h"
#include "vm/data/lang_errors.h"

namespace qk::rt {

using vm::Object;
using vm::Value;

namespace {

// (loop [s (seq coll)]
//   (when s
//     (let [x (first s)]
//       (if (pred x) (cons x (filter pred (rest s))) (recur (next s))))))
Result filterStep(Value pred, Value coll) {
  QK_TRY(s, seq1(coll));
  while (!s.isNil()) {
    QK_TRY(x, first1(s));
    QK_TRY(keep, callFn(pred, x));
    if (vm::IsTruthy(keep)) {
      QK_TRY(more, rest1(s));
      return Value(consOnStep<filterStep>(x, pred, more));
    }
    QK_TRY(n, next1(s));
    s = n;
  }
  return NIL;
}

// (when (pos? n)
//   (when-let [s (seq coll)]
//     (cons (first s) (when (> n 1) (take (dec n) (rest s))))))
Result takeStep(Value n, Value coll) {
  int64_t k = n.asInt();
  if (k <= 0) return NIL;
  QK_TRY(s, seq1(coll));
  if (s.isNil()) return NIL;
  QK_TRY(x, first1(s));
  if (k == 1) return Value(vm::NewCons(x, nullptr));
  QK_TRY(more, rest1(s));
  return Value(consOnStep<takeStep>(x, MakeInt(k - 1), more));
}

// (when-let [s (seq coll)]
//   (when (pred (first s))
//     (cons (first s) (take-while pred (rest s)))))
Result takeWhileStep(Value pred, Value coll) {
  QK_TRY(s, seq1(coll));
  if (s.isNil()) return NIL;
  QK_TRY(x, first1(s));
  QK_TRY(keep, callFn(pred, x));
  if (!vm::IsTruthy(keep)) return NIL;
  QK_TRY(more, rest1(s));
  return Value(consOnStep<takeWhileStep>(x, pred, more));
}

// (loop [s (seq coll)]
//   (when s
//     (let [v (f (first s))]
//       (if (nil? v) (recur (next s)) (cons v (keep f (rest s)))))))
Result keepStep(Value f, Value coll) {
  QK_TRY(s, seq1(coll));
  while (!s.isNil()) {
    QK_TRY(x, first1(s));
    QK_TRY(v, callFn(f, x));
    if (!v.isNil()) {
      QK_TRY(more, rest1(s));
      return Value(consOnStep<keepStep>(v, f, more));
    }
    QK_TRY(n, next1(s));
    s = n;
  }
  return NIL;
}

// (when-let [s (seq coll)]
//   (cons sep (cons (first s) (interpose-rest sep (rest s)))))
Result interposeRestStep(Value sep, Value coll) {
  QK_TRY(s, seq1(coll));
  if (s.isNil()) return NIL;
  QK_TRY(x, first1(s));
  QK_TRY(more, rest1(s));
  return Value(vm::NewCons(sep, consOnStep<interposeRestStep>(x, sep, more)));
}

// (when-let [s (seq coll)] (cons (first s) (interpose-rest sep (rest s))))
Result interposeStep(Value sep, Value coll) {
  QK_TRY(s, seq1(coll));
  if (s.isNil()) return NIL;
  QK_TRY(x, first1(s));
  QK_TRY(more, rest1(s));
  return Value(consOnStep<interposeRestStep>(x, sep, more));
}

// The elements of the sequence s, then those of each collection of cs. The
// last collection is handed over as it is, unwrapped and unrealised, so that
// concatenations nested to the right (a level, then the lazy rest) stay
// flat: walking them costs the same at any depth.
//
// (loop [s (seq s) cs (seq cs)]
//   (if s
//     (cons (first s) (cat-step (rest s) cs))
//     (when cs
//       (if (next cs)
//         (recur (seq (first cs)) (next cs))
//         (first cs)))))
Result catStep(Value s0, Value cs0) {
  QK_TRY(s, seq1(s0));
  QK_TRY(cs, seq1(cs0));
  for (;;) {
    if (!s.isNil()) {
      QK_TRY(x, first1(s));
      QK_TRY(more, rest1(s));
      return Value(consOnStep<catStep>(x, more, cs));
    }
    if (cs.isNil()) return NIL;
    QK_TRY(n, next1(cs));
    if (n.isNil()) return first1(cs);
    QK_TRY(c, first1(cs));
    QK_TRY(cseq, seq1(c));
    s = cseq;
    cs = n;
  }
}

}  // namespace

bool pendingInterposeRest(vm::Object* s, Value* sep, Value* coll) {
  using vm::Kind;
  if (!s || s->kind() != Kind::LazySeq) return false;
  vm::LazyStep step;
  if (!static_cast<vm::LazySeq*>(s)->PendingStep(&step, sep, coll) || step != guardedStep<interposeRestStep>)
    return false;
  if (!coll->isObj()) return false;
  switch (coll->kind()) {
    case Kind::Range:
    case Kind::ArrayVector:
    case Kind::ArrayVectorSeq:
    case Kind::PersistentVector:
    case Kind::PersistentVectorSeq:
    case Kind::List:
      return true;
    default:
      return false;
  }
}

const vm::LazyStep filterLazyStep = guardedStep<filterStep>;
const vm::LazyStep takeLazyStep = guardedStep<takeStep>;
const vm::LazyStep takeWhileLazyStep = guardedStep<takeWhileStep>;
const vm::LazyStep keepLazyStep = guardedStep<keepStep>;

Result catStepStar(Args args) { return stepOver<catStep>(args); }

Result filterStar(Args args) { return stepOver<filterStep>(args); }

// (take n coll) for an Int n; the language's definition keeps any other.
Result takeStar(Args args) {
  if (args.size() != 2) return arityError(args.size());
  if (!args[0].isInt()) return vm::Errorf("take* expected an Int");
  return Value(lazyStep<takeStep>(args[0], args[1]));
}

Result takeWhileStar(Args args) { return stepOver<takeWhileStep>(args); }

Result keepStar(Args args) { return stepOver<keepStep>(args); }

Result interposeStar(Args args) { return stepOver<interposeStep>(args); }

}  // namespace qk::rt
