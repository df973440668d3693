/*
 * Brings up core from a decoded bundle and marks the other namespaces for loading on demand.
 * loadPrecompiledBundle runs the main chunk first and registers the unit only if that succeeds, so
 * after a failure the caller can still compile core from source. evalInit calls
 * markEmbeddedNamespaces after either route.
 */
#include "boot/precompiled_bundle.h"

#include "bytecode/bundle.h"
#include "bytecode/reader.h"
#include "compiler/compiler.h"
#include "resolver/embedded_sources.h"
#include "vm/engine/code_chunk.h"
#include "vm/engine/frame.h"
#include "vm/engine/ns_registry.h"

namespace qk::boot {

using compiler::SetCurrentNS;

Error* loadPrecompiledBundle(std::string_view bytes, vm::Consts*& consts) {
  bytecode::DecodeResult d = bytecode::DecodeToExecUnitWithParent(bytes, bytecode::SystemVarResolver, nullptr, true);
  if (d.err) return d.err;
  // Assigned before the chunk runs, so a caller falling back to source compiles into this pool.
  consts = d.unit->Consts;
  // Core's code runs in core, as its source text would be compiled there.
  SetCurrentNS(vm::NS("core"));
  vm::Frame* f = vm::NewFrame(d.unit->MainChunk, {});
  vm::Result r = f->RunProtected();
  // Released before the error is looked at, so both outcomes give the frame back.
  vm::ReleaseFrame(f);
  if (r.err) return r.err;
  if (d.unit->HasNSTable()) {
    bytecode::setPrecompiledBundle(d.unit);
    for (const auto& e : d.unit->NSChunks)
      if (std::string_view(e.name) != "core") vm::MarkNSNeedsLoad(e.name);
  }
  vm::MarkNSNeedsLoad("ir.data");
  return nullptr;
}

void markEmbeddedNamespaces() {
  for (std::string_view name : resolver::embeddedSourceNames())
    if (name != "core" && !resolver::EmbeddedSource(name).empty()) vm::MarkNSNeedsLoad(name);
}

}  // namespace qk::boot
