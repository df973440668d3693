// What the resolver and bootstrap tests share: the process start-up as the
// qk command runs it, scratch directories, and evaluation in the user
// context.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "boot/bootstrap.h"
#include "compiler/compiler.h"
#include "resolver/resolver.h"
#include "rt/runtime.h"
#include "vm/data/value.h"

namespace qk::compiler {
class Context;
}

namespace qk::fetest {

// The runtime, the compiler and the core bootstrap, once per process.
inline void startFrontEnd() {
  static std::once_flag once;
  std::call_once(once, [] {
    rt::initRuntime();
    compiler::compilerInit();
    boot::evalInit();
    resolver::installResolverNS();
  });
}

// A scratch directory, removed with everything in it at the end.
struct ScratchDir {
  std::string path;
  ScratchDir();
  ~ScratchDir();
  // Writes a file below the directory, making its directories.
  void write(const std::string& rel, const std::string& text) const;
};

// Runs text in the context; the printed value, or "error: " and the text.
std::string eval(compiler::Context* ctx, const std::string& text);

// Calls core's var of that name.
vm::Result callCore(const char* name, std::vector<vm::Value> args);

}  // namespace qk::fetest
