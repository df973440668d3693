#include "qk/webapp.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/encoding.h"
#include "base/exit_cleanup.h"
#include "base/file_text.h"
#include "base/fmt.h"
#include "base/path.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "qk/aot.h"
#include "qk/cli.h"
#include "qk/webapp_assets.h"
#include "rt/child_process.h"
#include "rt/host_env.h"
#include "rt/runtime_hooks.h"

namespace qk::cli {

namespace {

// The text that marks the system's own top-level build file.
constexpr std::string_view kProjectMark = "project(qk ";

// The temporary directory of one build, removed with all it holds on every
// way out, also when the process dies of a terminating signal.
class TempDir {
 public:
  TempDir() = default;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (!path_.empty()) vm::removeTree(path_.c_str());
    vm::removeExitCleanup(cleanup_);
  }

  Error* make() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qk-wasm-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!::mkdtemp(buf.data())) return errors::PathError("mkdtemp", tmpl, errno);
    path_ = buf.data();
    cleanup_ = vm::addExitCleanup(vm::removeTreeAction, path_.c_str());
    return nullptr;
  }
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
  int cleanup_ = -1;
};

std::string dirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes the whole file with the given mode (less the creation mask).
Error* writeFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return errors::PathError("open", path, errno);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return errors::PathError("write", path, e);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) < 0) return errors::PathError("close", path, errno);
  return nullptr;
}

// Writes the file beside its final path and renames it over that path once
// complete, so that a failure leaves an earlier file of that name whole.
Error* replaceFile(const std::string& path, std::string_view data, mode_t mode) {
  std::string tmpl = dirName(path) + "/.qk-wasm-out-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return errors::PathError("open", path, errno);
  std::string tmp = buf.data();
  ::close(fd);
  mode_t mask = ::umask(0);
  ::umask(mask);
  Error* e = writeFile(tmp, data, mode);
  if (!e && ::chmod(tmp.c_str(), mode & ~mask) < 0) e = errors::PathError("chmod", path, errno);
  if (!e && ::rename(tmp.c_str(), path.c_str()) < 0) e = errors::PathError("rename", path, errno);
  if (e) ::unlink(tmp.c_str());
  return e;
}

Error* readFile(const std::string& path, std::string& out) {
  int e = 0;
  switch (resolver::readFileText(path, out, e)) {
    case resolver::FileStep::Open: return errors::PathError("open", path, e);
    case resolver::FileStep::Read: return errors::PathError("read", path, e);
    case resolver::FileStep::None: break;
  }
  return nullptr;
}

// Makes the directory and its missing parents.
Error* makeDirs(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return nullptr;
    return errors::PathError("mkdir", path, ENOTDIR);
  }
  size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0) {
    if (Error* e = makeDirs(path.substr(0, slash), mode)) return e;
  }
  if (::mkdir(path.c_str(), mode) < 0 && errno != EEXIST) return errors::PathError("mkdir", path, errno);
  return nullptr;
}

bool isDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}


// Where the toolchain's scripts find the JavaScript modules they need.
constexpr std::string_view kToolModules = "/usr/share/nodejs";

// The environment of a toolchain step: the process's own, with the
// toolchain's module directory on NODE_PATH, after the user's own entries.
std::vector<std::string> toolEnvironment() {
  std::vector<std::string> env = rt::environSnapshot();
  for (std::string& e : env) {
    if (!e.starts_with("NODE_PATH=")) continue;
    std::string_view dirs = std::string_view(e).substr(10);
    for (size_t at = 0; at <= dirs.size();) {
      size_t colon = std::min(dirs.find(':', at), dirs.size());
      if (dirs.substr(at, colon - at) == kToolModules) return env;
      at = colon + 1;
    }
    if (!dirs.empty()) e += ':';
    e += kToolModules;
    return env;
  }
  env.push_back("NODE_PATH=" + std::string(kToolModules));
  return env;
}

