// The bundle of an executable that carries none: the first-stage program
// that builds the bundle, and the unit tests.
#include "boot/core_bundle.h"

namespace qk::boot {

std::string_view CoreCompiledQKB() { return {}; }

}  // namespace qk::boot
