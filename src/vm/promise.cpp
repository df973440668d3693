/*
 * A write-once cell: the first Deliver stores the value and wakes every thread blocked in Deref,
 * while later deliveries change nothing and return NIL.
 */
#include "vm/promise.h"

#include "vm/fmt.h"
#include "vm/types.h"

namespace qk::vm {

ValueType* Promise::Type() { return PromiseType; }

Value Promise::Deliver(Value v) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (delivered_) return NIL;
    value_ = v;
    delivered_ = true;
  }
  delivered_cv_.notify_all();
  return v;
}

Value Promise::Deref() {
  std::unique_lock<std::mutex> g(mu_);
  delivered_cv_.wait(g, [this] { return delivered_; });
  return value_;
}

bool Promise::IsRealized() {
  std::lock_guard<std::mutex> g(mu_);
  return delivered_;
}

void Promise::Print(std::string& out) {
  Value v;
  bool delivered;
  {
    // Copied out so the value prints without mu_ held; printing could lead back to this promise.
    std::lock_guard<std::mutex> g(mu_);
    v = value_;
    delivered = delivered_;
  }
  out += Sprintf("#<Promise@%p: ", static_cast<const void*>(this));
  if (delivered) v.Print(out);
  else out += ":pending";
  out += '>';
}

}  // namespace qk::vm
