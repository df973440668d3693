// NSResolver: the namespace registry's loader. For a namespace that is not
// registered (or still needs a load) it looks, in order, for a precompiled
// chunk, the native "term" namespace, a text carried in the executable, and
// a source file on the search path, and compiles texts and files into the
// command line's compiler context. It records the code and load order of
// every namespace it loads from a file, for the build commands.
//
// Threads: loads are called by the registry, which runs them one thread at a
// time under its load lock (a load switches the process-wide current
// namespace). The guard against cycles counts only loads in progress on the
// calling thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/gc.h"
#include "vm/engine/ns_registry.h"

namespace qk::compiler {
class Context;
}
namespace qk::vm {
class CodeChunk;
}

namespace qk::resolver {

class NSResolver final : public vm::NSLoader, public vm::GcObject {
 public:
  NSResolver(compiler::Context* ctx, const std::vector<std::string>& path);

  // The namespace, or null when it is being loaded on this thread already,
  // was not found, or failed to load (the failure is reported on stderr).
  vm::Namespace* Load(std::string_view name) override;

  void SetPath(const std::vector<std::string>& path);
  // Appends the "paths" of dir/deps.edn to the search path.
  void DiscoverDepsEdn(std::string_view dir);
  std::vector<std::string> Path();

  // Namespaces loaded from files: their code by name, and their names in
  // the order their files finished loading (a name reloaded appears again).
  vm::CodeChunk* LoadedChunk(std::string_view ns);
  std::vector<std::string> LoadOrder();

 private:
  vm::Namespace* loadEmbedded(std::string_view name);
  vm::Namespace* execPrecompiled(std::string_view name, vm::CodeChunk* chunk);
  vm::Namespace* loadFile(const std::string& path);
  vm::Namespace* loadSource(std::string_view sourceName, std::string_view text, bool record);

  // The cycle guard for the calling thread, with its removal on every way out.
  bool loading(std::string_view name);
  class Loading;

  compiler::Context* ctx_;
  std::mutex mu_;  // guards the tables below
  vm::GcVector<const char*> path_;
  struct InProgress {
    std::thread::id thread;
    const char* name;
  };
  vm::GcVector<InProgress> cloading_;
  vm::GcUnorderedMap<std::string_view, vm::CodeChunk*> loadedChunks_;
  vm::GcVector<const char*> loadOrder_;
};

NSResolver* NewNSResolver(compiler::Context* ctx, const std::vector<std::string>& path);

// Registers the "resolver" namespace with its one var, "deps-paths".
void installResolverNS();

}  // namespace qk::resolver
