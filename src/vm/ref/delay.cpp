/*
 * Runs a thunk at most once, under an owner-tracking lock, and replays its value or error to later
 * callers. Force does the work and Deref turns its error into a raise. IsRealized and Print test
 * ownership before locking, so a running thunk can inspect its own delay.
 */
#include "vm/ref/delay.h"

#include "base/fmt.h"
#include "vm/engine/error_recovery.h"
#include "vm/data/types.h"

namespace qk::vm {

ValueType* Delay::Type() { return DelayType; }

Result Delay::Force() {
  if (mu_.heldByMe()) return Errorf("delay forced from inside its own thunk");
  std::lock_guard<OwnedMutex> g(mu_);
  if (realized_) {
    if (err_) return err_;
    return value_;
  }
  // Set before the thunk runs, so a failure counts as realized too: the next Force returns err_
  // without calling fn_ again.
  realized_ = true;
  Result r = NIL;
  mu_.setOwner();
  // A host fault in the thunk is kept like a returned error, so that every
  // later force reports it too.
  r = guardHostFaults([&] { return callFn(fn_, {}); });
  mu_.clearOwner();
  if (r.err) {
    err_ = r.err;
    return r.err;
  }
  value_ = r.val;
  fn_ = Value();
  return r.val;
}

Value Delay::Deref() {
  Result r = Force();
  if (r.err) raise(r.err);
  return r.val;
}

bool Delay::IsRealized() {
  if (mu_.heldByMe()) return true;
  std::lock_guard<OwnedMutex> g(mu_);
  return realized_;
}

void Delay::Print(std::string& out) {
  out += Sprintf("#<Delay@%p: ", static_cast<const void*>(this));
  if (mu_.heldByMe()) {
    out += ":pending>";
    return;
  }
  Value v;
  bool realized, failed;
  {
    std::lock_guard<OwnedMutex> g(mu_);
    v = value_;
    realized = realized_;
    failed = err_ != nullptr;
  }
  if (!realized) out += ":pending";
  else if (failed) out += ":failed";
  else printReferenced(this, v, out);
  out += '>';
}

}  // namespace qk::vm
