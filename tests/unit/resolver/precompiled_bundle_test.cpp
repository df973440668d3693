// Loading a precompiled bundle at start-up: what a failed load leaves
// behind (nothing the resolver would use) and what a good one sets up.
#include "bytecode/bundle.h"
#include "boot/precompiled_bundle.h"

#include <gtest/gtest.h>

#include "bytecode/writer.h"
#include "boot/bootstrap.h"
#include "compiler/compiler.h"
#include "support/frontend_env.h"
#include "vm/engine/code_chunk.h"
#include "vm/engine/consts.h"
#include "vm/engine/ns_registry.h"
#include "vm/data/string.h"

namespace {

using namespace qk;

vm::CodeChunk* chunkOf(vm::Consts* pool, vm::Opcode last) {
  vm::CodeChunk* c = vm::NewCodeChunk(pool);
  c->Append({vm::MakeInstr(vm::OP_LOAD_CONST), 0, vm::MakeInstr(last, 1)});
  c->SetMaxStack(1);
  return c;
}

// A bundle of "core" (ending in `coreEnd`) and one other namespace. Its
// bytes are never freed, as a bundle's must not be.
std::string_view bundleOf(vm::Opcode coreEnd, const std::string& other) {
  vm::Consts* pool = vm::NewConsts();
  pool->Append(vm::NewString("from the bundle"));
  std::vector<bytecode::NamedChunk> chunks = {{"core", chunkOf(pool, coreEnd)},
                                              {other, chunkOf(pool, vm::OP_RETURN)}};
  std::vector<std::string> order = {"core", other};
  auto* out = new std::string();
  EXPECT_EQ(bytecode::EncodeBundleOrderedToString(*out, pool, chunks, order), nullptr);
  return *out;
}

struct KeepCurrentNS {
  vm::Namespace* ns = compiler::CurrentNS();
  ~KeepCurrentNS() { compiler::SetCurrentNS(ns); }
};

}  // namespace

TEST(PrecompiledBundle, AFailedLoadLeavesNothingToUse) {
  fetest::startFrontEnd();
  KeepCurrentNS keep;
  vm::Consts* pool = nullptr;
  Error* e = boot::loadPrecompiledBundle("not a module", pool);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Text(), "invalid magic bytes: 6e6f7420");
  EXPECT_EQ(pool, nullptr);

  // Core's chunk throws: the error comes back, the pool is the bundle's, and
  // no namespace chunk is offered or marked.
  e = boot::loadPrecompiledBundle(bundleOf(vm::OP_THROW, "modtest.unused"), pool);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Text(), "\"from the bundle\"");
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->get(0).String(), "\"from the bundle\"");
  EXPECT_EQ(bytecode::PrecompiledNSChunk("modtest.unused"), nullptr);
  EXPECT_FALSE(vm::NSNeedsLoad("modtest.unused"));
}

TEST(PrecompiledBundle, AGoodLoadOffersItsChunksAndMarksTheirNamespaces) {
  fetest::startFrontEnd();
  KeepCurrentNS keep;
  vm::Consts* pool = nullptr;
  ASSERT_EQ(boot::loadPrecompiledBundle(bundleOf(vm::OP_RETURN, "modtest.bundled"), pool), nullptr);
  EXPECT_NE(bytecode::PrecompiledNSChunk("modtest.bundled"), nullptr);
  EXPECT_EQ(bytecode::PrecompiledNSChunk("walk"), nullptr);
  EXPECT_TRUE(vm::NSNeedsLoad("modtest.bundled"));
  EXPECT_TRUE(vm::NSNeedsLoad("ir.data"));
  EXPECT_FALSE(vm::NSNeedsLoad("core"));
}
