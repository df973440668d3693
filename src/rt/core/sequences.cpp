// Building, taking apart and consuming sequences: cons, first, second, next,
// rest, seq and the sequence predicates; the eager consumers reduce, some,
// apply* and concat*; name and namespace; iterate, repeat and lazy-seq*; and
// the early-exit wrappers. An empty sequence is none, the empty list, or a
// lazy sequence that realises to either, and every builtin treats the three
// alike.
#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/core/printing.h"
#include "rt/core/reduce_step.h"
#include "rt/call_util.h"
#include "rt/seq_coerce.h"
#include "rt/seq_walk.h"
#include "vm/engine/arg_handover.h"
#include "vm/data/coll/iterate.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/coll/list.h"
#include "vm/data/num/num_compare.h"
#include "vm/data/coll/reduced.h"
#include "vm/data/coll/repeat.h"
#include "vm/data/string.h"

namespace qk::rt {

using vm::Kind;
using vm::Object;
using vm::Value;

namespace {

// seqOf with the builtin's own message in place of the conversion error.
Result seqOr(Value c, const char* message) {
  Result s = seqOf(c);
  if (s.err) return vm::Errorf("%s", message);
  return s;
}

// A sequence's Next, as nil when it is none or empty.
Value nextOrNil(Object* s) {
  // The forced form of the tail serves only for the emptiness test. The caller gets n itself, so a
  // lazy tail is passed on as the same object.
  Object* n = s->Next();
  return vm::SeqIsEmpty(forceSeq(n)) ? NIL : Value(n);
}

}  // namespace

Result cons(Args args) {
  if (args.size() != 2) return arityError(args.size());
  // A nil tail is handed over as a null pointer and skips the conversion below.
  if (args[1].isNil()) return Value(vm::NewCons(args[0], nullptr));
  QK_TRY(s, seqOr(args[1], "cons expected Seq"));
  return Value(vm::NewCons(args[0], s.asObject()));
}

Result first(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value c = args[0];
  if (c.isNil()) return NIL;
  // A value that is already a sequence answers for itself, with no emptiness test here. Only what
  // Seq() returns is tested before its First() is used.
  if (c.has(vm::CAP_SEQ)) return c->First();
  if (c.has(vm::CAP_SEQUABLE)) {
    Object* s = c->Seq();
    return vm::SeqIsEmpty(s) ? NIL : s->First();
  }
  return vm::Errorf("first expected Seq");
}

Result second(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (args[0].isNil()) return NIL;
  QK_TRY(s, seqOr(args[0], "second expected Seq"));
  if (s.isAbsent()) return NIL;
  // The tail is forced before First() is asked of it, since a lazy tail may turn out to hold
  // nothing. A one-element sequence therefore gives nil.
  Object* n = forceSeq(s->Next());
  return vm::SeqIsEmpty(n) ? NIL : n->First();
}

Result next(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (args[0].isNil()) return NIL;
  QK_TRY(s, seqOr(args[0], "next expected Seq"));
  if (s.isAbsent()) return NIL;
  return nextOrNil(s.asObject());
}

Result rest(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (args[0].isNil()) return Value(vm::EmptyList);
  QK_TRY(s, seqOr(args[0], "rest expected Seq"));
  if (s.isAbsent()) return Value(vm::EmptyList);
  // Unlike next, which must force the tail to decide on nil, rest passes on the result of More()
  // untested. Nil and absent inputs give the empty list, not nil.
  return Value(s->More());
}

Result seq(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value c = args[0];
  if (c.isNil() || emptyByCount(c)) return NIL;
  Object* s;
  // The order is the reverse of the one in first: a value with both capabilities goes through
  // Seq() here.
  if (c.has(vm::CAP_SEQUABLE))
    s = c->Seq();
  else if (c.has(vm::CAP_SEQ))
    s = c.asObject();
  else
    return vm::Errorf("seq expected Seqable");
  return vm::SeqIsEmpty(s) ? NIL : Value(s);
}

Result seqP(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value x = args[0];
  if (!x.isObj()) return FALSE_VALUE;
  // The listed kinds answer false whatever capabilities they carry. For the other objects CAP_SEQ
  // decides.
  switch (x.kind()) {
    case Kind::PersistentMap:
    case Kind::SortedMap:
    case Kind::PersistentSet:
    case Kind::SortedSet:
    case Kind::ArrayVector:
    case Kind::PersistentVector:
    case Kind::String:
    case Kind::TypedArray:
    case Kind::Nil: return FALSE_VALUE;
    default: return Value::Bool(x.has(vm::CAP_SEQ));
  }
}

Result listP(Args args) {
  if (args.size() != 1) return arityError(args.size());
  return Value::Bool(args[0].is<vm::List>());
}

Result collP(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value x = args[0];
  if (!x.isObj() || x.isNil() || isString(x) || x.kind() == Kind::TypedArray) return FALSE_VALUE;
  return Value::Bool(x.has(vm::CAP_COLLECTION));
}

Result reduce(Args args) {
  if (args.size() != 2 && args.size() != 3) return arityError(args.size());
  // When reduceLinear returns true it has dealt with the whole call and out holds the result.
  // Everything below is the general path.
  if (Result out = NIL; reduceLinear(args, out)) return out;
  bool hasInit = args.size() == 3;
  Value f = args[0];
  Value init = hasInit ? args[1] : Value();
  Value coll = vm::takeArg(args, args.size() - 1);
  // This comes before the check of f, so with an initial value and a nil collection the initial
  // value is returned even if f is not a function.
  if (hasInit && coll.isNil()) return init;
  if (!f.has(vm::CAP_FN)) return vm::Errorf("reduce expected Fn");
  // The result for an empty collection: the initial value if there is one, otherwise f called
  // without arguments.
  auto nothing = [&]() -> Result { return hasInit ? Result(init) : f->Invoke({}); };
  Error* err = nullptr;
  Object* s = seqToWalk(coll, &err);
  if (err) return vm::Errorf("reduce expected Seq");
  if (vm::SeqIsEmpty(s)) return nothing();
  Value acc;
  if (hasInit) {
    acc = init;
  } else {
    // Without an initial value the first element seeds acc and the walk starts at the second: (1 2
    // 3) starts with acc = 1 and steps over 2 and 3. A single element is returned without f being
    // called.
    acc = s->First();
    s = s->Next();
  }
  vm::FastFn2 fast = reduceShortcut(f);
  vm::PreparedCall step;
  step.Prepare(f, 2);
  // The callback's bool tells the walk whether to go on. takeReduceStep works on acc and err by
  // reference; err is still null when the walk begins, so a value found in it afterwards comes
  // from a step.
  forEachInSeq(s, [&](Value x) { return takeReduceStep(reduceCall(step, fast, acc, x), acc, err); });
  if (err) return err;
  return acc;
}

Result some(Args args) {
  if (args.size() != 2) return arityError(args.size());
  Value pred = args[0];
  Value coll = vm::takeArg(args, 1);
  if (!pred.has(vm::CAP_FN)) return vm::Errorf("some expected Fn");
  Error* err = nullptr;
  Object* s = seqToWalk(coll, &err);
  if (err) return vm::Errorf("some expected Seq");
  Result out = NIL;
  forEachInSeq(s, [&](Value x) {
    Result r = call1(pred, x);
    // The first truthy result of pred is the answer, not the element that produced it. If pred
    // gives false, nil, 7, the result is 7 and later elements are not visited. An error stops the
    // walk in the same way; otherwise out stays nil.
    if (r.err || vm::IsTruthy(r.val)) {
      out = r;
      return false;
    }
    return true;
  });
  return out;
}

Result applyStar(Args args) {
  if (args.size() != 2) return arityError(args.size());
  Value f = args[0];
  Value a = vm::takeArg(args, 1);
  if (!f.has(vm::CAP_FN)) return vm::Errorf("apply expected Fn");
  if (a.isNil()) return f->Invoke({});
  // Invoke never writes into its arguments, so a vector lends its storage.
  if (a.is<vm::ArrayVector>()) return f->Invoke(a.as<vm::ArrayVector>()->elements());
  Error* err = nullptr;
  Object* s = seqToWalk(a, &err);
  if (err) return vm::Errorf("apply expected Seq");
  // The str builtin, recognised by its entry pointer, takes the sequence directly, so its elements
  // need not be gathered into an argument vector first.
  if (f.is<vm::NativeFn>() && f.as<vm::NativeFn>()->Entry() == &str) return strOfSeq(s);
  vm::GcVector<Value> items;
  collectSeq(s, items);
  // The elements are now in items, so the local reference to the sequence is dropped before a call
  // that may run for long.
  s = nullptr;
  return f->Invoke(Args(items.data(), items.size()));
}

Result concatStar(Args args) {
  // All inputs are gathered into one vector before the list is built, so the result is fully
  // realised. Nil inputs add nothing, and a failed conversion discards what was gathered so far.
  vm::GcVector<Value> items;
  for (Value c : args) {
    if (c.isNil()) continue;
    QK_TRY(s, seqOr(c, "concat expected Seq"));
    collectSeq(s.asObject(), items);
  }
  return Value(vm::NewListObj(Args(items.data(), items.size())));
}

Result name(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value x = args[0];
  if (x.isNil()) return vm::Errorf("name called on nil");
  if (isString(x)) return x;
  if (x.is<vm::Keyword>()) return x.as<vm::Keyword>()->Name();
  if (x.is<vm::Symbol>()) return x.as<vm::Symbol>()->Name();
  return vm::Errorf("name expected Named");
}

Result namespaceOf(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value x = args[0];
  // A String is refused here although name accepts it, and nil gets the general message.
  if (x.is<vm::Keyword>()) return x.as<vm::Keyword>()->Namespace();
  if (x.is<vm::Symbol>()) return x.as<vm::Symbol>()->Namespace();
  return vm::Errorf("namespace expected Named");
}

Result iterate(Args args) {
  if (args.size() != 2) return arityError(args.size());
  if (!args[0].has(vm::CAP_FN)) return vm::Errorf("iterate expected a function");
  return Value(vm::NewIterate(args[0], args[1]));
}

Result repeat(Args args) {
  if (args.size() == 1) return Value(vm::NewRepeat(args[0], -1));
  if (args.size() != 2) return arityError(args.size());
  // Bools are turned away before ToInt, so true cannot pass as a count whatever the conversion
  // would make of it.
  if (args[0].isBool()) return vm::Errorf("repeat expected an Int");
  vm::Converted<int64_t> n = vm::ToInt(args[0]);
  if (!n.ok) return vm::Errorf("repeat expected an Int");
  // Zero and negative counts end here, so the -1 used above for a call without a count can never
  // come from a caller's number.
  if (n.val < 1) return Value(vm::EmptyList);
  return Value(vm::NewRepeat(args[1], n.val));
}

Result lazySeqStar(Args args) {
  if (args.size() != 1) return vm::Errorf("lazy-seq* expected 1 argument, got %d", args.size());
  if (!args[0].has(vm::CAP_FN)) return vm::Errorf("lazy-seq* expected a function");
  return Value(vm::NewLazySeq(args[0]));
}

Result reduced(Args args) {
  if (args.size() != 1) return vm::Errorf("reduced expects 1 arg");
  return Value(vm::NewReduced(args[0]));
}

// A wrong number of arguments gives false here, not an arity error.
Result reducedP(Args args) { return Value::Bool(args.size() == 1 && vm::IsReduced(args[0])); }

Result unreduced(Args args) {
  if (args.size() != 1) return vm::Errorf("unreduced expects 1 arg");
  // Only one wrapper is taken off. reduced wraps its argument even if it is already wrapped, so
  // two layers need two calls; ensure-reduced avoids adding the second.
  return vm::IsReduced(args[0]) ? args[0].as<vm::Reduced>()->value : args[0];
}

Result ensureReduced(Args args) {
  if (args.size() != 1) return vm::Errorf("ensure-reduced expects 1 arg");
  return vm::IsReduced(args[0]) ? args[0] : Value(vm::NewReduced(args[0]));
}

}  // namespace qk::rt
