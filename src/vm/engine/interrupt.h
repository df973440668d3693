// Interrupting what runs on a thread. Another thread makes the request; the
// asked thread's loop raises the error "interrupted" at its next loop
// back-edge or call of a compiled function, and the error unwinds like any
// other (a try sees it, finally code runs). A request is taken once: the
// error it raises withdraws it. A thread busy inside a builtin sees it only
// when it comes back to compiled code, so the asker withdraws a request
// still pending when what it meant to stop has ended.
#pragma once

#include "base/error.h"

namespace qk::vm {

struct ThreadState;
using InterruptTarget = ThreadState;

// The calling thread, as a target for requests from other threads. Valid
// until the thread ends.
InterruptTarget* CurrentInterruptTarget();
void RequestInterrupt(InterruptTarget* t);
void WithdrawInterrupt(InterruptTarget* t);
// Whether a request is pending (made and not yet taken or withdrawn).
bool InterruptRequested(const InterruptTarget* t);
// Whether err is, or was caused by, the error the calling thread's last
// interrupt raised.
bool CausedByInterrupt(const Error* err);

}  // namespace qk::vm
