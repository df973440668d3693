/*
 * Turns a namespace name into a loaded namespace by running a precompiled chunk or compiling
 * source text. Load hands the name to loadEmbedded and, when that gives null, walks the search
 * path to loadFile; texts from both routes meet in loadSource. Code that is run or compiled
 * announces its namespace by switching the process-wide current one, so execPrecompiled and
 * loadSource save that, read it afterwards as their result and put the old one back. The lock mu_
 * is held just for short table accesses and not across a load, because a load can call Load again
 * and the Loading guard takes the same non-recursive mutex.
 */
#include "resolver/resolver.h"

#include <sys/stat.h>

#include <cstdio>

#include "bytecode/bundle.h"
#include "compiler/compiler.h"
#include "resolver/embedded_sources.h"
#include "base/file_text.h"
#include "base/syserror.h"
#include "resolver/search_path.h"
#include "vm/data/coll/array_vector.h"
#include "base/fmt.h"
#include "vm/engine/frame.h"
#include "vm/engine/native_fn.h"
#include "vm/data/string.h"

namespace qk::resolver {

using vm::Namespace;

NSResolver::NSResolver(compiler::Context* ctx, const std::vector<std::string>& path) : ctx_(ctx) { SetPath(path); }

NSResolver* NewNSResolver(compiler::Context* ctx, const std::vector<std::string>& path) {
  return new NSResolver(ctx, path);
}

// Replaces the whole list. path_ holds bare pointers, so each string is duplicated rather than
// tied to the caller's vector.
void NSResolver::SetPath(const std::vector<std::string>& path) {
  std::lock_guard<std::mutex> g(mu_);
  path_.clear();
  for (auto& p : path) path_.push_back(vm::gcStrdup(p));
}

void NSResolver::DiscoverDepsEdn(std::string_view dir) {
  // The file is read and parsed before the lock is taken, so other users of the tables don't wait
  // on the disk. Entries are appended without a check for duplicates: a second call for the same
  // directory adds them again.
  std::vector<std::string> found = PathsFromDepsEdn(dir);
  std::lock_guard<std::mutex> g(mu_);
  for (auto& p : found) path_.push_back(vm::gcStrdup(p));
}

// Gives a snapshot, which lets Load walk the directories without holding mu_ while a nested load
// needs it.
std::vector<std::string> NSResolver::Path() {
  std::lock_guard<std::mutex> g(mu_);
  return {path_.begin(), path_.end()};
}

// Null also for a namespace that came from a precompiled chunk or an embedded text, as loadSource
// records just what loadFile passes it.
vm::CodeChunk* NSResolver::LoadedChunk(std::string_view ns) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = loadedChunks_.find(ns);
  return it == loadedChunks_.end() ? nullptr : it->second;
}

std::vector<std::string> NSResolver::LoadOrder() {
  std::lock_guard<std::mutex> g(mu_);
  return {loadOrder_.begin(), loadOrder_.end()};
}

bool NSResolver::loading(std::string_view name) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& e : cloading_)
    if (e.thread == std::this_thread::get_id() && name == e.name) return true;
  return false;
}

