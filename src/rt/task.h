// Tasks of the native namespaces: host work on a thread of its own (a go
// block's body, a pod's reply router, a handler dispatcher), never joined.
#pragma once

#include "base/error.h"
#include "base/thread.h"
#include "vm/engine/error_recovery.h"

namespace qk::rt {

// Starts body on a thread of its own; a failure inside it is dropped (tasks
// report nothing). An error when no thread can be made.
template <class F>
Error* startTask(F body) {
  try {
    vm::spawnThread([body]() mutable {
      try {
        body();
      } catch (...) {
      }
    });
  } catch (...) {
    return vm::errorFromCurrentException();
  }
  return nullptr;
}

}  // namespace qk::rt
