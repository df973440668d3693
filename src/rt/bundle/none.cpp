// The bundle of an executable that carries none: the first-stage program
// that builds the bundle, and the unit tests.
#include "rt/core_bundle.h"

namespace qk::rt {

std::string_view CoreCompiledQKB() { return {}; }

}  // namespace qk::rt
