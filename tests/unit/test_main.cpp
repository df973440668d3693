// Test entry point: the collector is set up before any test runs.
#include <gtest/gtest.h>

#include "vm/startup.h"
#include "base/thread.h"

namespace {
struct Args {
  int argc;
  char** argv;
};
int runAll(void* p) {
  auto* a = static_cast<Args*>(p);
  ::testing::InitGoogleTest(&a->argc, a->argv);
  return RUN_ALL_TESTS();
}
}  // namespace

int main(int argc, char** argv) {
  qk::vm::startup();
  Args a{argc, argv};
  // Tests run on a thread with the evaluator's large stack, as qk itself does.
  return qk::vm::runOnEvaluatorThread(runAll, &a);
}
