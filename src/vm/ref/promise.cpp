/*
 * Hands one result, a value or an error, to any number of blocked readers. The delivery that takes
 * the lock first sets delivered_, and the condition variable then releases the readers in Await.
 */
#include "vm/ref/promise.h"

#include "base/fmt.h"
#include "vm/data/types.h"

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

bool Promise::DeliverError(Error* err) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (delivered_) return false;
    err_ = err;
    delivered_ = true;
  }
  delivered_cv_.notify_all();
  return true;
}

Result Promise::Await() {
  std::unique_lock<std::mutex> g(mu_);
  // The predicate is tested under the lock before sleeping and after each wakeup, so an earlier
  // delivery is not missed and a spurious wakeup does not return.
  delivered_cv_.wait(g, [this] { return delivered_; });
  if (err_) return err_;
  return value_;
}

Value Promise::Deref() {
  Result r = Await();
  if (r.err) raise(r.err);
  return r.val;
}

bool Promise::IsRealized() {
  std::lock_guard<std::mutex> g(mu_);
  return delivered_;
}

void Promise::Print(std::string& out) {
  Value v;
  bool delivered, failed;
  {
    std::lock_guard<std::mutex> g(mu_);
    v = value_;
    delivered = delivered_;
    failed = err_ != nullptr;
  }
  out += Sprintf("#<Promise@%p: ", static_cast<const void*>(this));
  if (!delivered) out += ":pending";
  else if (failed) out += ":failed";
  else printReferenced(this, v, out);
  out += '>';
}

}  // namespace qk::vm
