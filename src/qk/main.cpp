// The qk command's entry point: process start-up, then the command line.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/gc.h"
#include "base/syserror.h"
#include "boot/bootstrap.h"
#include "compiler/compiler.h"
#include "qk/cli.h"
#include "resolver/resolver.h"
#include "rt/host_env.h"
#include "rt/pod.h"
#include "rt/runtime.h"
#include "rt/runtime_hooks.h"
#include "rt/stdout_sink.h"
#include "vm/startup.h"
#include "base/thread.h"

// The build sets these (cmake -DQK_VERSION=... -DQK_COMMIT=...).
#ifndef QK_VERSION
#define QK_VERSION "dev"
#endif
#ifndef QK_COMMIT
#define QK_COMMIT "none"
#endif

namespace {

struct Invocation {
  int argc;
  char** argv;
};

int run(void* p) {
  auto* inv = static_cast<Invocation*>(p);
  // Start-up, in its fixed order: the runtime's native namespaces, the
  // compiler and the core bootstrap, the resolver's namespace.
  qk::rt::setProcessArgs(inv->argc, inv->argv);
  qk::rt::initRuntime();
  qk::compiler::compilerInit();
  qk::boot::evalInit();
  qk::resolver::installResolverNS();

  qk::rt::Version = QK_VERSION;
  qk::rt::Commit = QK_COMMIT;
  qk::vm::clearDeadStackDeep();
  std::vector<std::string> args(inv->argv + 1, inv->argv + inv->argc);
  return qk::cli::qkMain(args, inv->argc > 0 ? inv->argv[0] : "qk");
}

}  // namespace

int main(int argc, char** argv) {
  qk::vm::startup();
  Invocation inv{argc, argv};
  int status = qk::vm::runOnEvaluatorThread(run, &inv);
  qk::rt::ShutdownAllPods();
  // Threads are never joined: flush and leave at once.
  std::fflush(nullptr);
  if (int e = qk::rt::stdoutWriteError()) {
    std::string msg = std::string("error: writing standard output: ") + qk::errors::SysErrorText(e) + "\n";
    ssize_t n = ::write(2, msg.data(), msg.size());
    (void)n;
    if (status == 0) status = 1;
  }
  _exit(status);
}
