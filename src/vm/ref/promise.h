// Promise: a value delivered once; readers block until it is there.
#pragma once

#include <condition_variable>
#include <mutex>

#include "vm/data/value.h"

namespace qk::vm {

class Promise final : public Object {
 public:
  static constexpr Kind kKind = Kind::Promise;
  Promise() : Object(Kind::Promise, CAP_REFERENCE) {}

  ValueType* Type() override;
  // "#<Promise@0x..: value>", or ":pending" before delivery.
  void Print(std::string& out) override;
  // The delivered value; waits for ever for a delivery. A delivered failure
  // is raised as a host fault carrying it.
  Value Deref() override;
  // Waits for delivery as Deref does; gives the value or the failure.
  Result Await();

  // The first delivery stores v, wakes every waiter and gives v; later ones
  // give NIL and change nothing.
  Value Deliver(Value v);
  // Delivers a failure instead of a value (a future whose thunk failed): the
  // first delivery keeps err for every reader; false when already delivered.
  bool DeliverError(Error* err);
  bool IsRealized();

 private:
  std::mutex mu_;
  std::condition_variable delivered_cv_;
  Value value_;
  Error* err_ = nullptr;
  bool delivered_ = false;
};

inline Promise* NewPromise() { return new Promise(); }

}  // namespace qk::vm
