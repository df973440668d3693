// The value package's start-up: runs once, on the main thread, before any
// other part of the system uses values (after gcInit).
#pragma once

namespace qk::vm {

// Sets up the collector and every registry of the value model and the engine
// (boxing functions of the built-in types, host-type tables, source tables).
// Later calls do nothing.
void startup();

}  // namespace qk::vm
