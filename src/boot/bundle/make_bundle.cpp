// The first-stage program of the build: compiles the library texts this
// build carries and writes them as the precompiled core bundle, which the
// final executable then embeds. Usage: make_bundle OUTPUT
#include <cstdio>
#include <string>

#include "boot/core_bundle_builder.h"
#include "compiler/compiler.h"
#include "rt/runtime.h"
#include "vm/startup.h"
#include "base/thread.h"

namespace {

int run(void* p) {
  const char* output = static_cast<const char*>(p);
  qk::rt::initRuntime();
  qk::compiler::compilerInit();
  std::string bundle;
  if (qk::Error* e = qk::boot::BuildCoreBundle(bundle)) {
    std::fprintf(stderr, "make_bundle: %s\n", e->Text().c_str());
    return 1;
  }
  std::string tmp = std::string(output) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  bool ok = f && std::fwrite(bundle.data(), 1, bundle.size(), f) == bundle.size();
  ok = f && std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), output) != 0) {
    std::perror("make_bundle");
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_bundle OUTPUT\n");
    return 2;
  }
  qk::vm::startup();
  return qk::vm::runOnEvaluatorThread(run, argv[1]);
}
