// The one-time start-up of the native runtime library.
#pragma once

namespace qk::rt {

// Runs once per process, on the main thread, after vm::startup() and before
// the compiler's start-up: sets the engine's namespace-lookup and equality
// hooks, registers the host records and installs every native namespace in
// its fixed order. Afterwards core's *ns* names core and nothing has been
// compiled or loaded. Later calls do nothing.
void initRuntime();

}  // namespace qk::rt
