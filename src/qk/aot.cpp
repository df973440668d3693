#include "qk/aot.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "bytecode/reader.h"
#include "bytecode/writer.h"
#include "compiler/compiler.h"
#include "qk/cli.h"
#include "base/exit_cleanup.h"
#include "base/file_text.h"
#include "base/syserror.h"
#include "resolver/resolver.h"
#include "vm/engine/code_chunk.h"
#include "vm/engine/error_report.h"
#include "base/fmt.h"
#include "vm/engine/frame.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/var.h"

namespace qk::cli {

namespace {

Error* hostError(std::string_view op, const std::string& path, int e) {
  return errors::PathError(op, path, e);
}

Error* notRegularOutput(const std::string& path) { return errors::New("output " + path + " is not a regular file"); }

// An output file written beside its final path and renamed over it only once
// complete, so that a failure leaves the old file (if any) untouched and no
// partial file behind. A symlink keeps pointing where it did: the file it
// names is written (beside that file), whether it exists yet or not. An
// existing output that is not a regular file (a device, a FIFO, a directory)
// is refused: renaming over it would replace it. The file beside it goes
// also when the process dies of a terminating signal while writing.
class AtomicOutput {
 public:
  explicit AtomicOutput(std::string path) : path_(std::move(path)) {}
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  ~AtomicOutput() {
    if (fd_ >= 0) ::close(fd_);
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
    vm::removeExitCleanup(cleanup_);
  }

  // mode applies less the file-creation mask; with keepMode an existing
  // output keeps its own permissions instead.
  Error* open(mode_t mode, bool keepMode) {
    if (Error* e = followLinks()) return e;
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode_ = mode & ~mask;
    struct stat st;
    if (::stat(target_.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return hostError("open", path_, EISDIR);
      if (!S_ISREG(st.st_mode)) return notRegularOutput(path_);
      if (keepMode) mode_ = st.st_mode & 07777;
    }
    size_t slash = target_.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::string tmpl = dir + "/." + base + ".tmp-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    fd_ = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd_ < 0) return hostError("open", path_, errno);
    tmp_ = buf.data();
    cleanup_ = vm::addExitCleanup(vm::removeFileAction, tmp_.c_str());
    return nullptr;
  }

  Error* write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return hostError("write", path_, errno);
      data.remove_prefix(static_cast<size_t>(n));
    }
    return nullptr;
  }

  // Copies exactly n bytes from the start of the open file `from`.
  Error* copyFrom(int from, const std::string& fromPath, uint64_t n) {
    if (::lseek(from, 0, SEEK_SET) < 0) return hostError("seek", fromPath, errno);
    char buf[1 << 16];
    while (n > 0) {
      ssize_t got = ::read(from, buf, static_cast<size_t>(std::min<uint64_t>(n, sizeof buf)));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return hostError("read", fromPath, errno);
      if (got == 0) return errors::New("read " + fromPath + ": unexpected EOF");
      if (Error* e = write(std::string_view(buf, static_cast<size_t>(got)))) return e;
      n -= static_cast<uint64_t>(got);
    }
    return nullptr;
  }

