/*
 * Starts the runtime from precompiled bytecode and registers the namespaces that are to be loaded
 * later. Loading decodes the unit, runs its main chunk in core, and only then publishes the table
 * of namespace chunks and marks those namespaces, so a failed run leaves the table as it was.
 */
#include "compiler/precompiled_bundle.h"

#include "bytecode/reader.h"
#include "compiler/bootstrap.h"
#include "compiler/compiler.h"
#include "resolver/embedded_sources.h"
#include "vm/code_chunk.h"
#include "vm/frame.h"
#include "vm/ns_registry.h"

namespace qk::compiler {

namespace {

constexpr std::string_view kBundleOrder[] = {
    "core",          "walk",          "string",        "set",
    "pprint",        "edn",           "io",            "async",
    "test",          "ir.zipper",     "ir.passes",     "ir.dominance",
    "ir.lower",      "ir.passes.dce", "ir.passes.constfold", "ir.passes.cse",
    "ir.passes.typeinfer", "ir.passes.licm", "ir.build", "ir.validate",
    "ir.passes.pipeline",  "ir.dump",
};
// Changing the list means changing this count with it.
static_assert(std::size(kBundleOrder) == 22);

// Static data is scanned by the collector: the unit and its chunks stay.
bytecode::ExecUnit* bundle = nullptr;

}  // namespace

std::span<const std::string_view> bundleOrder() { return kBundleOrder; }

vm::CodeChunk* PrecompiledNSChunk(std::string_view name) { return bundle ? bundle->ChunkOf(name) : nullptr; }

Error* loadPrecompiledBundle(std::string_view bytes, vm::Consts*& consts) {
  bytecode::DecodeResult d = bytecode::DecodeToExecUnitWithParent(bytes, bytecode::SystemVarResolver, nullptr, true);
  if (d.err) return d.err;
  // Set before the main chunk runs, so the caller's pointer has changed even if the run fails.
  consts = d.unit->Consts;
  // Core's code runs in core, as its source text would be compiled there.
  SetCurrentNS(vm::NS("core"));
  vm::Frame* f = vm::NewFrame(d.unit->MainChunk, {});
  vm::Result r = f->RunProtected();
  // Released before the error is looked at, so both outcomes give the frame back.
  vm::ReleaseFrame(f);
  if (r.err) return r.err;
  if (d.unit->HasNSTable()) {
    // A unit without a table leaves the earlier bundle, if any, in place for PrecompiledNSChunk.
    bundle = d.unit;
    for (const auto& e : d.unit->NSChunks)
      if (std::string_view(e.name) != "core") vm::MarkNSNeedsLoad(e.name);
  }
  // This name is absent from kBundleOrder and is marked whether or not the unit has a table.
  vm::MarkNSNeedsLoad("ir.data");
  return nullptr;
}

void markEmbeddedNamespaces() {
  for (std::string_view name : resolver::embeddedSourceNames())
    if (name != "core" && !resolver::EmbeddedSource(name).empty()) vm::MarkNSNeedsLoad(name);
}

}  // namespace qk::compiler
