// The sampling CPU profiler: 100 times a second of the process's CPU time
// (setitimer's profiling timer), the interrupted thread's stack is recorded
// by a signal handler into a buffer made beforehand: the machine addresses
// (unwound by the compiler runtime's unwinder) and, on top of them, the runs of compiled
// language code the engine has on that thread, so that a sample inside
// language code names the language function and line. When profiling stops
// the samples are written as a gzip-compressed protocol-buffer profile in
// the pprof format, with the process's executable mappings.
#pragma once

#include "base/error.h"

namespace qk::rt {

// Starts sampling into the open file fd (which the caller keeps open until
// StopCPUProfile returns); "cpu profiling already in use" while a profile
// is in progress.
Error* StartCPUProfile(int fd);

// Stops sampling and writes the complete profile to the file; the write's
// error, if any. "cpu profiling is not in progress" when none is.
Error* StopCPUProfile();

}  // namespace qk::rt
