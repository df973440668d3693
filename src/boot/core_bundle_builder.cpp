#include "boot/core_bundle_builder.h"

#include <vector>

#include "bytecode/writer.h"
#include "boot/bootstrap.h"
#include "compiler/compiler.h"
#include "boot/precompiled_bundle.h"
#include "bytecode/bundle.h"
#include "resolver/embedded_sources.h"
#include "resolver/resolver.h"
#include "vm/engine/consts.h"
#include "base/fmt.h"
#include "vm/engine/ns_registry.h"

namespace qk::boot {

using namespace qk::bytecode;

namespace {

// Compiles and runs one text the way the resolver loads an embedded one: in
// a fresh context for the current namespace, which is current again after.
Error* compileText(vm::Consts* pool, std::string_view name, std::string_view text, vm::CodeChunk*& chunk) {
  vm::Namespace* remembered = compiler::CurrentNS();
  compiler::Context* c = compiler::NewCompiler(pool, remembered);
  c->SetSource("<embedded:" + std::string(name) + ">");
  compiler::CompileResult r = c->CompileMultiple(text);
  compiler::SetCurrentNS(remembered);
  if (r.err) return vm::Errorf("compiling %s: %w", name, r.err);
  chunk = r.chunk;
  return nullptr;
}

}  // namespace

Error* BuildCoreBundle(std::string& out) {
  vm::Consts* pool = vm::NewConsts();
  std::vector<std::string> order;
  vm::GcVector<vm::CodeChunk*> chunks;

  // Core first, in core, as start-up compiles it; then what start-up adds.
  compiler::SetCurrentNS(vm::NS("core"));
  vm::CodeChunk* core = nullptr;
  if (Error* e = compileText(pool, "core", resolver::EmbeddedSource("core"), core)) return e;
  order.emplace_back("core");
  chunks.push_back(core);
  boot::postCoreInit();

  // Requires of namespaces outside the bundle compile their texts into the
  // same pool; nothing is looked for in files.
  compiler::Context* user = compiler::NewCompiler(pool, vm::LookupOrRegisterNS("user"));
  vm::SetNSLoader(resolver::NewNSResolver(user, {}));
  for (std::string_view name : bundleOrder()) {
    std::string_view text = resolver::EmbeddedSource(name);
    if (name == "core" || text.empty()) continue;
    // Registered first, so that the text's own namespace form finds it
    // instead of loading the same text again.
    vm::LookupOrRegisterNSNoLoad(name);
    vm::CodeChunk* chunk = nullptr;
    if (Error* e = compileText(pool, name, text, chunk)) return e;
    order.emplace_back(name);
    chunks.push_back(chunk);
  }
  vm::SetNSLoader(nullptr);

  std::vector<NamedChunk> named;
  for (size_t i = 0; i < order.size(); i++) named.push_back(NamedChunk{order[i], chunks[i]});
  return EncodeBundleOrderedToString(out, pool, named, order);
}

}  // namespace qk::boot
