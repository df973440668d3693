#include "vm/data/coll/lazy_seq.h"

#include <cstring>

#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/host_value.h"
#include "vm/data/coll/list.h"
#include "base/thread.h"
#include "vm/data/types.h"

namespace qk::vm {

namespace {

// One address per live thread: the identity that owner_ records.
thread_local char threadMarker;
const void* currentThread() { return &threadMarker; }

constexpr const char* kSelfDemand = "lazy sequence demands itself while being realised";

}  // namespace

void LazySeq::lock() {
  // Only this thread ever stores its own marker, so seeing it means the lock
  // is ours: waiting for it would never end.
  if (owner_.load(std::memory_order_relaxed) == currentThread()) raise(Errorf(kSelfDemand));
  mu_.lock();
  owner_.store(currentThread(), std::memory_order_relaxed);
}

void LazySeq::unlock() {
  owner_.store(nullptr, std::memory_order_relaxed);
  mu_.unlock();
}

// Called with the lock held.
void LazySeq::settle(Object* s, Error* err) {
  sv_ = Value();
  s_ = s;
  err_ = err;
  state_.store(err ? State::Failed : State::Realised, std::memory_order_release);
}

LazySeq* LazySeq::step() {
  lock();
  struct Guard {
    LazySeq* l;
    ~Guard() { l->unlock(); }
  } guard{this};
  State st = state_.load(std::memory_order_relaxed);
  if (st == State::Realised || st == State::Failed) return nullptr;
  if (st == State::Pending) {
    // A host fault from the thunk leaves the sequence Pending (the guard
    // releases the lock), so a later demand runs the thunk again.
    Result r = fn_.isObj() ? fn_->Invoke(Args{}) : Result(Errorf("%s is not a function", fn_));
    fn_ = Value();
    if (r.err) {
      settle(nullptr, r.err);
      return nullptr;
    }
    if (r.val.isAbsent() || r.val.isNil()) {
      settle(nullptr, nullptr);
      return nullptr;
    }
    sv_ = r.val;
    state_.store(State::Held, std::memory_order_relaxed);
  }
  Value v = sv_;
  // A lazy value is followed by the caller, one sequence at a time, so that
  // nesting costs no host stack; this one stays Held until the end is known.
  if (v.is<LazySeq>()) return v.as<LazySeq>();
  if (v.isNil()) {
    settle(nullptr, nullptr);
  } else if (v.has(CAP_SEQUABLE)) {
    Object* s;
    try {
      s = v->Seq();
    } catch (const thrownPanic& p) {
      settle(nullptr, p.err);
      throw;
    }
    settle(s, nullptr);
  } else if (v.has(CAP_SEQ)) {
    settle(v.asObject(), nullptr);
  } else {
    settle(nullptr, Errorf("don't know how to create ISeq from %s", Value(v.Type())));
  }
  return nullptr;
}

Object* LazySeq::seq() {
  State st = state_.load(std::memory_order_acquire);
  if (st == State::Realised) return s_;
  if (st == State::Failed) raise(err_);
  Object* s = realise();
  // The collector scans stacks conservatively, word by word. The dead frames
  // of the realisation still hold this sequence and its cells (spilled and
  // saved registers), and a later call that lays its frame over them without
  // writing every slot (padding, slots of a path it does not take) would keep
  // them, and everything realised after them, alive while it runs: walking a
  // long sequence with `next` runs every thunk under such frames.
  clearDeadStack();
  return s;
}

Object* LazySeq::realise() {
  LazySeq* next = step();
  LazySeq* last = this;
  if (next) {
    // This sequence's value is another lazy sequence: walk the chain
    // iteratively, remembering every sequence whose value led on, and give
    // each the outcome of the last. Brent's method finds a chain that leads
    // back into itself.
    GcVector<LazySeq*> chain;
    chain.push_back(this);
    LazySeq* tortoise = this;
    LazySeq* hare = next;
    size_t power = 1, lam = 1;
    Error* cycle = nullptr;
    for (;;) {
      if (hare == tortoise) {
        cycle = Errorf(kSelfDemand);
        break;
      }
      LazySeq* n = hare->step();
      if (!n) break;
      chain.push_back(hare);
      if (power == lam) {
        tortoise = hare;
        power *= 2;
        lam = 0;
      }
      hare = n;
      lam++;
    }
    Object* s = nullptr;
    Error* err = cycle;
    if (!cycle) {
      if (hare->state_.load(std::memory_order_acquire) == State::Failed) err = hare->err_;
      else s = hare->s_;
    }
    for (LazySeq* c : chain) {
      c->lock();
      if (c->state_.load(std::memory_order_relaxed) == State::Held) c->settle(s, err);
      c->unlock();
    }
    last = hare;
    if (cycle) raise(cycle);
  }
  if (last->state_.load(std::memory_order_acquire) == State::Failed) raise(last->err_);
  return last->s_;
}

Object* LazySeq::Resolve() {
  Object* s = seq();
  while (s && s->kind() == Kind::LazySeq) s = static_cast<LazySeq*>(s)->seq();
  return s;
}

Object* lazySeqResolve(Object* lazy) { return static_cast<LazySeq*>(lazy)->Resolve(); }

ValueType* LazySeq::Type() { return ListType; }

void LazySeq::Print(std::string& out) {
  Object* s = seq();
  if (!s) {
    out += "()";
    return;
  }
  s->Print(out);
}

HostValue LazySeq::Unbox() {
  Object* s = seq();
  return s ? HostValue::ofObject(s) : HostValue::none();
}

// A lazy sequence can contain itself (through its own realised value), so
// its hash guards the host stack as printing does.
uint32_t LazySeq::Hash() {
  if (stackNearlyExhausted()) [[unlikely]]
    raise(Errorf("stack overflow: value nested too deeply to hash"));
  return hashOrdered(Resolve());
}

Object* LazySeq::Cons(Value v) { return NewCons(v, this); }

Value LazySeq::First() {
  Object* s = Resolve();
  return s ? s->First() : NIL;
}

Object* LazySeq::More() {
  Object* s = Resolve();
  return s ? s->More() : EmptyList;
}

Object* LazySeq::Next() {
  Object* s = Resolve();
  return s ? s->Next() : nullptr;
}

int64_t LazySeq::RawCount() {
  int64_t n = 0;
  for (Object* s = Resolve(); !SeqIsEmpty(s); s = s->Next()) n++;
  return n;
}

Value LazySeq::Empty() { return EmptyList; }

Value LazySeq::ValueAtOr(Value k, Value dflt) {
  if (!k.isInt() || k.asInt() < 0) return dflt;
  int64_t want = k.asInt();
  int64_t i = 0;
  for (Object* s = Resolve(); !SeqIsEmpty(s); s = s->Next(), i++)
    if (i == want) return s->First();
  return dflt;
}

}  // namespace qk::vm
