#include "vm/data/coll/lazy_seq.h"

#include <cstring>

#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/host_value.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/map_entry.h"
#include "base/thread.h"
#include "vm/data/types.h"

namespace qk::vm {

namespace {

// A number per thread, above the states of LazySeq::state_: the id that a
// claimed sequence records.
std::atomic<uint32_t> threadIds{4};
constinit thread_local uint32_t threadId = 0;
uint32_t currentThreadId() {
  if (threadId == 0) [[unlikely]]
    threadId = threadIds.fetch_add(1, std::memory_order_relaxed);
  return threadId;
}

// How many realisations enclose the one running on this thread.
constinit thread_local unsigned realising = 0;

constexpr const char* kSelfDemand = "lazy sequence demands itself while being realised";

}  // namespace

void LazySeq::settle(Object* s, Error* err) {
  s_ = s;
  err_ = err;
  state_.store(err ? kFailed : kRealised, std::memory_order_release);
  state_.notify_all();
}

void LazySeq::settleHeld(Object* s, Error* err) {
  uint32_t held = kHeld;
  if (state_.compare_exchange_strong(held, currentThreadId(), std::memory_order_acquire)) settle(s, err);
}

LazySeq* LazySeq::step() {
  uint32_t me = currentThreadId();
  uint32_t st = state_.load(std::memory_order_acquire);
  for (;;) {
    if (st == kRealised || st == kFailed) return nullptr;
    // A lazy value is followed by the caller, one sequence at a time, so
    // that nesting costs no host stack; this one stays held until the end
    // is known.
    if (st == kHeld) return fn_.as<LazySeq>();
    if (st == kPending) {
      if (state_.compare_exchange_weak(st, me, std::memory_order_acquire, std::memory_order_acquire)) return run();
      continue;
    }
    // Only this thread ever records its own id, so seeing it means the thunk
    // running here demands its own sequence: waiting would never end.
    if (st == me) raise(Errorf(kSelfDemand));
    state_.wait(st, std::memory_order_acquire);
    st = state_.load(std::memory_order_acquire);
  }
}

LazySeq* LazySeq::run() {
  Result r(NIL);
  try {
    if (step_) r = step_(fn_, arg_);
    else r = fn_.isObj() ? fn_->Invoke(Args{}) : Result(Errorf("%s is not a function", fn_));
  } catch (...) {
    // A host fault from the thunk leaves the sequence pending, so a later
    // demand runs the thunk again.
    state_.store(kPending, std::memory_order_release);
    state_.notify_all();
    throw;
  }
  fn_ = Value();
  arg_ = Value();
  step_ = nullptr;
  if (r.err) {
    settle(nullptr, r.err);
    return nullptr;
  }
  Value v = r.val;
  if (v.isAbsent() || v.isNil()) {
    settle(nullptr, nullptr);
    return nullptr;
  }
  if (v.is<LazySeq>()) {
    fn_ = v;
    state_.store(kHeld, std::memory_order_release);
    state_.notify_all();
    return v.as<LazySeq>();
  }
  if (v.has(CAP_SEQUABLE)) {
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
  uint32_t st = state_.load(std::memory_order_acquire);
  if (st == kRealised) [[likely]]
    return s_;
  if (st == kFailed) raise(err_);
  unsigned level = realising++;
  Object* s;
  try {
    s = realise();
  } catch (...) {
    realising = level;
    throw;
  }
  realising = level;
  // The collector scans stacks conservatively, word by word. The dead frames
  // of the realisation still hold this sequence and its cells (spilled and
  // saved registers), and a later call that lays its frame over them without
  // writing every slot (padding, slots of a path it does not take) would keep
  // them, and everything realised after them, alive while it runs: walking a
  // long sequence with `next` runs every step under such frames. They are
  // cleared once after every collection, at each level of nesting.
  clearDeadStackAfter(level);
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
      if (hare->state_.load(std::memory_order_acquire) == kFailed) err = hare->err_;
      else s = hare->s_;
    }
    for (LazySeq* c : chain) c->settleHeld(s, err);
    last = hare;
    if (cycle) raise(cycle);
  }
  if (last->state_.load(std::memory_order_acquire) == kFailed) raise(last->err_);
  return last->s_;
}

void LazySeq::DropPending() {
  uint32_t st = kPending;
  if (!state_.compare_exchange_strong(st, currentThreadId(), std::memory_order_acquire)) return;
  fn_ = Value();
  arg_ = Value();
  step_ = nullptr;
  settle(nullptr, Errorf("lazy sequence was handed over to a walk that owned it"));
}

Object* LazySeq::Resolve() {
  Object* s = seq();
  while (s && s->kind() == Kind::LazySeq) s = static_cast<LazySeq*>(s)->seq();
  return s;
}

namespace {

constexpr size_t alignUp(size_t n, size_t a) { return (n + a - 1) / a * a; }
// Where a cell's lazy rest, and a pair of operands after it, stand in one
// block.
constexpr size_t kRestAt = alignUp(sizeof(ConsCell), alignof(LazySeq));
constexpr size_t kPairAt = alignUp(kRestAt + sizeof(LazySeq), alignof(MapEntry));

}  // namespace

Object* NewConsOnLazyStep(Value x, LazyStep step, Value a, Value b) {
  // The collector keeps a block alive through a pointer to any of its
  // parts, so the cell and its rest live and die together, as they would
  // apart: the rest outlives the cell only when something points at it.
  char* block = static_cast<char*>(gcAlloc(kRestAt + sizeof(LazySeq)));
  LazySeq* rest = new (block + kRestAt) LazySeq(step, a, b);
  return new (block) ConsCell(x, rest);
}

Object* NewConsOnLazyPairStep(Value x, LazyStep step, Value a, Value k, Value v) {
  char* block = static_cast<char*>(gcAlloc(kPairAt + sizeof(MapEntry)));
  MapEntry* pair = new (block + kPairAt) MapEntry(k, v);
  LazySeq* rest = new (block + kRestAt) LazySeq(step, a, Value(pair));
  return new (block) ConsCell(x, rest);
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
