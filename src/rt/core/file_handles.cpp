#include "rt/core/file_handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/syserror.h"
#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/stdout_sink.h"
#include "vm/host/boxed.h"
#include "vm/ref/chan.h"
#include "vm/host/host_func.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"

namespace qk::rt {

namespace {

constexpr std::string_view kClosedReason = "file already closed";

// The most bytes one read can transfer on this platform; a larger count to
// "read-bytes" can never be met and is refused before anything is allocated.
constexpr int64_t kMaxReadCount = 0x7ffff000;

}  // namespace

// ---- HostFile ----

// Gives a descriptor back. A standard stream's number stays taken (by the
// null device), so that no file opened later becomes the process's standard
// output or error and receives what was meant for it; and the printing
// builtins' output then fails as writes to a closed handle do.
int releaseDescriptor(int fd) {
  if (fd < 0 || fd > 2) return ::close(fd);
  if (fd == 1) markStdoutClosed();
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return ::close(fd);
  int r;
  do r = ::dup2(null, fd);
  while (r < 0 && errno == EINTR);
  ::close(null);
  return r < 0 ? -1 : 0;
}

HostFile::HostFile(int fd, std::string_view name, bool owned)
    : ByteStream(kSource | kSink | kCloser), fd_(fd), name_(vm::gcStrdup(name)) {
  // A file dropped without close! gives its descriptor back when it is
  // collected. Nothing can use it by then, so no use is in progress.
  if (owned)
    GC_register_finalizer_no_order(
        this,
        [](void* obj, void*) {
          auto* f = static_cast<HostFile*>(obj);
          if (!f->released_) ::close(f->fd_);
        },
        nullptr, nullptr, nullptr);
}

bool HostFile::Acquire() {
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return false;
  users_++;
  return true;
}

void HostFile::Release() {
  std::lock_guard<std::mutex> g(mu_);
  if (--users_ == 0 && closed_ && !released_) {
    released_ = true;
    releaseDescriptor(fd_);
  }
}

ssize_t HostFile::Read(char* buf, size_t n, int& err) {
  if (!Acquire()) {
    err = EBADF;
    return -1;
  }
  ssize_t r;
  do r = ::read(fd_, buf, n);
  while (r < 0 && errno == EINTR);
  err = r < 0 ? errno : 0;
  Release();
  return r;
}

ssize_t HostFile::ReadSome(char* buf, size_t n, Error*& err) {
  if (!Acquire()) {
    err = errors::PathErrorText("read", name_, kClosedReason);
    return -1;
  }
  ssize_t r;
  do r = ::read(fd_, buf, n);
  while (r < 0 && errno == EINTR);
  if (r < 0) err = errors::PathError("read", name_, errno);
  Release();
  return r;
}

Error* HostFile::Write(std::string_view text) {
  if (!Acquire()) return errors::PathErrorText("write", name_, kClosedReason);
  if (fd_ == 1 && writeStreamCapture(text)) {
    Release();
    return nullptr;
  }
  Error* err = nullptr;
  {
    std::lock_guard<std::mutex> g(writeMu_);
    size_t off = 0;
    while (off < text.size()) {
      ssize_t n = ::write(fd_, text.data() + off, text.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errors::PathError("write", name_, errno);
        break;
      }
      if (n == 0) {
        err = errors::PathError("write", name_, EIO);
        break;
      }
      off += static_cast<size_t>(n);
    }
  }
  Release();
  return err;
}

Error* HostFile::Sync() {
  if (!Acquire()) return errors::PathErrorText("sync", name_, kClosedReason);
  int r;
  do r = ::fsync(fd_);
  while (r < 0 && errno == EINTR);
  Error* err = r < 0 ? errors::PathError("sync", name_, errno) : nullptr;
  Release();
  return err;
}

Error* HostFile::Close() {
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return errors::PathErrorText("close", name_, kClosedReason);
  closed_ = true;
  if (users_ > 0) return nullptr;  // the last use in progress releases it
  released_ = true;
  // On this platform the descriptor is gone even when close is interrupted.
  if (releaseDescriptor(fd_) != 0 && errno != EINTR) return errors::PathError("close", name_, errno);
  return nullptr;
}

const vm::HostType* HostFile::hostType() {
  static const vm::HostType t{.fullName = "os.File", .bareName = "File", .kind = vm::HostKind::Struct,
                              .size = sizeof(HostFile)};
  return &t;
}

const vm::HostType* HostFile::hostPtrType() {
  static const vm::HostType t{.fullName = "*os.File", .bareName = "", .kind = vm::HostKind::Pointer,
                              .size = sizeof(void*), .elem = hostType()};
  return &t;
}

// ---- BufReader ----

BufReader::BufReader(ByteStream* src, size_t size)
    : ByteStream(kSource), src_(src), buf_(static_cast<char*>(vm::gcAllocAtomic(size))), size_(size) {}

bool BufReader::ReadString(char delim, std::string& out, Error** err) {
  std::lock_guard<std::mutex> g(mu_);
  for (;;) {
    const void* hit = std::memchr(buf_ + r_, delim, w_ - r_);
    if (hit) {
      size_t k = static_cast<size_t>(static_cast<const char*>(hit) - (buf_ + r_)) + 1;
      out.append(buf_ + r_, k);
      r_ += k;
      return true;
    }
    out.append(buf_ + r_, w_ - r_);
    r_ = w_ = 0;
    if (!fill(err)) return false;
  }
}

ssize_t BufReader::ReadSome(char* buf, size_t n, Error*& err) {
  if (n == 0) return 0;
  std::lock_guard<std::mutex> g(mu_);
  if (r_ == w_) {
    r_ = w_ = 0;
    if (n >= size_) return src_->ReadSome(buf, n, err);
    Error* e = nullptr;
    if (!fill(&e)) {
      err = e;
      return e ? -1 : 0;
    }
  }
  size_t k = std::min(n, w_ - r_);
  std::memcpy(buf, buf_ + r_, k);
  r_ += k;
  return static_cast<ssize_t>(k);
}

void BufReader::TakeBuffered(std::string& out) {
  std::lock_guard<std::mutex> g(mu_);
  out.append(buf_ + r_, w_ - r_);
  r_ = w_ = 0;
}

bool BufReader::fill(Error** err) {
  Error* e = nullptr;
  ssize_t n = src_->ReadSome(buf_ + w_, size_ - w_, e);
  if (n <= 0) {
    if (err) *err = n < 0 ? e : nullptr;
    return false;
  }
  w_ += static_cast<size_t>(n);
  return true;
}

const vm::HostType* BufReader::hostType() {
  static const vm::HostType t{.fullName = "bufio.Reader", .bareName = "Reader", .kind = vm::HostKind::Struct,
                              .size = sizeof(BufReader)};
  return &t;
}

const vm::HostType* BufReader::hostPtrType() {
  static const vm::HostType t{.fullName = "*bufio.Reader", .bareName = "", .kind = vm::HostKind::Pointer,
                              .size = sizeof(void*), .elem = hostType()};
  return &t;
}

// ---- IOHandle ----

BufReader* IOHandle::Reader() {
  BufReader* r = reader.load(std::memory_order_acquire);
  if (r) return r;
  auto* made = vm::gcNew<BufReader>(File);
  // Should two threads race to make it, the first one's reader is kept.
  if (reader.compare_exchange_strong(r, made, std::memory_order_acq_rel)) return made;
  return r;
}

Error* IOHandle::Close() {
  if (!File) return errors::New("invalid argument");
  return File->Close();
}

std::string_view IOHandle::String() const {
  std::string s = "#<IOHandle ";
  if (File) s += File->Name();
  s += '>';
  return {vm::gcStrdup(s), s.size()};
}

namespace {

const vm::HostField kHandleFields[] = {
    {"File", HostFile::hostPtrType(), offsetof(IOHandle, File)},
    {"reader", BufReader::hostPtrType(), offsetof(IOHandle, reader), false},
};

std::span<const vm::HostMethod> handleMethods() {
  static const vm::HostMethod ms[] = {
      vm::hostMethod<&IOHandle::Close>("Close"),
      vm::hostMethod<&IOHandle::Reader>("Reader"),
      vm::hostMethod<&IOHandle::String>("String"),
  };
  return ms;
}

void formatHandle(std::string& out, const void* storage) {
  out += (*static_cast<IOHandle* const*>(storage))->String();
}

}  // namespace

const vm::HostType* IOHandle::hostType() {
  static const vm::HostType t{.fullName = "rt.IOHandle", .bareName = "IOHandle", .kind = vm::HostKind::Struct,
                              .size = sizeof(IOHandle), .fields = kHandleFields};
  return &t;
}

const vm::HostType* IOHandle::hostPtrType() {
  static const vm::HostType t{.fullName = "*rt.IOHandle", .bareName = "", .kind = vm::HostKind::Pointer,
                              .size = sizeof(void*), .elem = hostType(), .methods = handleMethods,
                              .format = formatHandle};
  return &t;
}

IOHandle* NewIOHandle(HostFile* f) {
  auto* h = vm::gcNew<IOHandle>();
  h->File = f;
  return h;
}

Value boxIOHandle(IOHandle* h) { return Value(vm::NewBoxed(vm::HostValue::ofPtr(h, IOHandle::hostPtrType()))); }

Error* getIOHandle(Value v, IOHandle*& out) {
  if (v.is<vm::Boxed>()) {
    const vm::HostValue& h = v.as<vm::Boxed>()->HostVal();
    if (h.k == vm::HostValue::K::Ptr && h.ptr) {
      if (h.type == IOHandle::hostPtrType()) {
        out = static_cast<IOHandle*>(h.ptr);
        return nullptr;
      }
      if (h.type == HostFile::hostPtrType()) {
        out = NewIOHandle(static_cast<HostFile*>(h.ptr));
        return nullptr;
      }
    }
    const vm::HostType* t = vm::hostTypeOfValue(h);
    return vm::Errorf("expected IOHandle, got %s", std::string_view(t ? t->fullName : "<nil>"));
  }
  return vm::Errorf("expected IOHandle, got %s", typeName(v));
}

// ---- The builtins ----

namespace {

// A path as the system takes it; a NUL byte inside cannot be passed on and
// fails as the system's own "invalid argument" would.
bool systemPath(std::string_view path, std::string& out) {
  if (path.find('\0') != std::string_view::npos) return false;
  out.assign(path);
  return true;
}

}  // namespace

Result openFile(Args args) {
  if (args.empty() || args.size() > 2) return Result(errors::New("open expects 1-2 args"));
  if (!isString(args[0])) return Result(errors::New("open expected String path"));
  std::string_view path = stringView(args[0]);
  int flags = O_RDONLY;
  if (args.size() == 2) {
    if (!args[1].is<vm::Keyword>()) return Result(errors::New("open expected Keyword mode"));
    std::string_view mode = args[1].as<vm::Keyword>()->view();
    if (mode == "read") flags = O_RDONLY;
    else if (mode == "write") flags = O_WRONLY | O_CREAT | O_TRUNC;
    else if (mode == "append") flags = O_WRONLY | O_CREAT | O_APPEND;
    else if (mode == "rw") flags = O_RDWR | O_CREAT;
    else return Result(vm::Errorf("open: unknown mode %s", args[1]));
  }
  std::string p;
  if (!systemPath(path, p)) return Result(errors::PathError("open", path, EINVAL));
  int fd;
  do fd = ::open(p.c_str(), flags | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Result(errors::PathError("open", path, errno));
  return boxIOHandle(NewIOHandle(vm::gcNew<HostFile>(fd, path, true)));
}

Result closeBang(Args args) {
  if (args.size() != 1) return Result(errors::New("close! expects 1 arg"));
  if (args[0].is<vm::Chan>()) {
    try {
      args[0].as<vm::Chan>()->Close();
    } catch (const vm::thrownPanic& p) {
      return Result(p.err);
    }
    return vm::NIL;
  }
  IOHandle* h;
  if (Error* e = getIOHandle(args[0], h)) return Result(e);
  if (Error* e = h->Close()) return Result(e);
  return vm::NIL;
}

Result readLine(Args args) {
  if (args.size() != 1) return Result(errors::New("read-line expects 1 arg"));
  IOHandle* h;
  if (Error* e = getIOHandle(args[0], h)) return Result(e);
  std::string line;
  // Read failures end the input like its end does.
  if (h->Reader()->ReadString('\n', line)) line.pop_back();
  else if (line.empty()) return vm::NIL;
  return Value(vm::NewString(line));
}

Result writeBang(Args args) {
  if (args.size() != 2) return Result(errors::New("write! expects 2 args"));
  IOHandle* h;
  if (Error* e = getIOHandle(args[0], h)) return Result(e);
  Error* err = isString(args[1]) ? h->File->Write(stringView(args[1])) : h->File->Write(args[1].String());
  if (err) return Result(err);
  return vm::NIL;
}

Result flushBang(Args args) {
  if (args.size() != 1) return Result(errors::New("flush! expects 1 arg"));
  IOHandle* h;
  if (Error* e = getIOHandle(args[0], h)) return Result(e);
  if (Error* e = h->File->Sync()) return Result(e);
  return vm::NIL;
}

// One read straight from the descriptor, past whatever the handle's reader
// has buffered. The buffer is plain memory, not collector memory: a large
// count costs only the pages the read fills, and nothing of it outlives
// the call.
Result readBytes(Args args) {
  if (args.size() != 2) return Result(errors::New("read-bytes expects 2 args"));
  IOHandle* h;
  if (Error* e = getIOHandle(args[0], h)) return Result(e);
  if (!args[1].isInt()) return Result(errors::New("read-bytes expected Int count"));
  int64_t count = args[1].asInt();
  if (count < 0) return Result(vm::Errorf("read-bytes: negative count %d", count));
  if (count > kMaxReadCount) return Result(vm::Errorf("read-bytes: count %d too large", count));
  if (count == 0) return vm::NIL;
  std::unique_ptr<char, decltype(&std::free)> buf(static_cast<char*>(std::malloc(static_cast<size_t>(count))),
                                                  &std::free);
  if (!buf) return Result(vm::Errorf("read-bytes: count %d too large", count));
  int err;
  ssize_t n = h->File->Read(buf.get(), static_cast<size_t>(count), err);
  if (n <= 0) return vm::NIL;
  return Value(vm::NewString(std::string_view(buf.get(), static_cast<size_t>(n))));
}

Result fileExists(Args args) {
  if (args.size() != 1) return Result(errors::New("file-exists? expects 1 arg"));
  if (!isString(args[0])) return Result(errors::New("file-exists? expected String path"));
  std::string_view path = stringView(args[0]);
  std::string p;
  if (!systemPath(path, p)) return Result(errors::PathError("stat", path, EINVAL));
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) return vm::TRUE_VALUE;
  if (errno == ENOENT) return vm::FALSE_VALUE;
  return Result(errors::PathError("stat", path, errno));
}

// Removes a file, or an empty directory. When both removals fail, the
// directory removal's error tells which one was the real failure: it says
// "not a directory" only when the path is no directory, and then the file
// removal's error is the one that counts.
Result deleteFile(Args args) {
  if (args.size() != 1) return Result(errors::New("delete-file expects 1 arg"));
  if (!isString(args[0])) return Result(errors::New("delete-file expected String path"));
  std::string_view path = stringView(args[0]);
  std::string p;
  if (!systemPath(path, p)) return Result(errors::PathError("remove", path, EINVAL));
  if (::unlink(p.c_str()) == 0) return vm::NIL;
  int unlinkErr = errno;
  if (::rmdir(p.c_str()) == 0) return vm::NIL;
  int rmdirErr = errno;
  return Result(errors::PathError("remove", path, rmdirErr != ENOTDIR ? rmdirErr : unlinkErr));
}

namespace {

// Makes the directory and its missing parents; an existing directory is
// success, an existing non-directory "not a directory" on that path.
Error* makeDirs(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? nullptr : errors::PathError("mkdir", path, ENOTDIR);
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') end--;
  size_t slash = end;
  while (slash > 0 && path[slash - 1] != '/') slash--;
  size_t parentEnd = slash;
  while (parentEnd > 0 && path[parentEnd - 1] == '/') parentEnd--;
  if (parentEnd > 0)
    if (Error* e = makeDirs(path.substr(0, parentEnd))) return e;
  if (::mkdir(path.c_str(), 0755) == 0) return nullptr;
  int err = errno;
  // Made meanwhile by someone else, or a trailing "/." that mkdir refuses.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
  return errors::PathError("mkdir", path, err);
}

}  // namespace

Result mkdirs(Args args) {
  if (args.size() != 1) return Result(errors::New("mkdir expects 1 arg"));
  if (!isString(args[0])) return Result(errors::New("mkdir expected String path"));
  std::string_view path = stringView(args[0]);
  std::string p;
  if (!systemPath(path, p)) return Result(errors::PathError("mkdir", path, EINVAL));
  if (Error* e = makeDirs(p)) return Result(e);
  return vm::NIL;
}

namespace {

Value standardStream(int fd, const char* name) {
  return boxIOHandle(NewIOHandle(vm::gcNew<HostFile>(fd, name, false)));
}

}  // namespace

// The standard streams are written straight to the descriptors: *out*
// bypasses the captures of the printing builtins' standard output, except
// one that takes its writes (writeStreamCapture).
Value standardIn(vm::Namespace*) { return standardStream(0, "/dev/stdin"); }
Value standardOut(vm::Namespace*) { return standardStream(1, "/dev/stdout"); }
Value standardErr(vm::Namespace*) { return standardStream(2, "/dev/stderr"); }

}  // namespace qk::rt