// Marks a load in progress on this thread for as long as it lives.
class NSResolver::Loading {
 public:
  Loading(NSResolver* r, std::string_view name) : r_(r) {
    std::lock_guard<std::mutex> g(r->mu_);
    r->cloading_.push_back(InProgress{std::this_thread::get_id(), vm::gcStrdup(name)});
    // The entry's own pointer is kept as its identity. It is read under the lock because another
    // thread's push_back may move the vector's storage.
    name_ = r->cloading_.back().name;
  }
  ~Loading() {
    std::lock_guard<std::mutex> g(r_->mu_);
    for (size_t i = r_->cloading_.size(); i-- > 0;) {
      // Compares addresses, not texts, so an entry of the same name made by another guard stays.
      // The scan runs from the back since nested loads end innermost first.
      if (r_->cloading_[i].name == name_) {
        r_->cloading_.erase(r_->cloading_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  Loading(const Loading&) = delete;
  Loading& operator=(const Loading&) = delete;

 private:
  NSResolver* r_;
  const char* name_;
};

Namespace* NSResolver::Load(std::string_view name) {
  // If a requires b and b requires a, the second Load("a") stops here with null instead of
  // recursing without end.
  if (loading(name)) return nullptr;
  // Null covers both "nothing embedded" and "the embedded load failed"; in either case the search
  // path is tried next.
  if (Namespace* ns = loadEmbedded(name)) return ns;
  std::vector<std::string> candidates = namespaceFileCandidates(name);
  // Directories are the outer loop: with the path src, lib, all four file names are tried in src
  // before the first one in lib.
  for (const std::string& dir : Path()) {
    for (const std::string& cand : candidates) {
      std::string file = joinPath(dir, cand);
      struct stat st;
      if (::stat(file.c_str(), &st) != 0) continue;
      // Only the first file found is tried, whatever its load gives.
      Loading guard(this, name);
      return loadFile(file);
    }
  }
  return nullptr;
}

Namespace* NSResolver::loadEmbedded(std::string_view name) {
  if (vm::CodeChunk* chunk = bytecode::PrecompiledNSChunk(name)) return execPrecompiled(name, chunk);
  // Needs no Loading guard, since this is a registry lookup that runs no code.
  if (name == "term") return vm::FindNS("term");
  std::string_view text = EmbeddedSource(name);
  if (text.empty()) return nullptr;
  Loading guard(this, name);
  // The bracketed name stands in for a path in error messages; false keeps the text out of
  // loadedChunks_ and loadOrder_.
  return loadSource("<embedded:" + std::string(name) + ">", text, false);
}

Namespace* NSResolver::execPrecompiled(std::string_view name, vm::CodeChunk* chunk) {
  Loading guard(this, name);
  Namespace* remembered = compiler::CurrentNS();
  vm::Frame* f = vm::NewFrame(chunk, {});
  vm::Result r = f->RunProtected();
  vm::ReleaseFrame(f);
  if (r.err) {
    std::string msg = "error: failed to load precompiled namespace " + std::string(name) + ": " + r.err->Text() + "\n";
    std::fwrite(msg.data(), 1, msg.size(), stderr);
    compiler::SetCurrentNS(remembered);
    return nullptr;
  }
  Namespace* taken = compiler::CurrentNS();
  // Must follow the read of taken, or the caller's namespace would be returned as the loaded one.
  compiler::SetCurrentNS(remembered);
  return taken;
}

Namespace* NSResolver::loadFile(const std::string& path) {
  std::string text;
  int err = 0;
  FileStep step = readFileText(path, text, err);
  switch (step) {
    case FileStep::Open:
    case FileStep::Read: {
      // The file exists (it was found on the path), so a failure to open it
      // (no permission) is reported as a failure to read it is. Never compile
      // the part that was read (a directory reads as nothing) as though it
      // were the whole namespace.
      const char* op = step == FileStep::Open ? ": open " : ": read ";
      std::string msg = "error: failed to load " + path + op + path + ": " + errors::SysErrorText(err) + "\n";
      std::fwrite(msg.data(), 1, msg.size(), stderr);
      return nullptr;
    }
    case FileStep::None: break;
  }
  return loadSource(path, text, true);
}

Namespace* NSResolver::loadSource(std::string_view sourceName, std::string_view text, bool record) {
  Namespace* remembered = compiler::CurrentNS();
  // A context of its own over the command line's pool; never in debug mode.
  compiler::Context* c = compiler::NewCompiler(ctx_->Consts(), remembered);
  c->SetSource(sourceName);
  compiler::CompileResult r = c->CompileMultiple(text);
  Namespace* taken = compiler::CurrentNS();
  // Restored before the error check, so that a failed compile does not leave the caller in a
  // half-loaded namespace.
  compiler::SetCurrentNS(remembered);
  if (r.err) {
    std::string msg = "error: failed to load " + std::string(sourceName) + ": " + r.err->Text() + "\n";
    std::fwrite(msg.data(), 1, msg.size(), stderr);
    return nullptr;
  }
  if (record && r.chunk && taken) {
    std::lock_guard<std::mutex> g(mu_);
    // Filed under the name the source itself switched to, which may differ from the name asked
    // for. The map's key is a view into this duplicate, and loadOrder_ shares it. With a requiring
    // b, b finishes first and the order is b, a.
    const char* key = vm::gcStrdup(taken->Name());
    loadedChunks_[std::string_view(key)] = r.chunk;
    loadOrder_.push_back(key);
  }
  return taken;
}

namespace {

vm::Result depsPaths(vm::Args a) {
  if (a.size() != 1) return vm::Errorf("resolver/deps-paths expects 1 arg");
  if (!a[0].is<vm::String>()) return vm::Errorf("resolver/deps-paths expected String dir");
  vm::GcVector<vm::Value> out;
  for (auto& p : PathsFromDepsEdn(a[0].as<vm::String>()->view())) out.push_back(vm::NewString(p));
  return vm::NewArrayVector(out);
}

}  // namespace

void installResolverNS() {
  Namespace* ns = vm::NewNamespace("resolver");
  ns->Def("deps-paths", vm::Wrap(depsPaths));
  // Registered last, when its var is already defined.
  vm::RegisterNS(ns);
}

}  // namespace qk::resolver
