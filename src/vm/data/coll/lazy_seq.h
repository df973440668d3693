// LazySeq: a sequence produced on first demand by a thunk (a function of no
// arguments) that runs at most once; its result, or its failure, is kept.
//
// Collection operations have no error result, so a failed realisation raises
// thrownPanic carrying the error, now and on every later demand.
#pragma once

#include <atomic>
#include <mutex>

#include "vm/data/value.h"

namespace qk::vm {

class LazySeq final : public Object {
 public:
  static constexpr Kind kKind = Kind::LazySeq;
  static constexpr uint32_t kCaps =
      CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_LOOKUP | CAP_HASHABLE;
  explicit LazySeq(Value fn) : Object(kKind, kCaps), fn_(fn) {}

  // Realises and follows lazy results to the first sequence that is not lazy
  // (nullptr when the thunk gave nil or nothing; EmptyList for an empty list).
  Object* Resolve();
  // Whether the thunk has run (successfully or not).
  bool IsRealized() const { return state_.load(std::memory_order_acquire) != State::Pending; }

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
  // Pending: fn_ set. Held: the thunk gave sv_, not yet converted (only while
  // a conversion is under way, or when sv_ is a further lazy sequence).
  // Realised: s_ final. Failed: err_ final. Realised and Failed are published
  // with release order, so a reader that sees them needs no lock.
  enum class State : uint8_t { Pending, Held, Realised, Failed };

  // Realises and converts: the sequence of the thunk's value (may be nullptr).
  Object* seq();
  // seq() once the thunk is known to be pending or held: realises the chain
  // of lazy values from this sequence. Out of line, so that seq() can clear
  // the stack its frames leave behind.
  [[gnu::noinline]] Object* realise();
  // One step of seq() under this sequence's lock: runs the thunk if needed and
  // converts a value that is not lazy. Gives the next lazy sequence to follow
  // when the value is lazy, else nullptr with the outcome in state_.
  LazySeq* step();
  void settle(Object* s, Error* err);
  void lock();
  void unlock();

  Value fn_;
  Value sv_;
  Object* s_ = nullptr;
  Error* err_ = nullptr;
  std::atomic<State> state_{State::Pending};
  // The thread holding mu_, so that a thunk that demands its own sequence
  // fails instead of waiting for itself.
  std::atomic<const void*> owner_{nullptr};
  std::mutex mu_;
};

// A new unrealised lazy sequence over the thunk fn.
inline LazySeq* NewLazySeq(Value fn) { return new LazySeq(fn); }

// Resolve of a lazy sequence (lazy must be a LazySeq).
Object* lazySeqResolve(Object* lazy);

}  // namespace qk::vm
