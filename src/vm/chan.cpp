/*
 * A blocking queue between threads. One mutex guards the queue, the closed flag and both counters;
 * one condition variable serves putters and takers, so each change notifies all of them and each
 * waiter rechecks its own condition.
 */
#include "vm/chan.h"

#include "vm/errors.h"
#include "vm/fmt.h"
#include "vm/host_value.h"
#include "vm/types.h"

namespace qk::vm {

Chan* NewChan(int64_t capacity) { return new Chan(capacity); }

void Chan::Put(Value v) {
  std::unique_lock lock(mu_);
  if (closed_) raise(errors::New("send on closed channel"));
  // Room: a buffered channel takes up to its capacity; an unbuffered one
  // holds the one value being handed over.
  size_t room = capacity_ > 0 ? static_cast<size_t>(capacity_) : 1;
  changed_.wait(lock, [&] { return queue_.size() < room || closed_; });
  if (closed_) raise(errors::New("send on closed channel"));
  queue_.push_back(v);
  // Tickets follow queue order and values leave from the front, so takeCount_ reaching this ticket
  // means this very value was taken: the third put waits for the third take.
  uint64_t ticket = ++putCount_;
  changed_.notify_all();
  if (capacity_ == 0) changed_.wait(lock, [&] { return takeCount_ >= ticket; });
}

bool Chan::Take(Value& out) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return !queue_.empty() || closed_; });
  // Empty here implies closed. Values queued before Close are still delivered first, and out stays
  // untouched on false.
  if (queue_.empty()) return false;
  out = queue_.front();
  queue_.pop_front();
  takeCount_++;
  changed_.notify_all();
  return true;
}

void Chan::Close() {
  std::unique_lock lock(mu_);
  if (closed_) raise(errors::New("close of closed channel"));
  closed_ = true;
  changed_.notify_all();
}

bool Chan::Closed() {
  std::unique_lock lock(mu_);
  return closed_;
}

ValueType* Chan::Type() { return ChanType; }
void Chan::Print(std::string& out) { out += Sprintf("<chan %p>", static_cast<const void*>(this)); }
HostValue Chan::Unbox() { return HostValue::ofObject(this); }

namespace {

Result boxChan(ValueType* self, const HostValue& h) {
  return new TypeError(h, "is not a channel", self);
}

}  // namespace

void initChanType() { theChanType.box = boxChan; }

}  // namespace qk::vm
