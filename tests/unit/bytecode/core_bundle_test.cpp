// The precompiled core bundle this build made: the module writer's
// namespace-chunk form of the library texts, core first and main.
#include <gtest/gtest.h>

#include "bytecode/bundle.h"
#include "bytecode/reader.h"
#include "boot/precompiled_bundle.h"
#include "resolver/embedded_sources.h"
#include "base/file_text.h"
#include "vm/engine/code_chunk.h"
#include "vm/engine/source_map.h"

using namespace qk;

TEST(CoreBundle, CarriesTheBundledTextsInOrderWithCoreAsMain) {
  std::string bytes;
  int err = 0;
  ASSERT_EQ(resolver::readFileText(QK_BUNDLE_FILE, bytes, err), resolver::FileStep::None);
  // Version 2, no flags.
  EXPECT_EQ(bytes.substr(0, 8), std::string("QKB\x01\x02\x00\x00\x00", 8));
  bytecode::DecodeResult r = bytecode::DecodeToExecUnit(bytes, nullptr);
  ASSERT_EQ(r.err, nullptr) << r.err->Text();
  std::vector<std::string> expected;
  for (std::string_view name : bytecode::bundleOrder())
    if (!resolver::EmbeddedSource(name).empty()) expected.emplace_back(name);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(r.unit->NSOrder(), expected);
  EXPECT_EQ(r.unit->MainChunk, r.unit->ChunkOf("core"));
  // Each chunk is its text's compilation, under the text's source name.
  for (const std::string& name : expected) {
    vm::CodeChunk* c = r.unit->ChunkOf(name);
    ASSERT_NE(c, nullptr);
    vm::GcVector<vm::SourceMapEntry> entries = vm::Entries(c->GetSourceMap());
    ASSERT_FALSE(entries.empty()) << name;
    EXPECT_EQ(std::string(entries.front().Info.File), "<embedded:" + name + ">");
  }
  // Namespaces outside the bundle are not in it.
  for (const char* name : {"zip", "data", "check", "ir.data"}) EXPECT_EQ(r.unit->ChunkOf(name), nullptr) << name;
}
