// What the nREPL tests share: the process start-up as the qk command runs
// it, and one user context to evaluate in.
#pragma once

#include <string>

#include "vm/data/value.h"

namespace qk::compiler {
class Context;
}

namespace qk::nrepltest {

// The runtime, the compiler and the core bootstrap, once per process.
void startFrontEnd();
// The user context of the tests (namespace "user").
compiler::Context* userContext();
// The value of the form, evaluated in the user context (the test fails
// on an error).
vm::Value read(const std::string& form);

}  // namespace qk::nrepltest