  // target_: the path the chain of symlinks from path_ ends at (path_ itself
  // when it is no link); a relative link is taken from its own directory.
  Error* followLinks() {
    target_ = path_;
    for (int hops = 0;; hops++) {
      struct stat st;
      if (::lstat(target_.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return nullptr;
      if (hops == 40) return hostError("open", path_, ELOOP);
      char link[PATH_MAX];
      ssize_t n = ::readlink(target_.c_str(), link, sizeof link - 1);
      if (n < 0) return hostError("readlink", target_, errno);
      std::string next(link, static_cast<size_t>(n));
      size_t slash = target_.rfind('/');
      if (!next.starts_with('/') && slash != std::string::npos) next = target_.substr(0, slash + 1) + next;
      target_ = std::move(next);
    }
  }

  Error* commit() {
    if (::fchmod(fd_, mode_) < 0) return hostError("chmod", path_, errno);
    if (::fsync(fd_) < 0) return hostError("sync", path_, errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) < 0) return hostError("close", path_, errno);
    if (::rename(tmp_.c_str(), target_.c_str()) < 0) return hostError("rename", path_, errno);
    vm::removeExitCleanup(cleanup_);
    cleanup_ = -1;
    tmp_.clear();
    return nullptr;
  }

 private:
  std::string path_;
  std::string target_;
  std::string tmp_;
  int fd_ = -1;
  mode_t mode_ = 0;
  int cleanup_ = -1;  // the exit cleanup that removes tmp_
};

// Closes a descriptor on every way out.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// The running executable's path, or empty.
std::string selfPath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

uint64_t le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// Reads exactly n bytes at offset; false on any failure.
bool readAt(int fd, uint64_t offset, char* out, uint64_t n) {
  while (n > 0) {
    ssize_t got = ::pread(fd, out, static_cast<size_t>(std::min<uint64_t>(n, 1 << 30)), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<uint64_t>(got);
  }
  return true;
}

// The length of the module that a file of this size ends in, when its last
// twelve bytes are a trailer whose length fits in front of it.
std::optional<uint64_t> trailerLength(int fd, uint64_t size) {
  if (size < kTrailerSize) return std::nullopt;
  unsigned char t[kTrailerSize];
  if (!readAt(fd, size - kTrailerSize, reinterpret_cast<char*>(t), kTrailerSize)) return std::nullopt;
  if (std::memcmp(t + 8, bundleMagic, 4) != 0) return std::nullopt;
  uint64_t len = le64(t);
  if (len > size - kTrailerSize) return std::nullopt;
  return len;
}

// The whole file, or the open or read error.
Error* readWholeFile(const std::string& path, std::string& out) {
  int e = 0;
  switch (resolver::readFileText(path, out, e)) {
    case resolver::FileStep::Open: return hostError("open", path, e);
    case resolver::FileStep::Read: return hostError("read", path, e);
    case resolver::FileStep::None: break;
  }
  return nullptr;
}

// Compiles and runs the input file in the user context; gives its chunk.
Error* compileInput(compiler::Context* ctx, const std::string& input, vm::CodeChunk*& chunk) {
  ctx->SetSource(input);
  std::string text;
  if (Error* e = readWholeFile(input, text)) return e;
  compiler::CompileResult r = ctx->CompileMultiple(text);
  if (r.err) return r.err;
  chunk = r.chunk;
  return nullptr;
}

// The module of the compiled program: the program alone when it loaded no
// namespace from a file, else every namespace it loaded in load order and
// its own namespace last (once, even when a cycle of requires loaded it
// earlier), over the user context's whole pool.
Error* encodeProgram(compiler::Context* ctx, resolver::NSResolver* r, vm::CodeChunk* chunk, std::string& out) {
  std::vector<std::string> loaded = r->LoadOrder();
  if (loaded.empty()) return bytecode::EncodeCompilationToString(out, ctx->Consts(), chunk);
  std::string mainNS(compiler::CurrentNS()->Name());
  std::vector<std::string> order;
  std::vector<bytecode::NamedChunk> chunks;
  for (const std::string& name : loaded) {
    if (name == mainNS) continue;
    order.push_back(name);
  }
  order.push_back(mainNS);
  for (const std::string& name : order) {
    vm::CodeChunk* c = name == mainNS ? chunk : r->LoadedChunk(name);
    if (c) chunks.push_back(bytecode::NamedChunk{name, c});
  }
  return bytecode::EncodeBundleOrderedToString(out, ctx->Consts(), chunks, order);
}

// Runs a chunk in a fresh frame under protection.
Error* runChunk(vm::CodeChunk* chunk) {
  vm::Frame* f = vm::NewFrame(chunk, {});
  vm::Result r = f->RunProtected();
  vm::ReleaseFrame(f);
  return r.err;
}

struct UnitRun {
  Error* err = nullptr;
  std::string failedNS;  // set when a namespace chunk failed
};

// The unit's namespace chunks in load order (the main chunk excepted), then
// its main chunk.
UnitRun runUnit(bytecode::ExecUnit* unit) {
  for (const auto& e : unit->NSChunks) {
    if (!e.chunk || e.chunk == unit->MainChunk) continue;
    if (Error* err = runChunk(e.chunk)) return {err, e.name};
  }
  return {runChunk(unit->MainChunk), {}};
}

}  // namespace

Error* compileProgram(compiler::Context* ctx, const std::string& input, vm::CodeChunk*& chunk) {
  return compileInput(ctx, input, chunk);
}

Error* encodeProgramModule(compiler::Context* ctx, resolver::NSResolver* r, vm::CodeChunk* chunk,
                           std::string& module) {
  return encodeProgram(ctx, r, chunk, module);
}

std::string executablePath() { return selfPath(); }

Error* getBaseBinarySize(int fd, const std::string& path, uint64_t& size) {
  struct stat st;
  if (::fstat(fd, &st) < 0) return hostError("stat", path, errno);
  size = static_cast<uint64_t>(st.st_size);
  if (std::optional<uint64_t> len = trailerLength(fd, size)) size -= *len + kTrailerSize;
  return nullptr;
}

// Whether the two paths name one existing file (same device and inode).
static bool sameFile(const std::string& a, const std::string& b) {
  struct stat as, bs;
  return ::stat(a.c_str(), &as) == 0 && ::stat(b.c_str(), &bs) == 0 && as.st_dev == bs.st_dev && as.st_ino == bs.st_ino;
}

// Writing onto the program's own source would replace it with the build:
// refused, before anything is compiled.
// So is an output that is not a regular file (a device or a FIFO would be
// replaced by the rename).
static Error* refuseInputAsOutput(const std::string& input, const std::string& output) {
  if (sameFile(input, output)) return errors::New("output " + output + " is the input file " + input);
  struct stat st;
  if (::stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return notRegularOutput(output);
  return nullptr;
}

Error* compileQK(compiler::Context* ctx, resolver::NSResolver* r, const std::string& input,
                 const std::string& output) {
  if (Error* e = refuseInputAsOutput(input, output)) return e;
  vm::CodeChunk* chunk = nullptr;
  if (Error* e = compileInput(ctx, input, chunk)) return e;
  std::string module;
  if (Error* e = encodeProgram(ctx, r, chunk, module)) return e;
  AtomicOutput out(output);
  if (Error* e = out.open(0666, true)) return e;
  if (Error* e = out.write(module)) return e;
  return out.commit();
}

Error* bundleBinary(compiler::Context* ctx, resolver::NSResolver* r, const std::string& input,
                    const std::string& output, const std::string& base) {
  std::string basePath = base;
  if (basePath.empty()) {
    basePath = selfPath();
    if (basePath.empty()) return vm::Errorf("finding executable: %w", hostError("readlink", "/proc/self/exe", errno));
  }
  // Writing onto the base itself would replace the executable that bundles
  // are made from: refused, before anything is compiled.
  if (sameFile(basePath, output)) return errors::New("bundle output " + output + " is the base executable " + basePath);
  struct stat bst;
  if (::stat(basePath.c_str(), &bst) < 0) return hostError("stat", basePath, errno);
  if (!S_ISREG(bst.st_mode) || (bst.st_mode & 0111) == 0)
    return errors::New("bundle base " + basePath + " is not an executable regular file");
  if (Error* e = refuseInputAsOutput(input, output)) return e;
  vm::CodeChunk* chunk = nullptr;
  if (Error* e = compileInput(ctx, input, chunk)) return e;
  std::string module;
  if (Error* e = encodeProgram(ctx, r, chunk, module)) return e;
  int in = ::open(basePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return hostError("open", basePath, errno);
  FdCloser closeIn{in};
  uint64_t size = 0;
  if (Error* e = getBaseBinarySize(in, basePath, size)) return e;
  AtomicOutput out(output);
  // A bundle is a program: executable whatever the file it replaces was.
  if (Error* e = out.open(0755, false)) return e;
  if (Error* e = out.copyFrom(in, basePath, size)) return e;
  if (Error* e = out.write(module)) return e;
  char trailer[kTrailerSize];
  uint64_t len = module.size();
  for (int i = 0; i < 8; i++) trailer[i] = static_cast<char>(len >> (8 * i));
  std::memcpy(trailer + 8, bundleMagic, 4);
  if (Error* e = out.write(std::string_view(trailer, kTrailerSize))) return e;
  return out.commit();
}

Error* runQKB(const std::string& path) {
  std::string bytes;
  if (Error* e = readWholeFile(path, bytes)) return e;
  bytecode::DecodeResult d = bytecode::DecodeToExecUnit(bytes, bytecode::SystemVarResolver);
  if (d.err) return vm::Errorf("decoding %s: %w", path, d.err);
  UnitRun run = runUnit(d.unit);
  if (run.err && !run.failedNS.empty()) return vm::Errorf("loading namespace %s: %w", run.failedNS, run.err);
  return run.err;
}

namespace {

// The module appended to the open file, or nothing.
std::optional<std::string> readBundledFrom(int fd, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  std::optional<uint64_t> len = trailerLength(fd, size);
  if (!len) return std::nullopt;
  std::string module(static_cast<size_t>(*len), '\0');
  if (!readAt(fd, size - kTrailerSize - *len, module.data(), *len)) return std::nullopt;
  return module;
}

}  // namespace

std::optional<std::string> readBundledQKB(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FdCloser closer{fd};
  struct stat st;
  if (::fstat(fd, &st) < 0) return std::nullopt;
  return readBundledFrom(fd, st);
}

std::optional<std::string> checkBundledQKB(std::string_view argv0) {
  std::vector<std::string> tried;
  // The files already read: another name of one of them (the name it was
  // started under, /proc/self/exe) holds the same bytes, and a status query
  // says so for less than reading it again.
  std::vector<std::pair<dev_t, ino_t>> seen;
  std::string self = selfPath();
  // A bare name is looked for on PATH by the shell, not in the current
  // directory: only a name with a "/" says which file was started.
  std::string named = argv0.find('/') != std::string_view::npos ? std::string(argv0) : std::string();
  for (const std::string& candidate : {self, named, std::string("/proc/self/exe")}) {
    if (candidate.empty() || std::find(tried.begin(), tried.end(), candidate) != tried.end()) continue;
    tried.push_back(candidate);
    struct stat st;
    if (!seen.empty() && ::stat(candidate.c_str(), &st) == 0 &&
        std::find(seen.begin(), seen.end(), std::make_pair(st.st_dev, st.st_ino)) != seen.end())
      continue;
    int fd = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    FdCloser closer{fd};
    if (::fstat(fd, &st) < 0) continue;
    seen.emplace_back(st.st_dev, st.st_ino);
    if (std::optional<std::string> m = readBundledFrom(fd, st)) return m;
  }
  return std::nullopt;
}

int runStandalone(std::string_view module) {
  compiler::Context* ctx = initCompiler(false);
  vm::SetNSLoader(resolver::NewNSResolver(ctx, buildSearchPaths(false, "")));
  bytecode::DecodeResult d = bytecode::DecodeToExecUnit(module, bytecode::SystemVarResolver);
  if (d.err) {
    err("error: " + d.err->Text() + "\n");
    return 1;
  }
  UnitRun run = runUnit(d.unit);
  if (run.err && !run.failedNS.empty()) {
    err("error: loading namespace " + run.failedNS + ": " + run.err->Text() + "\n");
    return 1;
  }
  if (run.err) {
    err(vm::FormatError(run.err));
    return 1;
  }
  return 0;
}

}  // namespace qk::cli
