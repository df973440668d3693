#include "nrepl_test_env.h"

#include <gtest/gtest.h>

#include "compiler/compiler.h"
#include "qk/cli.h"
#include "support/frontend_env.h"

namespace qk::nrepltest {

void startFrontEnd() { fetest::startFrontEnd(); }

compiler::Context* userContext() {
  startFrontEnd();
  // A root of the collector: the context lives as long as the tests.
  static compiler::Context** ctx = [] {
    auto** p = static_cast<compiler::Context**>(vm::gcAllocRoot(sizeof(compiler::Context*)));
    *p = cli::initCompiler(false);
    return p;
  }();
  return *ctx;
}

vm::Value read(const std::string& form) {
  vm::Result r = cli::runForm(userContext(), form);
  EXPECT_EQ(r.err, nullptr) << form << ": " << (r.err ? r.err->Text() : "");
  return r.err ? vm::NIL : r.val;
}

}  // namespace qk::nrepltest
