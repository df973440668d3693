// Runs language test files in the web runtime under node: `node
// qk_lang_tests.js FILE...` runs each file as `qk FILE` does (the search path
// is "." and QK_SOURCE_PATHS), printing a failure's report on standard
// output. The exit status is 1 when any file failed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/file_text.h"
#include "boot/bootstrap.h"
#include "compiler/compiler.h"
#include "resolver/resolver.h"
#include "resolver/search_path.h"
#include "rt/runtime.h"
#include "rt/host_env.h"
#include "rt/runtime_hooks.h"
#include "rt/stdout_sink.h"
#include "base/syserror.h"
#include "base/thread.h"
#include "vm/engine/consts.h"
#include "vm/engine/error_report.h"
#include "vm/engine/ns_registry.h"
#include "vm/startup.h"

using namespace qk;

namespace {

struct Invocation {
  int argc;
  char** argv;
};

int run(void* p) {
  int argc = static_cast<Invocation*>(p)->argc;
  char** argv = static_cast<Invocation*>(p)->argv;
  rt::setProcessArgs(argc, argv);
  rt::initRuntime();
  compiler::compilerInit();
  boot::evalInit();
  resolver::installResolverNS();

  compiler::Context* ctx = compiler::NewCompiler(vm::NewConsts(), vm::LookupOrRegisterNS("user"));
  std::vector<std::string> path{"."};
  if (const char* env = std::getenv("QK_SOURCE_PATHS"))
    for (const std::string& p : resolver::ParseSearchPaths(env)) path.push_back(p);
  vm::SetNSLoader(resolver::NewNSResolver(ctx, path));
  int status = 0;
  for (int i = 1; i < argc; i++) {
    std::string file = argv[i], text;
    int e = 0;
    ctx->SetSource(file);
    if (resolver::readFileText(file, text, e) != resolver::FileStep::None) {
      rt::writeStdout("error: open " + file + ": " + errors::SysErrorText(e) + "\n");
      status = 1;
      continue;
    }
    compiler::CompileResult r = ctx->CompileMultiple(text);
    if (r.err) {
      rt::writeStdout(vm::FormatError(r.err));
      status = 1;
    }
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  vm::startup();
  Invocation inv{argc, argv};
  return vm::runOnEvaluatorThread(run, &inv);
}
