// The core bootstrap: after the compiler's start-up, makes the core
// namespace complete by compiling the core library's embedded text in it,
// then defines the builtins that need the compiler ("read-string",
// "load-string", "eval", "set-read-clj!") and the runtime's EDN-read and
// eval-in-namespace hooks.
#pragma once

#include <string_view>

#include "vm/data/value.h"

namespace qk::vm {
class CodeChunk;
class Consts;
class Namespace;
}  // namespace qk::vm

namespace qk::boot {

// Makes the start-up constant pool, loads core, then postCoreInit. A core
// text that fails to compile or run ends the process: start-up cannot go on.
void evalInit();
// The four builtins and the two hooks.
void postCoreInit();

// The start-up pool: the core text, "eval", "load-string" and the
// eval-in-namespace hook compile into it (a pool of its own, apart from the
// command line's).
vm::Consts* startupConsts();


// Compiles and runs every form of the text in the namespace, which becomes
// and stays current, on the start-up pool under the source name
// "<default>": the last value, or the first error.
vm::Result evalStringInNS(std::string_view code, vm::Namespace* ns);

}  // namespace qk::boot