// The last lines of a step's log (at most kTailLines and about kTailBytes).
std::string logTail(const std::string& log) {
  constexpr int kTailLines = 30;
  constexpr size_t kTailBytes = 8192;
  std::string text;
  if (readFile(log, text)) return {};
  if (!text.empty() && text.back() != '\n') text += '\n';
  size_t from = text.size() - 1;
  for (int lines = 0; from > 0 && text.size() - from < kTailBytes; from--)
    if (text[from - 1] == '\n' && ++lines == kTailLines) break;
  return text.substr(from);
}

// Runs a toolchain command in dir, both its streams appended to the log.
// The command leads its own process group, which is stopped when the build
// dies of a terminating signal. On failure the log's tail goes to standard
// error and the error names the full log: kept, a copy of it at that path.
Error* runTool(const std::vector<std::string>& argv, const std::string& dir, const std::string& log,
               const std::string& kept = {}) {
  std::fflush(stdout);
  rt::ChildSpec spec;
  if (Error* e = rt::lookPath(argv[0], spec.path)) return e;
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return errors::PathError("open", log, errno);
  spec.argv = argv;
  spec.out = fd;
  spec.err = fd;
  spec.dir = dir;
  spec.newSession = true;
  std::vector<std::string> env = toolEnvironment();
  spec.env = &env;
  pid_t pid = 0;
  int cleanup = vm::addExitCleanup(vm::stopProcessGroupAction, &pid);
  Error* started = rt::startChild(spec, pid);
  ::close(fd);
  int status = started ? 0 : rt::waitChild(pid);
  int waitErrno = errno;
  vm::removeExitCleanup(cleanup);
  if (started) return started;
  if (status < 0) return errors::SyscallError("wait", waitErrno);
  Error* failed = rt::waitStatusError(status);
  if (!failed) return nullptr;
  std::string tail = logTail(log);
  std::string shown = log;
  if (!kept.empty()) {
    std::string text;
    if (!readFile(log, text) && !makeDirs(dirName(kept), 0755) && !replaceFile(kept, text, 0644)) shown = kept;
  }
  std::fflush(stdout);
  err(tail);
  return vm::Errorf("%w (full log: %s)", failed, std::string_view(shown));
}

// A C++ string literal holding the bytes, for the host program to include.
std::string cxxBytesLiteral(std::string_view name, std::string_view bytes) {
  std::string out = "static const char " + std::string(name) + "[] =\n\"";
  static const char hex[] = "0123456789abcdef";
  size_t col = 0;
  for (unsigned char c : bytes) {
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
    if (++col == 64) {
      out += "\"\n\"";
      col = 0;
    }
  }
  out += "\";\n";
  return out;
}

// Where the WebAssembly runtime is: a prebuilt one beside a release
// executable, else one built from the source tree into the cache.
struct Runtime {
  std::string dir;     // holds link.rsp and what it names
  std::string source;  // the source tree to build it from; empty when prebuilt
};

std::string cacheRoot() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/qk";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.cache/qk";
}

Error* locateRuntime(Runtime& found) {
  std::string_view version = rt::Version;
  bool release = !version.empty() && version != "dev" && version[0] >= '0' && version[0] <= '9';
  if (release) {
    std::string self = executablePath();
    if (!self.empty()) {
      std::string prebuilt = dirName(dirName(self)) + "/lib/qk/wasm-runtime-" + std::string(version);
      if (isDir(prebuilt)) {
        found.dir = prebuilt;
        return nullptr;
      }
    }
  }
  if (Error* e = findQuenkModuleDir(found.source)) return e;
  char real[PATH_MAX];
  std::string src = ::realpath(found.source.c_str(), real) ? std::string(real) : found.source;
  // One cache entry per source tree.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : src) h = (h ^ c) * 1099511628211ull;
  found.dir = cacheRoot() + "/wasm-runtime-" + vm::Sprintf("%016x", h);
  found.source = src;
  return nullptr;
}

