// Chan: a channel carrying values between tasks, made with a capacity fixed
// at creation (0: unbuffered, a put waits until a take receives the value;
// n > 0: up to n values wait in arrival order). A channel is closed once;
// takes then drain what is left and report that nothing remains. The channel
// synchronises its users itself; the async library builds its operations on
// these.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "vm/data/value.h"

namespace qk::vm {

class Chan final : public Object {
 public:
  static constexpr Kind kKind = Kind::Chan;
  explicit Chan(int64_t capacity) : Object(Kind::Chan, 0), capacity_(capacity < 0 ? 0 : capacity) {}

  int64_t Capacity() const { return capacity_; }
  // Puts v, waiting until it is buffered or (unbuffered) taken. Putting into a
  // closed channel is a host fault.
  void Put(Value v);
  // Takes the next value, waiting until there is one; false once the channel
  // is closed and drained.
  bool Take(Value& out);
  // Closes the channel; closing it again is a host fault.
  void Close();
  bool Closed();

  ValueType* Type() override;
  void Print(std::string& out) override;  // <chan 0x...>
  HostValue Unbox() override;

 private:
  const int64_t capacity_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Value, gc_allocator<Value>> queue_;
  uint64_t putCount_ = 0;   // values ever queued
  uint64_t takeCount_ = 0;  // values ever taken
  bool closed_ = false;
};

Chan* NewChan(int64_t capacity = 0);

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

// Sets ChanType's Box (called by the value start-up).
void initChanType();

}  // namespace qk::vm
