// Chan: a channel carrying values between tasks, made with a capacity fixed
// at creation (0: unbuffered, a put waits until a take receives the value;
// n > 0: up to n values wait in arrival order and a put waits only while the
// buffer is full). A channel is closed once; takes then drain what is left
// and report that nothing remains, and puts are refused. The channel
// synchronises its users itself; the async library builds its operations on
// these.
//
// Waiting: a thread that must wait puts a node on the channel's queue of
// waiting putters or takers and parks (after a short bounded spin) until the
// thread that completes its operation, or closes the channel, hands it the
// outcome and wakes it. A parked thread costs no CPU. A choice among several
// operations (Select) puts one node on each channel's queue, all sharing one
// parker; the first thread to claim the parker completes that one operation
// and the other nodes are taken off their queues when the chooser wakes.
//
// The C++ interface (Send, Receive, TrySend, TryReceive, TryClose, Select)
// never raises: it reports a closed channel as ChanStatus::Closed. Host code
// (a signal forwarder, an I/O thread) uses it from any thread started by
// spawnThread; it is not for signal handlers. The raising forms Put and Close
// give the language's host faults ("send on closed channel", "close of
// closed channel").
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "vm/data/value.h"

namespace qk::vm {

class Chan;

// The outcome of a channel operation.
enum class ChanStatus : uint8_t {
  Ok,        // the put was buffered or taken; the take received a value
  Closed,    // the channel is closed (for a take: closed and drained)
  NotReady,  // only from the non-waiting forms: the operation could not proceed at once
};

namespace chandetail {

// One round of a spin-wait: tells the processor the thread is spinning.
void cpuRelax();

// A lock for the few instructions a channel operation holds it: spins
// briefly, then sleeps on a futex.
class ChanLock {
 public:
  void lock() {
    uint32_t free = 0;
    if (!state_.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed)) lockSlow();
  }
  void unlock() {
    if (state_.exchange(0, std::memory_order_release) == 2) wakeOne();
  }

 private:
  void lockSlow();
  void wakeOne();
  std::atomic<uint32_t> state_{0};  // 0 free, 1 held, 2 held with sleepers
};

// What one waiting thread waits on: woken once, by whichever thread claims
// it first.
struct Parker {
  std::atomic<uint32_t> state{0};    // 0 waiting, 1 woken, 2 asleep on the futex
  std::atomic<bool> claimed{false};  // set by the thread that completes an operation for it
  struct Node* fired = nullptr;      // the node whose operation was completed
  // Waits until unparked, spinning up to `spins` rounds first: 0 when the
  // wake came while it was still spinning, else the nanoseconds it slept.
  int64_t park(uint32_t spins);
  void unpark();
};

// One waiting operation on one channel's queue. It lives on the waiting
// thread's stack (or in collector memory for a long Select), so the value
// it carries stays visible to the collector.
struct Node {
  Node* prev = nullptr;
  Node* next = nullptr;
  Parker* parker = nullptr;
  Chan* ch = nullptr;
  Value val;         // put: the value offered; take: the value received
  uint32_t index = 0;  // the operation's position in a Select
  ChanStatus status = ChanStatus::Ok;
  bool queued = false;
};

struct WaitQueue {
  Node* head = nullptr;
  Node* tail = nullptr;
  void push(Node* n);
  void remove(Node* n);
  // Takes nodes off the front until one whose parker this thread claims;
  // null when none is left. Nodes of a Select already completed elsewhere
  // are dropped on the way.
  Node* popClaimed();
  bool empty() const { return head == nullptr; }
};

}  // namespace chandetail

// One operation of a Select: a put of val into ch, or a take from ch.
struct ChanOp {
  Chan* ch;
  bool put;
  Value val;
};

// The operation a Select performed: its position, its outcome (Ok, or
// Closed: a take from a closed and drained channel, which gives NIL, or a
// put into a closed channel, which was not done) and, for a take, the value.
struct ChanChoice {
  size_t index;
  ChanStatus status;
  Value val;
};

