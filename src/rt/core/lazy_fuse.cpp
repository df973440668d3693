// reduce over an owned chain of lazy transformations, one cursor per level.
//
// A lazy step (lazy_steps.cpp, lazy_map.cpp) asks four things of its source:
// seq (realise the current element or find the end), first, rest (move on
// without realising) and next (rest, then seq); map asks them as a seq's own
// methods (forced, First, Next) rather than through the builtins. A cursor
// answers them for one level:
//  - a stage stands for an owned lazy sequence still pending on a known
//    step: it runs the step's logic against its own source cursor, call for
//    call, and keeps what the step would have put into a cons (the element)
//    and its lazy rest (the operands, moved on) in itself;
//  - a range of Ints answers by arithmetic, and a vector (or a seq of one)
//    by reading its elements, as the range or vector itself would;
//  - any other sequence answers through the very builtins and methods the
//    step calls, so it is realised exactly as it is today.
// The walk therefore calls the user's functions, and realises every level
// that is not owned, in the same order as reduce over the cells would. A
// stage's step is chosen once, for the kind of its source (which never
// changes during a walk), and a stage's compiled function runs in a frame
// kept for the walk (vm/engine/prepared_call.h).
#include "rt/core/lazy_fuse.h"

#include "base/fmt.h"
#include "base/gc.h"
#include "rt/call_util.h"
#include "rt/core/builtins.h"
#include "rt/core/lazy_steps.h"
#include "rt/core/reduce_step.h"
#include "rt/seq_coerce.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/coll/range.h"
#include "vm/data/coll/reduced.h"
#include "vm/engine/arg_handover.h"
#include "vm/engine/error_recovery.h"
#include "vm/engine/frame.h"
#include "vm/engine/prepared_call.h"

