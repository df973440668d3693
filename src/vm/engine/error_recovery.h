// Turning a host fault back into an error value. A host fault is a C++
// exception: the thrownPanic that carries an error through code without an
// error result, or any other exception from host code (a foreign fault).
// Faults are stopped only at the native-function boundary, the frame's
// protected run and the top of every thread, each on the thread that raised
// them.
//
//   try { ... } catch (...) { err = errorFromCurrentException(); }
#pragma once

#include <utility>

#include "base/error.h"
#include "vm/data/source_info.h"
#include "vm/data/value.h"

namespace qk::vm {

// Inside a catch block: the error the exception in flight stands for. A
// thrownPanic gives its error unchanged; a foreign fault a plain error whose
// text is the fault's description (its own message for a standard exception,
// "out of memory" for a refused allocation).
Error* errorFromCurrentException();

// Takes back the address space that a refused allocation released for the
// error path (nothing when it is held already). Called where a run starts
// afresh: each top-level form, each REPL line.
void rearmMemoryReserve();

// The same for a protected run: a foreign fault becomes an ExecutionError
// with the fault's description as message and `at` (the failing
// instruction's position, or null) as source.
Error* errorFromCurrentException(const SourceInfo* at);

// The native-call boundary's recovery: stores the error of the exception in
// flight through `err`. Call it only inside a catch block.
inline void recoverThrownPanic(Error*& err) { err = errorFromCurrentException(); }

// Runs f, which gives a Result; a host fault inside comes back as an error
// beside the absent value.
template <class F>
Result guardHostFaults(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    return Result(Value(), errorFromCurrentException());
  }
}

}  // namespace qk::vm