class Chan final : public Object {
 public:
  static constexpr Kind kKind = Kind::Chan;
  explicit Chan(int64_t capacity);

  int64_t Capacity() const { return capacity_; }

  // Puts v, waiting until it is buffered or (unbuffered) taken: Ok, or
  // Closed when the channel was closed before or during the wait (v was not
  // delivered).
  ChanStatus Send(Value v);
  // Takes the next value into out, waiting until there is one: Ok, or Closed
  // (out NIL) once the channel is closed and drained.
  ChanStatus Receive(Value& out);
  // The same without waiting: NotReady when the operation cannot proceed at
  // once (no taker and no room; nothing buffered and no putter).
  ChanStatus TrySend(Value v);
  ChanStatus TryReceive(Value& out);
  // Closes the channel and wakes every thread waiting on it (takers get
  // Closed; putters get Closed and their values are not delivered): true, or
  // false when it was closed already.
  bool TryClose();
  bool Closed();

  // The language's forms: Put raises "send on closed channel", Close raises
  // "close of closed channel"; Take is Receive giving whether a value came.
  void Put(Value v);
  bool Take(Value& out) { return Receive(out) == ChanStatus::Ok; }
  void Close();

  ValueType* Type() override;
  void Print(std::string& out) override;  // <chan 0x...>
  HostValue Unbox() override;

 private:
  friend ChanChoice Select(std::span<const ChanOp> ops);
  // Under the lock: one attempt at a put or take, without waiting. The
  // parker to wake (after unlocking) is stored in *wake.
  ChanStatus sendLocked(Value v, chandetail::Parker** wake);
  ChanStatus receiveLocked(Value& out, chandetail::Parker** wake);
  void bufPush(Value v);
  Value bufPop();
  // How long a waiter on this channel spins before it sleeps, learnt from
  // the waits before: longer while partners answer within the spin or soon
  // after it (a producer and a consumer on two cores), shorter while they
  // keep it waiting long (a ring of tasks, where the partner is asleep
  // itself).
  uint32_t spinBudget() const { return spin_.load(std::memory_order_relaxed); }
  void learnSpin(int64_t sleptNs);

  const int64_t capacity_;
  chandetail::ChanLock lock_;
  std::atomic<uint32_t> spin_;
  bool closed_ = false;
  chandetail::WaitQueue putters_;
  chandetail::WaitQueue takers_;
  // The buffer: a ring in collector memory, grown up to the capacity as
  // values arrive.
  Value* buf_ = nullptr;
  size_t bufSize_ = 0;  // slots allocated
  size_t head_ = 0;
  // Values in the buffer: written under the lock, read without it by a
  // waiter that spins for room or for a value before it queues itself.
  std::atomic<size_t> count_{0};
  size_t count() const { return count_.load(std::memory_order_relaxed); }
  void setCount(size_t n) { count_.store(n, std::memory_order_relaxed); }
  // Spins until pred() holds or the spin budget is spent; whether it held.
  template <class P>
  bool spinFor(P pred);
};

Chan* NewChan(int64_t capacity = 0);

// Waits until at least one of ops can proceed (a put into a channel with a
// waiting taker, room or closed; a take from a channel with a value, a
// waiting putter or closed), then performs exactly one of them, chosen
// uniformly at random among those ready; its position in ops gives no
// priority. ops must not be empty. A put chosen on a closed channel is not
// performed and reports Closed.
ChanChoice Select(std::span<const ChanOp> ops);

// A host channel: host code's own channel of host values of one element
// type. The handle of a host value of kind Chan points at one.
class HostChannel {
 public:
  // Receives the next element into `storage` (room for one value of the
  // element type), waiting until there is one; false once the channel is
  // closed and drained.
  virtual bool Receive(void* storage) = 0;

 protected:
  ~HostChannel() = default;
};

}  // namespace qk::vm
