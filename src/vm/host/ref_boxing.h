// Boxing host values into the reference types: a host channel becomes a Chan
// fed from it, and any other host value held by a new Atom.
#pragma once

namespace qk::vm {

// Sets AtomType's and ChanType's Box (value start-up).
void refBoxingStartup();

}  // namespace qk::vm
