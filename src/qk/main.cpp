// The qk command.
#include <cstdio>

#include "vm/startup.h"
#include "vm/gc.h"
#include "vm/list.h"
#include "vm/string.h"
#include "vm/thread.h"

namespace {

int qkMain(void*) {
  using namespace qk::vm;
  Value items[] = {MakeInt(1), NewString("two"), InternKeyword("three")};
  std::printf("%s\n", NewList(items)->toString().c_str());
  return 0;
}

}  // namespace

int main() {
  qk::vm::startup();
  return qk::vm::runOnEvaluatorThread(qkMain, nullptr);
}