// A lock on a runtime's cache entry, held in a file beside it: exclusive
// while the entry is configured and built, then shared while a build links
// against it, so that builds at once never configure one directory twice
// nor link with a library that is being rebuilt.
class RuntimeLock {
 public:
  RuntimeLock() = default;
  RuntimeLock(const RuntimeLock&) = delete;
  RuntimeLock& operator=(const RuntimeLock&) = delete;
  ~RuntimeLock() {
    if (fd_ >= 0) ::close(fd_);
  }

  Error* lockExclusive(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return errors::PathError("open", path, errno);
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return nullptr;
    if (errno != EWOULDBLOCK) return errors::PathError("flock", path, errno);
    out("waiting for another build of the runtime...\n");
    while (::flock(fd_, LOCK_EX) < 0)
      if (errno != EINTR) return errors::PathError("flock", path, errno);
    return nullptr;
  }
  Error* share(const std::string& path) {
    while (::flock(fd_, LOCK_SH) < 0)
      if (errno != EINTR) return errors::PathError("flock", path, errno);
    return nullptr;
  }

 private:
  int fd_ = -1;
};

// Configures (once) and brings up to date the runtime built from source,
// under the entry's lock, which stays held (shared) for the link. The steps
// write their output to the log beside the entry.
Error* buildRuntime(const Runtime& rtm, const std::string& tmp, RuntimeLock& lock) {
  if (rtm.source.empty()) return nullptr;
  if (Error* e = makeDirs(dirName(rtm.dir), 0755)) return e;
  std::string lockPath = rtm.dir + ".lock";
  if (Error* e = lock.lockExclusive(lockPath)) return e;
  std::string log = rtm.dir + ".log";
  if (Error* e = writeFile(log, "", 0644)) return e;
  struct stat st;
  if (::stat((rtm.dir + "/build.ninja").c_str(), &st) != 0) {
    // An entry without its build file is one whose configuration was cut
    // short: it starts over, as does one whose configuration failed.
    vm::removeTree(rtm.dir.c_str());
    if (Error* e = makeDirs(rtm.dir, 0755)) return e;
    if (Error* e = runTool({"emcmake", "cmake", "-S", rtm.source + "/web", "-B", rtm.dir, "-G", "Ninja",
                            "-DCMAKE_BUILD_TYPE=Release", "-DQK_SOURCE_DIR=" + rtm.source},
                           tmp, log)) {
      vm::removeTree(rtm.dir.c_str());
      return vm::Errorf("cmake wasm runtime: %w", e);
    }
  }
  if (Error* e = runTool({"cmake", "--build", rtm.dir}, tmp, log))
    return vm::Errorf("cmake --build wasm runtime: %w", e);
  return lock.share(lockPath);
}

void appendJsonEscape(std::string& out, uint32_t c) {
  static const char hex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 15];
}

}  // namespace

std::string findModuleRoot(std::string dir) {
  while (!dir.empty() && dir != "/" && dir != ".") {
    std::string text;
    if (!readFile(dir + "/CMakeLists.txt", text) && text.find(kProjectMark) != std::string::npos) return dir;
    std::string parent = dirName(dir);
    if (parent == dir) break;
    dir = parent;
  }
  return {};
}

Error* findQuenkModuleDir(std::string& dir) {
  const char* env = std::getenv("QUENK_SRC");
  if (env && *env) {
    dir = env;
    return nullptr;
  }
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd)) {
    dir = findModuleRoot(cwd);
    if (!dir.empty()) return nullptr;
  }
  std::string self = executablePath();
  if (!self.empty()) {
    dir = findModuleRoot(dirName(self));
    if (!dir.empty()) return nullptr;
  }
  return errors::New("cannot find quenk source tree (dev build); set QUENK_SRC or run from source directory");
}

std::string jsonStringLiteral(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<':
        case '>':
        case '&': appendJsonEscape(out, c); break;
        default:
          if (c < 0x20) appendJsonEscape(out, c);
          else out += static_cast<char>(c);
      }
      i++;
      continue;
    }
    int32_t r = 0;
    size_t n = static_cast<size_t>(vm::decodeRune(s.substr(i), r));
    if (r == vm::kRuneError && n == 1) {
      out += "\\ufffd";
      i++;
      continue;
    }
    if (r == 0x2028 || r == 0x2029) appendJsonEscape(out, static_cast<uint32_t>(r));
    else out.append(s.substr(i, n));
    i += n;
  }
  out += '"';
  return out;
}

