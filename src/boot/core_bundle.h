// The precompiled core bundle carried by the executable: the core library
// and the other bundled namespaces as one module, built at build time by a
// first-stage program without a bundle (src/boot/bundle/). Empty means there
// is none, and start-up compiles the core source instead.
#pragma once

#include <string_view>

namespace qk::boot {

std::string_view CoreCompiledQKB();

}  // namespace qk::boot
