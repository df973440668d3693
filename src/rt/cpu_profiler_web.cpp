// The CPU profiler in the WebAssembly build: there are no profiling signals
// to sample with, so a profile cannot be started.
#include "rt/cpu_profiler.h"

namespace qk::rt {

Error* StartCPUProfile(int) { return errors::New("CPU profiling is not available in the web build"); }

Error* StopCPUProfile() { return nullptr; }

}  // namespace qk::rt
