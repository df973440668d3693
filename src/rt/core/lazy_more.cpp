// map-indexed*, keep-indexed*, take-nth*, distinct*, cycle*, repeatedly*,
// reductions* and interleave*: the lazy sequences behind map-indexed,
// keep-indexed, take-nth, distinct, cycle, repeatedly, reductions and
// interleave of two collections. As in lazy_steps.cpp, each cell is realised
// by a native step that makes the calls the language's definition made, in
// the same order, and gives a cons of the element onto the lazy rest in one
// block. A step with three operands (a count or a set beside the source)
// keeps the two that change in a pair made in the same block.
#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/core/lazy_steps.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/map_entry.h"
#include "vm/data/lang_errors.h"

namespace qk::rt {

using vm::Object;
using vm::Value;

namespace {

Result apply0(Value f) { return callFnWith(f, Args()); }
Result apply2(Value f, Value x, Value y) {
  Value a[2] = {x, y};
  return callFnWith(f, Args(a, 2));
}

// The pair (k, v) of a three-operand step.
Value pairKey(Value p) { return p.as<vm::MapEntry>()->key; }
Value pairVal(Value p) { return p.as<vm::MapEntry>()->val; }

template <vm::LazyStep S>
Object* consOnPairStep(Value x, Value a, Value k, Value v) {
  return vm::NewConsOnLazyPairStep(x, guardedStep<S>, a, k, v);
}

template <vm::LazyStep S>
Object* lazyPairStep(Value a, Value k, Value v) {
  return vm::NewLazyStep(guardedStep<S>, a, Value(new vm::MapEntry(k, v)));
}

// (lazy-seq
//   (when-let [s (seq coll)]
//     (cons (f i (first s)) (map-indexed-from f (inc i) (rest s)), the rest counting on from i + 1)))
Result mapIndexedStep(Value f, Value at) {
  Value i = pairKey(at);
  QK_TRY(s, seq1(pairVal(at)));
  if (s.isNil()) return NIL;
  QK_TRY(x, first1(s));
  QK_TRY(y, apply2(f, i, x));
  QK_TRY(more, rest1(s));
  return Value(consOnPairStep<mapIndexedStep>(y, f, MakeInt(i.asInt() + 1), more));
}

// (lazy-seq
//   (loop [i i s (seq coll)]
//     (when s
//       (let [v (f i (first s))]
//         (if (nil? v)
//           (recur (inc i) (next s))
//           (cons v (keep-indexed-from f (inc i) (rest s))))))))
Result keepIndexedStep(Value f, Value at) {
  int64_t i = pairKey(at).asInt();
  QK_TRY(s, seq1(pairVal(at)));
  while (!s.isNil()) {
    QK_TRY(x, first1(s));
    QK_TRY(v, apply2(f, MakeInt(i), x));
    if (!v.isNil()) {
      QK_TRY(more, rest1(s));
      return Value(consOnPairStep<keepIndexedStep>(v, f, MakeInt(i + 1), more));
    }
    i++;
    QK_TRY(n, next1(s));
    s = n;
  }
  return NIL;
}

// (lazy-seq
//   (when-let [s (seq coll)]
//     (cons (first s) (take-nth n (drop n s)))))
// where the drop, an argument of the call, walks n places with next at once.
Result takeNthStep(Value n, Value coll) {
  QK_TRY(s, seq1(coll));
  if (s.isNil()) return NIL;
  QK_TRY(x, first1(s));
  Value d = s;
  for (int64_t k = n.asInt(); k > 0 && !d.isNil(); k--) {
    QK_TRY(m, next1(d));
    d = m;
  }
  return Value(consOnStep<takeNthStep>(x, n, d));
}

// (lazy-seq
//   (loop [s (seq coll)]
//     (when s
//       (let [x (first s)]
//         (if (contains? seen x)
//           (recur (next s))
//           (cons x (distinct-from (rest s) (conj seen x))))))))
Result distinctStep(Value seen, Value coll) {
  QK_TRY(s, seq1(coll));
  while (!s.isNil()) {
    QK_TRY(x, first1(s));
    Value probe[2] = {seen, x};
    QK_TRY(had, containsP(Args(probe, 2)));
    if (!vm::IsTruthy(had)) {
      QK_TRY(more, rest1(s));
      QK_TRY(grown, conj(Args(probe, 2)));
      return Value(consOnStep<distinctStep>(x, grown, more));
    }
    QK_TRY(n, next1(s));
    s = n;
  }
  return NIL;
}

// (lazy-seq
//   (if-let [s (seq s)]
//     (cons (first s) (cycle-from (rest s) coll))
//     (cycle-from coll coll)))
Result cycleStep(Value from, Value coll) {
  QK_TRY(s, seq1(from));
  if (s.isNil()) return Value(lazyStep<cycleStep>(coll, coll));
  QK_TRY(x, first1(s));
  QK_TRY(more, rest1(s));
  return Value(consOnStep<cycleStep>(x, more, coll));
}

// (lazy-seq (cons (f) (repeatedly f)))
Result repeatedlyStep(Value f, Value) {
  QK_TRY(x, apply0(f));
  return Value(consOnStep<repeatedlyStep>(x, f, NIL));
}

// The lazy rest of (reductions f acc coll):
// (lazy-seq
//   (when-let [s (seq coll)]
//     (reductions f (f acc (first s)) (rest s))))
// where the inner reductions is (cons its init (lazy-seq ...)).
Result reductionsStep(Value f, Value at) {
  QK_TRY(s, seq1(pairVal(at)));
  if (s.isNil()) return NIL;
  QK_TRY(x, first1(s));
  QK_TRY(acc, apply2(f, pairKey(at), x));
  QK_TRY(more, rest1(s));
  return Value(consOnPairStep<reductionsStep>(acc, f, acc, more));
}

// (reductions f coll):
// (lazy-seq
//   (if-let [s (seq coll)]
//     (reductions f (first s) (rest s))
//     (list (f))))
Result reductionsFirstStep(Value f, Value coll) {
  QK_TRY(s, seq1(coll));
  if (s.isNil()) {
    QK_TRY(none, apply0(f));
    return Value(vm::List::Of(none));
  }
  QK_TRY(x, first1(s));
  QK_TRY(more, rest1(s));
  return Value(consOnPairStep<reductionsStep>(x, f, x, more));
}

// (lazy-seq
//   (let [s1 (seq c1) s2 (seq c2)]
//     (when (if s1 s2 false)
//       (cons (first s1) (cons (first s2) (interleave (rest s1) (rest s2)))))))
Result interleaveStep(Value c1, Value c2) {
  QK_TRY(s1, seq1(c1));
  QK_TRY(s2, seq1(c2));
  if (s1.isNil() || s2.isNil()) return NIL;
  QK_TRY(x1, first1(s1));
  QK_TRY(x2, first1(s2));
  QK_TRY(r1, rest1(s1));
  QK_TRY(r2, rest1(s2));
  return Value(vm::NewCons(x1, consOnStep<interleaveStep>(x2, r1, r2)));
}

}  // namespace

Result mapIndexedStar(Args args) {
  if (args.size() != 2) return arityError(args.size());
  return Value(lazyPairStep<mapIndexedStep>(args[0], MakeInt(0), args[1]));
}

Result keepIndexedStar(Args args) {
  if (args.size() != 2) return arityError(args.size());
  return Value(lazyPairStep<keepIndexedStep>(args[0], MakeInt(0), args[1]));
}

// (take-nth n coll) for an Int n; the language's definition keeps any other.
Result takeNthStar(Args args) {
  if (args.size() != 2) return arityError(args.size());
  if (!args[0].isInt()) return vm::Errorf("take-nth* expected an Int");
  return Value(lazyStep<takeNthStep>(args[0], args[1]));
}

// (distinct* coll seen)
Result distinctStar(Args args) {
  if (args.size() != 2) return arityError(args.size());
  return Value(lazyStep<distinctStep>(args[1], args[0]));
}

// (cycle* s coll): the elements of s, then those of coll over and over.
Result cycleStar(Args args) { return stepOver<cycleStep>(args); }

Result repeatedlyStar(Args args) {
  if (args.size() != 1) return arityError(args.size());
  return Value(lazyStep<repeatedlyStep>(args[0], NIL));
}

// (reductions* f coll) and (reductions* f init coll).
Result reductionsStar(Args args) {
  if (args.size() == 2) return Value(lazyStep<reductionsFirstStep>(args[0], args[1]));
  if (args.size() != 3) return arityError(args.size());
  return Value(vm::NewCons(args[1], lazyPairStep<reductionsStep>(args[0], args[1], args[2])));
}

Result interleaveStar(Args args) { return stepOver<interleaveStep>(args); }

}  // namespace qk::rt