namespace qk::rt {

using vm::Object;
using vm::Value;

namespace {

// Owned levels past this many are walked as ordinary sequences.
constexpr int kMaxStages = 16;

enum class Kind : uint8_t {
  Seq,            // any sequence, walked through its own operations
  Range,          // a finite range of Ints
  EndlessRange,   // an endless one
  ArrayVec,       // an array vector or a seq of one
  PersistentVec,  // a persistent vector or a seq of one
  Map,            // the stages: map* over one collection
  Filter,         // filter* (filter and remove)
  Take,           // take* (an Int count)
  TakeWhile,      // take-while*
  Keep,           // keep*
};

// Where a level stands. A stage is pending (its step has not run for the
// element to come), ready (it ran and gave x, with more to follow: the
// step's lazy rest), last (it ran and gave x with nothing after it) or at
// the end (it gave nothing). A range is ready until it is at the end.
enum class At : uint8_t { Pending, Ready, Last, End };

struct Cursor;
// A stage's step: it runs the stage's logic against its source.
using Step = Error* (*)(Cursor&);

struct Cursor {
  Kind kind;
  At at;
  // A stage's function; unused otherwise.
  Value fn;
  // A stage's element, where a Seq cursor is (the value a step would hold:
  // its collection, the seq it made of it, or a seq's rest or next), or a
  // vector cursor's vector.
  Value x;
  // A range's next Int, its end and its step; a vector's next index and
  // count; take's count left.
  int64_t i, end, step;
  // A stage's source, the next level down.
  Cursor* src;
  // A stage's calls of a compiled function, set up once for the walk; null
  // for any other function.
  vm::PreparedCall* call = nullptr;
  // A stage's step, for the kind of its source (set once the chain is).
  Step run = nullptr;
};

// How a stage reaches its source, fixed for the walk: by the source's kind,
// the stages being one.
enum class Src : uint8_t { Seq, Range, EndlessRange, ArrayVec, PersistentVec, Stage };

constexpr Src srcOf(Kind k) {
  switch (k) {
    case Kind::Seq: return Src::Seq;
    case Kind::Range: return Src::Range;
    case Kind::EndlessRange: return Src::EndlessRange;
    case Kind::ArrayVec: return Src::ArrayVec;
    case Kind::PersistentVec: return Src::PersistentVec;
    default: return Src::Stage;
  }
}

// A stage's state once it has run (or a range's, which never needs to).
template <Src S>
[[gnu::always_inline]] inline Error* realised(Cursor& c) {
  if constexpr (S == Src::Stage)
    if (c.at == At::Pending) return c.run(c);
  return nullptr;
}

// Moves a stage or range past its element without realising the next.
template <Src S>
[[gnu::always_inline]] inline Error* advance(Cursor& c) {
  if constexpr (S == Src::Range) {
    int64_t n;
    // As Range::More: a step past the Int limits is past the end too.
    if (__builtin_add_overflow(c.i, c.step, &n) || !(c.step > 0 ? n < c.end : n > c.end)) c.at = At::End;
    else c.i = n;
    return nullptr;
  } else if constexpr (S == Src::EndlessRange) {
    if (__builtin_add_overflow(c.i, c.step, &c.i)) [[unlikely]]
      return vm::Errorf("integer overflow");
    return nullptr;
  } else if constexpr (S == Src::ArrayVec || S == Src::PersistentVec) {
    if (++c.i >= c.end) c.at = At::End;
    return nullptr;
  } else {
    static_assert(S == Src::Stage);
    if (Error* e = realised<S>(c)) return e;
    c.at = c.at == At::Ready ? At::Pending : At::End;
    return nullptr;
  }
}

template <Src S>
[[gnu::always_inline]] inline Value element(Cursor& c) {
  if constexpr (S == Src::Range || S == Src::EndlessRange) return MakeInt(c.i);
  else if constexpr (S == Src::ArrayVec) return c.x.as<vm::ArrayVector>()->arr[c.i];
  else if constexpr (S == Src::PersistentVec) return c.x.as<vm::PersistentVector>()->nth(c.i);
  else return c.x;
}

// The operations as filter, take, take-while and keep perform them on their
// source: the builtins seq, first, rest and next.
template <Src S>
[[gnu::always_inline]] inline Error* seqAt(Cursor& c, bool* live) {
  if constexpr (S == Src::Seq) {
    Result s = seq1(c.x);
    if (s.err) return s.err;
    c.x = s.val;
    *live = !s.val.isNil();
    return nullptr;
  } else {
    if (Error* e = realised<S>(c)) return e;
    *live = c.at != At::End;
    return nullptr;
  }
}

template <Src S>
[[gnu::always_inline]] inline Error* firstAt(Cursor& c, Value* x) {
  if constexpr (S == Src::Seq) {
    Result r = first1(c.x);
    if (r.err) return r.err;
    *x = r.val;
    return nullptr;
  } else {
    *x = element<S>(c);
    return nullptr;
  }
}

template <Src S>
[[gnu::always_inline]] inline Error* restAt(Cursor& c) {
  if constexpr (S == Src::Seq) {
    Result r = rest1(c.x);
    if (r.err) return r.err;
    c.x = r.val;
    return nullptr;
  } else {
    return advance<S>(c);
  }
}

template <Src S>
[[gnu::always_inline]] inline Error* nextAt(Cursor& c, bool* live) {
  if constexpr (S == Src::Seq) {
    Result r = next1(c.x);
    if (r.err) return r.err;
    c.x = r.val;
    *live = !r.val.isNil();
    return nullptr;
  } else {
    if (Error* e = advance<S>(c)) return e;
    return seqAt<S>(c, live);
  }
}

// The same as map performs them: the source's seq forced, its First, its
// Next (none at the end).
template <Src S>
[[gnu::always_inline]] inline Error* forcedAt(Cursor& c, bool* live) {
  if constexpr (S == Src::Seq) {
    Object* h = forceSeq(c.x.asObject());
    c.x = h;
    *live = !vm::SeqIsEmpty(h);
    return nullptr;
  } else {
    return seqAt<S>(c, live);
  }
}

template <Src S>
[[gnu::always_inline]] inline Value firstIn(Cursor& c) {
  if constexpr (S == Src::Seq) return c.x->First();
  else return element<S>(c);
}

template <Src S>
[[gnu::always_inline]] inline Error* nextIn(Cursor& c, bool* present) {
  if constexpr (S == Src::Seq) {
    Object* n = c.x->Next();
    c.x = n;
    *present = n != nullptr;
    return nullptr;
  } else {
    return nextAt<S>(c, present);
  }
}

// f(x) through f's Invoke, out of line: x's slot would otherwise keep the
// prepared call's argument in memory.
[[gnu::noinline]] Result invoke1(Value f, Value x) { return f->Invoke(Args(&x, 1)); }
[[gnu::noinline]] Result callFn1(Value f, Value x) { return callFn(f, x); }

// The stages' steps, each as its native step does it (the same calls in
// the same order), ending with the element in c.x and c.at set where the
// step would return a cons, a last element or nothing. S is how the step
// reaches its source.
template <Src S>
Error* runMap(Cursor& c) {
  Cursor& s = *c.src;
  bool live;
  if (Error* e = forcedAt<S>(s, &live)) return e;
  if (!live) {
    c.at = At::End;
    return nullptr;
  }
  Result r = c.call ? c.call->Call(firstIn<S>(s)) : invoke1(c.fn, firstIn<S>(s));
  if (r.err) return r.err;
  bool more;
  if (Error* e = nextIn<S>(s, &more)) return e;
  c.x = r.val;
  c.at = more ? At::Ready : At::Last;
  return nullptr;
}

// filter and keep: the first element the function keeps (keep: its non-nil
// result), passing over the others with next.
template <bool kKeep, Src S>
Error* runFilter(Cursor& c) {
  Cursor& s = *c.src;
  bool live;
  if (Error* e = seqAt<S>(s, &live)) return e;
  while (live) {
    Value x;
    if (Error* e = firstAt<S>(s, &x)) return e;
    Result r = c.call ? c.call->Call(x) : callFn1(c.fn, x);
    if (r.err) return r.err;
    if (kKeep ? !r.val.isNil() : vm::IsTruthy(r.val)) {
      if (Error* e = restAt<S>(s)) return e;
      c.x = kKeep ? r.val : x;
      c.at = At::Ready;
      return nullptr;
    }
    if (Error* e = nextAt<S>(s, &live)) return e;
  }
  c.at = At::End;
  return nullptr;
}

template <Src S>
Error* runTake(Cursor& c) {
  Cursor& s = *c.src;
  c.at = At::End;
  if (c.i <= 0) return nullptr;
  bool live;
  if (Error* e = seqAt<S>(s, &live)) return e;
  if (!live) return nullptr;
  if (Error* e = firstAt<S>(s, &c.x)) return e;
  // The last one leaves the source as it is.
  if (c.i == 1) {
    c.at = At::Last;
    return nullptr;
  }
  if (Error* e = restAt<S>(s)) return e;
  c.i--;
  c.at = At::Ready;
  return nullptr;
}

template <Src S>
Error* runTakeWhile(Cursor& c) {
  Cursor& s = *c.src;
  c.at = At::End;
  bool live;
  if (Error* e = seqAt<S>(s, &live)) return e;
  if (!live) return nullptr;
  Value x;
  if (Error* e = firstAt<S>(s, &x)) return e;
  Result r = c.call ? c.call->Call(x) : callFn1(c.fn, x);
  if (r.err) return r.err;
  if (!vm::IsTruthy(r.val)) return nullptr;
  if (Error* e = restAt<S>(s)) return e;
  c.x = x;
  c.at = At::Ready;
  return nullptr;
}

template <Src S>
Step stepOver(Kind k) {
  switch (k) {
    case Kind::Map: return runMap<S>;
    case Kind::Filter: return runFilter<false, S>;
    case Kind::Keep: return runFilter<true, S>;
    case Kind::Take: return runTake<S>;
    case Kind::TakeWhile: return runTakeWhile<S>;
    default: return nullptr;
  }
}

// The step of the stage c, over its source.
Step stepOf(const Cursor& c) {
  switch (srcOf(c.src->kind)) {
    case Src::Seq: return stepOver<Src::Seq>(c.kind);
    case Src::Range: return stepOver<Src::Range>(c.kind);
    case Src::EndlessRange: return stepOver<Src::EndlessRange>(c.kind);
    case Src::ArrayVec: return stepOver<Src::ArrayVec>(c.kind);
    case Src::PersistentVec: return stepOver<Src::PersistentVec>(c.kind);
    default: return stepOver<Src::Stage>(c.kind);
  }
}

// The stage kind of a pending step, or Seq for one not known here.
Kind stageOf(vm::LazyStep step) {
  if (step == mapLazyStep) return Kind::Map;
  if (step == filterLazyStep) return Kind::Filter;
  if (step == takeLazyStep) return Kind::Take;
  if (step == takeWhileLazyStep) return Kind::TakeWhile;
  if (step == keepLazyStep) return Kind::Keep;
  return Kind::Seq;
}

// Sets c up for the level v, owned when owned is true; gives c's source
// value when c is a stage, else the absent value.
Value place(Cursor& c, Value v, bool owned) {
  c.src = nullptr;
  if (v.is<vm::Range>()) {
    auto* r = v.as<vm::Range>();
    c = Cursor{Kind::Range, At::Ready, Value(), Value(), r->start, r->end, r->step, nullptr};
    return Value();
  }
  if (v.is<vm::InfiniteRange>()) {
    auto* r = v.as<vm::InfiniteRange>();
    c = Cursor{Kind::EndlessRange, At::Ready, Value(), Value(), r->start, 0, r->step, nullptr};
    return Value();
  }
  // A vector from index i: its elements are there to be read.
  auto vector = [&](Kind k, Value vec, int64_t i, int64_t n) {
    c = Cursor{k, i < n ? At::Ready : At::End, Value(), vec, i, n, 0, nullptr};
    return Value();
  };
  switch (v.kind()) {
    case vm::Kind::ArrayVector: return vector(Kind::ArrayVec, v, 0, v.as<vm::ArrayVector>()->n);
    case vm::Kind::ArrayVectorSeq: {
      auto* q = v.as<vm::ArrayVectorSeq>();
      return vector(Kind::ArrayVec, q->vec, q->i, q->vec->n);
    }
    case vm::Kind::PersistentVector: return vector(Kind::PersistentVec, v, 0, v.as<vm::PersistentVector>()->count);
    case vm::Kind::PersistentVectorSeq: {
      auto* q = v.as<vm::PersistentVectorSeq>();
      return vector(Kind::PersistentVec, q->vec, q->i, q->vec->count);
    }
    default: break;
  }
  vm::LazyStep step;
  Value a, b;
  Kind k = Kind::Seq;
  if (owned && v.is<vm::LazySeq>() && v.as<vm::LazySeq>()->PendingStep(&step, &a, &b)) k = stageOf(step);
  if (k == Kind::Seq) {
    c = Cursor{Kind::Seq, At::Ready, Value(), v, 0, 0, 0, nullptr};
    return Value();
  }
  // The stage holds what the sequence held from now on: a stale word for
  // the sequence (in a caller's frame) then keeps nothing the walk passes.
  v.as<vm::LazySeq>()->DropPending();
  c = Cursor{k, At::Pending, a, Value(), k == Kind::Take ? a.asInt() : 0, 0, 0, nullptr};
  return b;
}

// Takes the collection out of the arguments and sets the chain up over it,
// when its top is a stage; false (with the arguments as they were) for any
// other. Out of line, so that the remains of its frame, which hold every
// level's sequence, can be cleared before the walk.
[[gnu::noinline]] bool startChain(Args args, int depth, Cursor* chain) {
  Value v = args[args.size() - 1];
  Value src = place(chain[0], v, true);
  if (chain[0].kind < Kind::Map) return false;
  vm::takeArg(args, args.size() - 1);
  for (int level = 1; src.isPresent(); level++) {
    chain[level - 1].src = &chain[level];
    src = place(chain[level], src, level < depth && level < kMaxStages);
  }
  for (Cursor* c = chain; c && c->kind >= Kind::Map; c = c->src) c->run = stepOf(*c);
  return true;
}

// The elements of the top level for reduce's build through a transient:
// the current one first, then each next.
struct TopSource {
  Cursor* top;
  bool first;
};
bool nextOfTop(void* ctx, Value* x, Error** err) {
  auto* src = static_cast<TopSource*>(ctx);
  bool live = true;
  if (!src->first) *err = nextAt<Src::Stage>(*src->top, &live);
  src->first = false;
  if (*err || !live) return false;
  *x = src->top->x;
  return true;
}

Result walk(Value f, bool hasInit, Value init, Cursor& top) {
  bool live;
  if (Error* e = seqAt<Src::Stage>(top, &live)) return e;
  if (!live) return hasInit ? Result(init) : f->Invoke({});
  TopSource src{&top, true};
  if (Result out = NIL; hasInit && reduceLinearOver(f, init, nextOfTop, &src, out)) return out;
  Value acc = init;
  if (!hasInit) {
    acc = top.x;
    if (Error* e = nextAt<Src::Stage>(top, &live)) return e;
  }
  vm::FastFn2 fast = reduceShortcut(f);
  vm::PreparedCall step;
  step.Prepare(f, 2);
  Error* err = nullptr;
  while (live) {
    if (!takeReduceStep(reduceCall(step, fast, acc, top.x), acc, err)) break;
    if (Error* e = nextAt<Src::Stage>(top, &live)) return e;
  }
  if (err) return err;
  return acc;
}

}  // namespace

// A reduce that would realise the collection itself (its top is no stage
// the walk knows, or the call is not one the walk takes) declines and is
// made as an ordinary call: the loop's frame may still hold a stale copy of
// the collection's head, which only the ordinary call path overwrites.
Result reduceOwned(Args args, int depth) {
  if (depth < 1 || (args.size() != 2 && args.size() != 3) || !args[0].has(vm::CAP_FN)) return Value();
  // The chain is walked without cells also where reduce builds through a
  // transient (see walk): walking the chain as a sequence would realise it
  // through its head, which the caller's frame may still hold a stale word
  // for, and the whole walked part would then stay alive.
  // Every word written before the walk: a stale one would be taken for a
  // reference to what the walk goes through.
  Cursor chain[kMaxStages + 1] = {};
  if (!startChain(args, depth, chain)) return Value();
  vm::PreparedCall calls[kMaxStages + 1];
  for (int level = 0; level <= kMaxStages; level++) {
    Cursor& c = chain[level];
    if (c.kind != Kind::Map && c.kind != Kind::Filter && c.kind != Kind::TakeWhile && c.kind != Kind::Keep) continue;
    calls[level].Prepare(c.fn, 1);
    if (calls[level].Compiled()) c.call = &calls[level];
  }
  vm::clearDeadStack();
  bool hasInit = args.size() == 3;
  try {
    return walk(args[0], hasInit, hasInit ? args[1] : Value(), chain[0]);
  } catch (...) {
    // A level walked as the sequence it is failed to realise, as it would
    // have under the step that realised it.
    return Result(Value(), vm::errorFromCurrentException());
  }
}

}  // namespace qk::rt
