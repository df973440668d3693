// Data of the runtime that the front end fills in: the build texts, and the
// two hooks through which the pod client reads EDN and evaluates code (set
// by the core bootstrap once the compiler is ready).
#pragma once

#include <string>
#include <string_view>

#include "vm/data/value.h"

namespace qk::vm {
class Namespace;
}

namespace qk::rt {

// The build's version and commit texts ("dev" and "none" unless the build
// sets them); the entry point copies them in before anything else runs.
extern std::string Version;
extern std::string Commit;

// Reads the first form of an EDN text.
using ReadEDNHook = vm::Result (*)(std::string_view text);
// Compiles and runs code in a namespace (which becomes current).
using EvalInNSHook = vm::Result (*)(std::string_view code, vm::Namespace* ns);
extern ReadEDNHook readEDN;
extern EvalInNSHook evalInNS;

}  // namespace qk::rt
