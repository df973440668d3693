#include "vm/ref/chan.h"

#ifndef __EMSCRIPTEN__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "base/fmt.h"
#include "base/thread.h"
#include "vm/data/host_type.h"
#include "vm/data/host_value.h"
#include "vm/data/lang_errors.h"
#include "vm/data/types.h"

namespace qk::vm {

namespace chandetail {

namespace {

}  // namespace

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

namespace {

#ifdef __EMSCRIPTEN__
// The web build has one thread: a wait could never be ended by another.
[[noreturn]] inline void futexWait(std::atomic<uint32_t>*, uint32_t) {
  raise(errors::New("deadlock: the channel operation waits forever (the web build has no other thread)"));
}
inline void futexWake(std::atomic<uint32_t>*, int) {}
#else
inline uint32_t* futexWord(std::atomic<uint32_t>* a) { return reinterpret_cast<uint32_t*>(a); }

// Sleeps while *a holds `expected` (returns at once when it does not, and
// on any signal or spurious wake: callers test again).
inline void futexWait(std::atomic<uint32_t>* a, uint32_t expected) {
  syscall(SYS_futex, futexWord(a), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

inline void futexWake(std::atomic<uint32_t>* a, int n) {
  syscall(SYS_futex, futexWord(a), FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
}
#endif

// Bounded spins before sleeping: a partner thread on another core often
// answers within this time, and a wake through the kernel costs far more.
constexpr int kLockSpins = 100;

}  // namespace

void ChanLock::lockSlow() {
  for (int i = 0; i < kLockSpins; i++) {
    cpuRelax();
    uint32_t c = state_.load(std::memory_order_relaxed);
    if (c == 0 && state_.compare_exchange_weak(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
  }
  uint32_t c = state_.exchange(2, std::memory_order_acquire);
  while (c != 0) {
    futexWait(&state_, 2);
    c = state_.exchange(2, std::memory_order_acquire);
  }
}

void ChanLock::wakeOne() { futexWake(&state_, 1); }

int64_t Parker::park(uint32_t spins) {
  for (uint32_t i = 0; i < spins; i++) {
    if (state.load(std::memory_order_acquire) == 1) return 0;
    cpuRelax();
  }
  uint32_t expected = 0;
  if (!state.compare_exchange_strong(expected, 2, std::memory_order_acquire)) return 0;  // woken meanwhile
  auto t0 = std::chrono::steady_clock::now();
  while (state.load(std::memory_order_acquire) == 2) futexWait(&state, 2);
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  return ns > 0 ? ns : 1;
}

// The parker may be gone as soon as the state is 1: the wake below only
// names its address, and a thread that later sleeps on the same address
// tests its own state again.
void Parker::unpark() {
  if (state.exchange(1, std::memory_order_release) == 2) futexWake(&state, 1);
}

void WaitQueue::push(Node* n) {
  n->next = nullptr;
  n->prev = tail;
  if (tail)
    tail->next = n;
  else
    head = n;
  tail = n;
  n->queued = true;
}

void WaitQueue::remove(Node* n) {
  if (n->prev)
    n->prev->next = n->next;
  else
    head = n->next;
  if (n->next)
    n->next->prev = n->prev;
  else
    tail = n->prev;
  n->prev = n->next = nullptr;
  n->queued = false;
}

Node* WaitQueue::popClaimed() {
  while (Node* n = head) {
    remove(n);
    if (!n->parker->claimed.exchange(true, std::memory_order_acq_rel)) return n;
  }
  return nullptr;
}

}  // namespace chandetail

using chandetail::Node;
using chandetail::Parker;

namespace {
// Spin budgets in rounds of cpuRelax (some tens of nanoseconds each). The
// least keeps a short spin that can notice partners growing quicker.
constexpr uint32_t kSpinFirst = 256, kSpinMin = 16, kSpinMax = 4096;
// A wait answered within this time after the waiter went to sleep would
// have been cheaper spun through.
constexpr int64_t kWorthSpinningNs = 50000;
}  // namespace

Chan::Chan(int64_t capacity) : Object(Kind::Chan, 0), capacity_(capacity < 0 ? 0 : capacity), spin_(kSpinFirst) {}

Chan* NewChan(int64_t capacity) { return new Chan(capacity); }

void Chan::learnSpin(int64_t sleptNs) {
  uint32_t s = spin_.load(std::memory_order_relaxed);
  s = sleptNs < kWorthSpinningNs ? std::min(kSpinMax, s + s / 2 + 16) : std::max(kSpinMin, s / 2);
  spin_.store(s, std::memory_order_relaxed);
}

void Chan::bufPush(Value v) {
  size_t count_ = count();
  if (count_ == bufSize_) {
    // Grow by doubling, never past the capacity.
    size_t cap = static_cast<size_t>(capacity_);
    size_t size = bufSize_ == 0 ? std::min<size_t>(cap, 16) : std::min(cap, bufSize_ * 2);
    auto* fresh = static_cast<Value*>(gcAlloc(size * sizeof(Value)));
    for (size_t i = 0; i < count_; i++) fresh[i] = buf_[(head_ + i) % bufSize_];
    buf_ = fresh;
    bufSize_ = size;
    head_ = 0;
  }
  size_t at = head_ + count_;
  if (at >= bufSize_) at -= bufSize_;
  buf_[at] = v;
  setCount(count_ + 1);
}

Value Chan::bufPop() {
  Value v = buf_[head_];
  buf_[head_] = Value();  // keep nothing alive that has left
  head_ = head_ + 1 == bufSize_ ? 0 : head_ + 1;
  setCount(count() - 1);
  return v;
}

ChanStatus Chan::sendLocked(Value v, Parker** wake) {
  if (closed_) return ChanStatus::Closed;
  if (Node* t = takers_.popClaimed()) {
    t->val = v;
    t->status = ChanStatus::Ok;
    t->parker->fired = t;
    *wake = t->parker;
    return ChanStatus::Ok;
  }
  if (static_cast<int64_t>(count()) < capacity_) {
    bufPush(v);
    return ChanStatus::Ok;
  }
  return ChanStatus::NotReady;
}

ChanStatus Chan::receiveLocked(Value& out, Parker** wake) {
  if (Node* p = putters_.popClaimed()) {
    // Putters wait only while the buffer is full: the oldest value leaves
    // the buffer and the putter's value joins its end.
    if (count() == 0) {
      out = p->val;
    } else {
      out = bufPop();
      bufPush(p->val);
    }
    p->status = ChanStatus::Ok;
    p->parker->fired = p;
    *wake = p->parker;
    return ChanStatus::Ok;
  }
  if (count() > 0) {
    out = bufPop();
    return ChanStatus::Ok;
  }
  if (closed_) {
    out = NIL;
    return ChanStatus::Closed;
  }
  return ChanStatus::NotReady;
}

ChanStatus Chan::TrySend(Value v) {
  Parker* wake = nullptr;
  ChanStatus s;
  {
    std::lock_guard g(lock_);
    s = sendLocked(v, &wake);
  }
  if (wake) wake->unpark();
  return s;
}

ChanStatus Chan::TryReceive(Value& out) {
  Parker* wake = nullptr;
  ChanStatus s;
  {
    std::lock_guard g(lock_);
    s = receiveLocked(out, &wake);
  }
  if (wake) wake->unpark();
  return s;
}

template <class P>
bool Chan::spinFor(P pred) {
  uint32_t spins = spinBudget();
  for (uint32_t i = 0; i < spins; i++) {
    if (pred()) return true;
    chandetail::cpuRelax();
  }
  return false;
}

// A waiting put or take. On a buffered channel the waiter first spins,
// outside the lock, for room or for a value (a partner on another core
// usually makes some soon) and only then queues itself and sleeps; on an
// unbuffered one it queues at once, since its partner looks for the queued
// node, and spins in the parker instead.
ChanStatus Chan::Send(Value v) {
  Parker* wake = nullptr;
  Parker self;
  Node n;
  bool spun = capacity_ == 0;
  ChanStatus s;
  for (;;) {
    {
      std::lock_guard g(lock_);
      s = sendLocked(v, &wake);
      if (s == ChanStatus::NotReady && spun) {
        n.parker = &self;
        n.ch = this;
        n.val = v;
        putters_.push(&n);
        break;
      }
    }
    if (s != ChanStatus::NotReady) {
      if (wake) wake->unpark();
      return s;
    }
    spun = true;
    if (spinFor([&] { return static_cast<int64_t>(count()) < capacity_; })) learnSpin(0);
  }
  learnSpin(self.park(capacity_ == 0 ? spinBudget() : 0));
  return n.status;
}

ChanStatus Chan::Receive(Value& out) {
  Parker* wake = nullptr;
  Parker self;
  Node n;
  bool spun = capacity_ == 0;
  ChanStatus s;
  for (;;) {
    {
      std::lock_guard g(lock_);
      s = receiveLocked(out, &wake);
      if (s == ChanStatus::NotReady && spun) {
        n.parker = &self;
        n.ch = this;
        takers_.push(&n);
        break;
      }
    }
    if (s != ChanStatus::NotReady) {
      if (wake) wake->unpark();
      return s;
    }
    spun = true;
    if (spinFor([&] { return count() > 0; })) learnSpin(0);
  }
  learnSpin(self.park(capacity_ == 0 ? spinBudget() : 0));
  out = n.val;
  return n.status;
}

bool Chan::TryClose() {
  Node* woken = nullptr;  // chained through next once off their queues
  {
    std::lock_guard g(lock_);
    if (closed_) return false;
    closed_ = true;
    for (chandetail::WaitQueue* q : {&takers_, &putters_}) {
      while (Node* n = q->popClaimed()) {
        if (q == &takers_) n->val = NIL;
        n->status = ChanStatus::Closed;
        n->parker->fired = n;
        n->next = woken;
        woken = n;
      }
    }
  }
  while (woken) {
    Node* next = woken->next;
    woken->parker->unpark();  // the node may be gone from here on
    woken = next;
  }
  return true;
}

bool Chan::Closed() {
  std::lock_guard g(lock_);
  return closed_;
}

void Chan::Put(Value v) {
  if (Send(v) == ChanStatus::Closed) raise(errors::New("send on closed channel"));
}

void Chan::Close() {
  if (!TryClose()) raise(errors::New("close of closed channel"));
}

ValueType* Chan::Type() { return ChanType; }
void Chan::Print(std::string& out) { out += Sprintf("<chan %p>", static_cast<const void*>(this)); }
HostValue Chan::Unbox() { return HostValue::ofObject(this); }

// ---- Select ----

namespace {

// A per-thread generator for the random choice (splitmix64): cheap, and
// good enough to make every ready operation equally likely.
constinit thread_local uint64_t rngState = 0;
std::atomic<uint64_t> rngSeeds{0x9e3779b97f4a7c15ull};

uint64_t nextRandom() {
  if (rngState == 0) {
    uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    rngState = t ^ rngSeeds.fetch_add(0x9e3779b97f4a7c15ull, std::memory_order_relaxed) ^
               reinterpret_cast<uintptr_t>(&rngState);
    if (rngState == 0) rngState = 1;
  }
  uint64_t z = (rngState += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// A uniform number in [0, n).
size_t randomBelow(size_t n) {
  return static_cast<size_t>((static_cast<unsigned __int128>(nextRandom()) * n) >> 64);
}

// Small arrays on the stack, longer ones in collector memory (a Node holds
// a value the collector must see).
template <class T, size_t N>
struct SmallArray {
  T local[N];
  GcVector<T> heap;
  T* data;
  explicit SmallArray(size_t n) {
    if (n <= N) {
      data = local;
    } else {
      heap.resize(n);
      data = heap.data();
    }
  }
  T& operator[](size_t i) { return data[i]; }
};

}  // namespace

ChanChoice Select(std::span<const ChanOp> ops) {
  size_t n = ops.size();
  // The distinct channels in address order: the order they are locked in.
  SmallArray<Chan*, 8> chans(n);
  for (size_t i = 0; i < n; i++) chans[i] = ops[i].ch;
  std::sort(chans.data, chans.data + n);
  size_t nchans = std::unique(chans.data, chans.data + n) - chans.data;
  auto lockAll = [&] {
    for (size_t i = 0; i < nchans; i++) chans[i]->lock_.lock();
  };
  auto unlockAll = [&] {
    for (size_t i = nchans; i-- > 0;) chans[i]->lock_.unlock();
  };

  // A random order of trial: the first ready operation in it is a uniform
  // choice among the ready ones.
  SmallArray<uint32_t, 8> order(n);
  for (size_t i = 0; i < n; i++) {
    size_t j = randomBelow(i + 1);
    order[i] = order[j];
    order[j] = static_cast<uint32_t>(i);
  }

  // Made before anything is locked: a long list needs collector memory.
  Parker self;
  SmallArray<Node, 4> nodes(n);

  lockAll();
  for (size_t k = 0; k < n; k++) {
    size_t i = order[k];
    const ChanOp& op = ops[i];
    Parker* wake = nullptr;
    ChanChoice c{i, ChanStatus::Ok, NIL};
    try {
      c.status = op.put ? op.ch->sendLocked(op.val, &wake) : op.ch->receiveLocked(c.val, &wake);
    } catch (...) {  // no memory for a buffer
      unlockAll();
      throw;
    }
    if (c.status == ChanStatus::NotReady) continue;
    unlockAll();
    if (wake) wake->unpark();
    return c;
  }

  // Nothing ready: wait on every channel at once.
  for (size_t i = 0; i < n; i++) {
    Node& nd = nodes[i];
    nd.parker = &self;
    nd.ch = ops[i].ch;
    nd.index = static_cast<uint32_t>(i);
    if (ops[i].put) {
      nd.val = ops[i].val;
      ops[i].ch->putters_.push(&nd);
    } else {
      ops[i].ch->takers_.push(&nd);
    }
  }
  unlockAll();
  int64_t slept = self.park(ops[0].ch->spinBudget());
  Node* fired = self.fired;
  fired->ch->learnSpin(slept);
  lockAll();
  for (size_t i = 0; i < n; i++) {
    Node& nd = nodes[i];
    if (nd.queued) (ops[i].put ? nd.ch->putters_ : nd.ch->takers_).remove(&nd);
  }
  unlockAll();
  ChanChoice c{fired->index, fired->status, ops[fired->index].put ? NIL : fired->val};
  return c;
}

}  // namespace qk::vm
