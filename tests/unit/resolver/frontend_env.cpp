/*
 * Gives the resolver tests their shared helpers: a temporary directory that lives as long as its
 * object, and two ways to run code that turn failures into values a test can compare.
 */
#include "support/frontend_env.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "boot/bootstrap.h"
#include "compiler/compiler.h"
#include "qk/cli.h"
#include "resolver/resolver.h"
#include "rt/runtime.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "base/fmt.h"
#include "vm/engine/var.h"

namespace qk::fetest {

ScratchDir::ScratchDir() {
  // mkdtemp writes the chosen name over the X characters, so the template must be a writable
  // array.
  char t[] = "/tmp/qk_fe_XXXXXX";
  path = mkdtemp(t);
}

ScratchDir::~ScratchDir() { (void)std::system(("rm -rf " + path).c_str()); }

void ScratchDir::write(const std::string& rel, const std::string& text) const {
  std::string full = path + "/" + rel;
  (void)std::system(("mkdir -p \"$(dirname " + full + ")\"").c_str());
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // test loads it.
  std::ofstream(full) << text;
}

std::string eval(compiler::Context* ctx, const std::string& text) {
  vm::Result r = cli::runForm(ctx, text);
  if (r.err) return "error: " + r.err->Text();
  return r.val.String();
}

vm::Result callCore(const char* name, std::vector<vm::Value> args) {
  vm::GcVector<vm::Value> kept(args.begin(), args.end());
  vm::Var* v = vm::CoreNS->LookupLocal(name);
  // A misspelt name comes back as an error result instead of a null dereference below.
  if (!v) return vm::Errorf("no core var %s", std::string_view(name));
  return v->Deref()->Invoke(kept);
}

}  // namespace qk::fetest
