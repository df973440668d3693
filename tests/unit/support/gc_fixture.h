// A test fixture whose members the collector sees. GoogleTest makes each
// fixture with plain new, and malloc memory is not scanned: a value kept only
// in a fixture member would be freed while the test still uses it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "base/gc.h"

namespace qk::testing {

struct GcFixture : ::testing::Test {
  static void* operator new(std::size_t n) { return vm::gcAllocRoot(n); }
  static void operator delete(void* p) { vm::gcFreeRoot(p); }
};

}  // namespace qk::testing
