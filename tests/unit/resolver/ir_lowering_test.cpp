// Chunks lowered by the optimizer written in the language must pass the
// checks that let the interpreter run them in its unchecked loop: a chunk
// that fails them still runs, only slower, so nothing else would notice.
#include <gtest/gtest.h>

#include "compiler/compiler.h"
#include "qk/cli.h"
#include "rt/ns/disasm.h"
#include "support/frontend_env.h"
#include "vm/engine/code_chunk.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/var.h"

namespace {

using namespace qk;

TEST(IRLowering, OptimizedChunksRunUnchecked) {
  fetest::startFrontEnd();
  compiler::Context* ctx = cli::initCompiler(false);
  vm::SetNSLoader(resolver::NewNSResolver(ctx, {}));
  ASSERT_EQ(fetest::eval(ctx, "(require 'ir.passes.pipeline)"), "nil");
  const char* forms[] = {
      "(defn f [x] (+ x 1))",
      "(defn f [a b] (if (< a b) (+ a 0) (* 2 b)))",
      "(defn f [n] (loop [i 0 acc 0] (if (< i n) (recur (inc i) (+ acc i)) acc)))",
      "(defn f [n m] (loop [i 0 acc 0] (if (< i (* n 2)) (recur (+ i 1) (if (> acc m) (- acc m) (+ acc i))) acc)))",
      "(defn f [n] (loop [i 0 s 0] (if (< i n) (recur (+ i 1) (loop [j 0 t s] (if (< j i) (recur (+ j 1) (+ t j)) t))) s)))",
      "(defn f [x] (cond (and x (> x 10)) :big (or (nil? x) (= x 0)) :zero :else [x {:k x}]))",
  };
  for (const char* form : forms) {
    std::string def = std::string("(def ir-lowered (ir.passes.pipeline/compile-form '") + form + "))";
    std::string out = fetest::eval(ctx, def);
    ASSERT_EQ(out.rfind("error: ", 0), std::string::npos) << form << ": " << out;
    vm::Var* v = compiler::CurrentNS()->LookupLocal("ir-lowered");
    ASSERT_NE(v, nullptr);
    rt::ChunkResult c = rt::chunkFromBoxed(v->Deref());
    ASSERT_EQ(c.err, nullptr) << form;
    EXPECT_TRUE(c.chunk->runsUnchecked()) << form;
  }
  vm::SetNSLoader(nullptr);
}

}  // namespace
