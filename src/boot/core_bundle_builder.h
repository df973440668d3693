// Building the precompiled core bundle: the work of the first-stage program
// that runs at build time (src/boot/bundle/make_bundle.cpp).
#pragma once

#include <string>

#include "base/error.h"

namespace qk::boot {

// In a process whose runtime and compiler are set up but whose core has not
// been loaded: compiles the core text, then every other bundled namespace
// that has a text, in the bundle's order, each under "<embedded:NAME>" into
// one pool (a namespace they require that the bundle does not carry is
// compiled from its text into the same pool), and writes them as a
// namespace-chunk module. The first failure ends the build.
Error* BuildCoreBundle(std::string& out);

}  // namespace qk::boot
