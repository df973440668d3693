// LazySeq: a sequence produced on first demand by a thunk (a function of no
// arguments) or by a native step over two operands, which runs at most once;
// its result, or its failure, is kept.
//
// Collection operations have no error result, so a failed realisation raises
// thrownPanic carrying the error, now and on every later demand.
//
// No lock: one atomic word says whether the sequence is pending, being
// realised (and by which thread), held (its value is a further lazy
// sequence) or settled. A reader of a settled sequence needs nothing more;
// the thread that realises it claims the word first, and another thread that
// demands it meanwhile sleeps on the word until it is settled.
#pragma once

#include <atomic>
#include <cstdint>

#include "vm/data/value.h"

namespace qk::vm {

// A native step: the value of a lazy sequence from its two operands, as a
// thunk would give it (a sequence, a sequable, nil, or a further lazy
// sequence), or an error.
using LazyStep = Result (*)(Value a, Value b);

class LazySeq final : public Object {
 public:
  static constexpr Kind kKind = Kind::LazySeq;
  static constexpr uint32_t kCaps =
      CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_LOOKUP | CAP_HASHABLE;
  explicit LazySeq(Value fn) : Object(kKind, kCaps), fn_(fn) {}
  LazySeq(LazyStep step, Value a, Value b) : Object(kKind, kCaps), fn_(a), arg_(b), step_(step) {}

  // Realises and follows lazy results to the first sequence that is not lazy
  // (nullptr when the thunk gave nil or nothing; EmptyList for an empty list).
  Object* Resolve();
  // Whether the thunk has run (successfully or not).
  bool IsRealized() const {
    uint32_t st = state_.load(std::memory_order_acquire);
    return st == kHeld || st == kRealised || st == kFailed;
  }

  // A sequence made by a native step that has not run yet: the step and its
  // two operands; false for any other (a thunk, or a step that has started
  // or run). Only for a walker that owns the sequence, so that nothing can
  // realise it meanwhile: the operands are read without a claim.
  bool PendingStep(LazyStep* step, Value* a, Value* b) const {
    if (!step_ || state_.load(std::memory_order_acquire) != kPending) return false;
    *step = step_;
    *a = fn_;
    *b = arg_;
    return true;
  }
  // For that walker once it has read them: the sequence lets go of its
  // operands, so that a stale reference to it (a word a dead frame left on
  // a stack) keeps nothing of what the walk goes through alive. It is then
  // settled as failed: nothing may demand it, as nothing but the walker
  // could.
  void DropPending();

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
  uint32_t Hash() override;
  Object* Cons(Value v) override;
  Value First() override;
  Object* More() override;
  Object* Next() override;
  Object* Seq() override { return Resolve(); }
  Value Conj(Value v) override { return Cons(v); }
  int64_t RawCount() override;
  Value Empty() override;
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override;

 private:
  // The states of state_; any larger number is the id of the thread running
  // the thunk or step (see currentThreadId). Pending: fn_ (and arg_, step_)
  // set. Held: the thunk gave fn_, a further lazy sequence, and the end of
  // that chain is not known yet (fn_ stays as it is from then on). Realised:
  // s_ final. Failed: err_ final. Every state but Pending is published with
  // release order, so a reader that sees it needs no lock.
  static constexpr uint32_t kPending = 0, kHeld = 1, kRealised = 2, kFailed = 3;

  // Realises and converts: the sequence of the thunk's value (may be nullptr).
  Object* seq();
  // seq() once the thunk is known to be pending or held: realises the chain
  // of lazy values from this sequence. Out of line, so that seq() can clear
  // the stack its frames leave behind.
  [[gnu::noinline]] Object* realise();
  // One step of seq(): runs the thunk if needed (or waits for the thread
  // running it) and converts a value that is not lazy. Gives the next lazy
  // sequence to follow when the value is lazy, else nullptr with the outcome
  // in state_.
  LazySeq* step();
  // Runs the thunk or step, once this thread has claimed the sequence.
  LazySeq* run();
  // Publishes the outcome; called by the thread that has claimed the word.
  void settle(Object* s, Error* err);
  // Settles a held sequence with the outcome of its chain, unless another
  // thread does.
  void settleHeld(Object* s, Error* err);

  Value fn_;
  Value arg_;
  LazyStep step_ = nullptr;
  Object* s_ = nullptr;
  Error* err_ = nullptr;
  std::atomic<uint32_t> state_{kPending};
};

// A new unrealised lazy sequence over the thunk fn.
inline LazySeq* NewLazySeq(Value fn) { return new LazySeq(fn); }
// A new unrealised lazy sequence whose value is step(a, b).
inline LazySeq* NewLazyStep(LazyStep step, Value a, Value b) { return new LazySeq(step, a, b); }
// A cons of x onto a new lazy sequence of step(a, b), the two made in one
// block of collector memory: what a native step gives for one element.
Object* NewConsOnLazyStep(Value x, LazyStep step, Value a, Value b);
// The same for a step of three operands: its second operand is a map entry
// of k and v, made in the same block.
Object* NewConsOnLazyPairStep(Value x, LazyStep step, Value a, Value k, Value v);

// Resolve of a lazy sequence (lazy must be a LazySeq).
Object* lazySeqResolve(Object* lazy);

}  // namespace qk::vm