std::string fillPageTemplate(std::string_view tmpl, std::string_view first, std::string_view second) {
  std::string out;
  out.reserve(tmpl.size() + first.size() + second.size());
  int filled = 0;
  for (size_t i = 0; i < tmpl.size(); i++) {
    char c = tmpl[i];
    if (c == '%' && i + 1 < tmpl.size()) {
      if (tmpl[i + 1] == '%') {
        out += '%';
        i++;
        continue;
      }
      if (tmpl[i + 1] == 's' && filled < 2) {
        out.append(filled++ == 0 ? first : second);
        i++;
        continue;
      }
    }
    out += c;
  }
  return out;
}

Error* gzipBest(std::string_view data, std::string& out) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return errors::New("gzip: cannot start the compressor");
  out.resize(deflateBound(&z, data.size()) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  size_t n = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return errors::New("gzip: compression failed");
  out.resize(n);
  return nullptr;
}

std::string outputLine(const std::string& path, uint64_t size) {
  return vm::Sprintf("output: %s (%.1f MB)\n", std::string_view(path), static_cast<double>(size) / 1048576.0);
}

Error* buildWasm(compiler::Context* ctx, resolver::NSResolver* r, const std::string& input,
                 const std::string& outputDir) {
  if (!webapp::kTerminalWidgetBuiltIn)
    return errors::New("this qk was built without the terminal widget (run scripts/setup, then rebuild)");
  vm::CodeChunk* chunk = nullptr;
  if (Error* e = compileProgram(ctx, input, chunk)) return e;
  std::string module;
  if (Error* e = encodeProgramModule(ctx, r, chunk, module)) return vm::Errorf("encoding qkb: %w", e);

  TempDir tmp;
  if (Error* e = tmp.make()) return e;
  if (Error* e = writeFile(tmp.file("program.qkb"), module, 0644)) return e;
  if (Error* e = writeFile(tmp.file("program_qkb.inc"), cxxBytesLiteral("kProgramQKB", module), 0644)) return e;
  if (Error* e = writeFile(tmp.file("main.cpp"), webapp::kHostTemplate, 0644)) return e;

  Runtime runtime;
  if (Error* e = locateRuntime(runtime)) return e;
  out("resolving dependencies...\n");
  RuntimeLock lock;
  if (Error* e = buildRuntime(runtime, tmp.path(), lock)) return e;

  out("building wasm...\n");
  // The link's log lives in the temporary directory; a failed one is kept
  // in the cache.
  if (Error* e = runTool({"em++", "@" + runtime.dir + "/link.rsp", "-I" + tmp.path(), "main.cpp", "-o", "app.js"},
                         tmp.path(), tmp.file("em++.log"), cacheRoot() + "/wasm-app-build.log"))
    return vm::Errorf("em++ build wasm: %w", e);

  out("compressing...\n");
  std::string wasm;
  if (Error* e = readFile(tmp.file("app.wasm"), wasm)) return e;
  std::string gz;
  if (Error* e = gzipBest(wasm, gz)) return e;
  std::string b64 = encoding::Base64Encode(gz, false);
  std::string support;
  if (Error* e = readFile(tmp.file("app.js"), support)) return e;
  std::string page = fillPageTemplate(webapp::kPageTemplate, jsonStringLiteral(support), jsonStringLiteral(b64));

  if (Error* e = makeDirs(outputDir, 0755)) return e;
  std::string index = resolver::joinPath(outputDir, "index.html");
  if (Error* e = replaceFile(index, page, 0644)) return e;
  if (Error* e = replaceFile(resolver::joinPath(outputDir, "coi-serviceworker.js"), webapp::kServiceWorker, 0644))
    return e;
  out(outputLine(index, page.size()));
  return nullptr;
}

}  // namespace qk::cli
