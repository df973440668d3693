// The "unix" namespace: Unix-domain sockets of the sequenced-packet kind
// (connection-oriented, reliable, message boundaries kept) bound to paths,
// with open descriptors passed along with the messages. Listeners and
// connections are boxed host objects; descriptors arrive as IOHandles named
// "scm-N".
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/syserror.h"
#include "rt/builtin_util.h"
#include "rt/core/file_handles.h"
#include "rt/sys_text.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"
#include "vm/host/boxed.h"

namespace qk::rt {

namespace {

using vm::NIL;

// A socket's descriptor, shared by the tasks that use it. Each call holds a
// use of it while it runs; closing shuts the socket down first, which wakes
// a call blocked in accept or recv, and releases the descriptor once no use
// remains, so that its number is never reused under a running call. (Plain
// data: collector objects run no destructor.)
class SharedSocket {
 public:
  explicit SharedSocket(int fd) : fd_(fd) {}

  // The descriptor for one call, or -1 once closed; each descriptor given
  // is handed back with release.
  int acquire() {
    uint64_t s = state_.load();
    do
      if (s & kClosed) return -1;
    while (!state_.compare_exchange_weak(s, s + 1));
    return fd_;
  }
  void release() {
    if (state_.fetch_sub(1) - 1 == kClosed) releaseOnce();
  }
  // Shuts the socket down and closes it (the descriptor goes with the last
  // use); false when it was closed already.
  bool close() {
    uint64_t s = state_.fetch_or(kClosed);
    if (s & kClosed) return false;
    ::shutdown(fd_, SHUT_RDWR);
    if ((s & kUses) == 0) releaseOnce();
    return true;
  }
  bool closed() const { return state_.load() & kClosed; }

 private:
  static constexpr uint64_t kClosed = 1ull << 62, kReleased = 1ull << 63, kUses = kClosed - 1;
  void releaseOnce() {
    uint64_t want = kClosed;
    if (state_.compare_exchange_strong(want, kClosed | kReleased)) ::close(fd_);
  }
  const int fd_;
  std::atomic<uint64_t> state_{0};  // the uses, kClosed, kReleased
};

// One use of a shared socket for the length of a call.
class SocketUse {
 public:
  explicit SocketUse(SharedSocket& s) : s_(s), fd_(s.acquire()) {}
  ~SocketUse() {
    if (fd_ >= 0) s_.release();
  }
  SocketUse(const SocketUse&) = delete;
  SocketUse& operator=(const SocketUse&) = delete;
  int fd() const { return fd_; }

 private:
  SharedSocket& s_;
  int fd_;
};

struct UnixListener {
  UnixListener(int fd, const char* p) : sock(fd), path(p) {}
  SharedSocket sock;
  const char* path;  // collector text

  static const vm::HostType* hostType() {
    static const vm::HostType t{.fullName = "net.UnixListener", .bareName = "UnixListener",
                                .kind = vm::HostKind::Struct, .size = sizeof(UnixListener)};
    return &t;
  }
  static const vm::HostType* hostPtrType() {
    static const vm::HostType t{.fullName = "*net.UnixListener", .bareName = "UnixListener",
                                .kind = vm::HostKind::Pointer, .size = sizeof(void*), .elem = hostType()};
    return &t;
  }
};

struct UnixConn {
  UnixConn(int fd, const char* p) : sock(fd), path(p) {}
  SharedSocket sock;
  const char* path;  // the address it was made for (collector text)

  static const vm::HostType* hostType() {
    static const vm::HostType t{.fullName = "net.UnixConn", .bareName = "UnixConn", .kind = vm::HostKind::Struct,
                                .size = sizeof(UnixConn)};
    return &t;
  }
  static const vm::HostType* hostPtrType() {
    static const vm::HostType t{.fullName = "*net.UnixConn", .bareName = "UnixConn", .kind = vm::HostKind::Pointer,
                                .size = sizeof(void*), .elem = hostType()};
    return &t;
  }
};

// The host type's name of a boxed value, or the type object's name.
std::string_view typeNameOf(Value v) {
  if (v.is<vm::Boxed>()) {
    const vm::HostType* t = vm::hostTypeOfValue(v.as<vm::Boxed>()->HostVal());
    return t ? t->fullName : "<nil>";
  }
  return typeName(v);
}

template <class T>
T* boxedAs(Value v) {
  if (!v.is<vm::Boxed>()) return nullptr;
  const vm::HostValue& h = v.as<vm::Boxed>()->HostVal();
  return h.k == vm::HostValue::K::Ptr && h.type == T::hostPtrType() ? static_cast<T*>(h.ptr) : nullptr;
}

Error* unboxConn(Value v, UnixConn*& out) {
  if ((out = boxedAs<UnixConn>(v))) return nullptr;
  return vm::Errorf("expected unix conn, got %s", typeNameOf(v));
}

Error* unboxListener(Value v, UnixListener*& out) {
  if ((out = boxedAs<UnixListener>(v))) return nullptr;
  return vm::Errorf("expected unix listener, got %s", typeNameOf(v));
}

// A descriptor number from an Int, an IOHandle or a boxed host file (-1 once
// the file is closed).
Error* extractFd(Value v, int& fd) {
  if (v.isInt()) {
    fd = static_cast<int>(v.asInt());
    return nullptr;
  }
  if (v.is<vm::Boxed>()) {
    const vm::HostValue& h = v.as<vm::Boxed>()->HostVal();
    if (h.k == vm::HostValue::K::Ptr && h.ptr) {
      HostFile* f = nullptr;
      if (h.type == IOHandle::hostPtrType()) f = static_cast<IOHandle*>(h.ptr)->File;
      else if (h.type == HostFile::hostPtrType()) f = static_cast<HostFile*>(h.ptr);
      if (h.type == IOHandle::hostPtrType() || h.type == HostFile::hostPtrType()) {
        fd = -1;
        if (f && f->Acquire()) {
          fd = f->Fd();
          f->Release();
        }
        return nullptr;
      }
    }
  }
  return vm::Errorf("unsupported fd value %s", typeNameOf(v));
}

// A socket address for a path; false when the path does not fit or holds a
// NUL byte (which would name another socket, or one outside the file system).
bool socketAddress(const std::string& path, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path || !isSysText(path)) return false;
  std::memcpy(a.sun_path, path.data(), path.size());
  return true;
}

// The network error of an operation: "<op> unixpacket <path>: <call>: <reason>".
Error* opError(std::string_view op, std::string_view path, std::string_view call, int e) {
  return vm::Errorf("%s unixpacket %s: %s: %s", op, path, call, errors::SysErrorText(e));
}

// An operation on a socket that was closed before or while it ran.
Error* closedError(std::string_view op, std::string_view path) {
  return vm::Errorf("%s unixpacket %s: use of closed network connection", op, path);
}

Value boxed(void* p, const vm::HostType* t) { return Value(vm::NewBoxed(vm::HostValue::ofPtr(p, t))); }

Result listen(Args args) {
  if (args.size() != 1) return Result(errors::New("unix/listen expects 1 arg (path)"));
  if (!isString(args[0])) return Result(errors::New("unix/listen expected String path"));
  std::string path(stringView(args[0]));
  sockaddr_un addr;
  if (!socketAddress(path, addr)) return Result(vm::Errorf("unix/listen: %v", opError("listen", path, "bind", EINVAL)));
  // A stale socket file of an earlier listener is removed; any other file
  // at the path is left alone, and binding then fails.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return Result(vm::Errorf("unix/listen: %v", opError("listen", path, "socket", errno)));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    ::close(fd);
    return Result(vm::Errorf("unix/listen: %v", opError("listen", path, "bind", e)));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return Result(vm::Errorf("unix/listen: %v", opError("listen", path, "listen", e)));
  }
  auto* l = vm::gcNew<UnixListener>(fd, vm::gcStrdup(path));
  return boxed(l, UnixListener::hostPtrType());
}

Result accept(Args args) {
  if (args.size() != 1) return Result(errors::New("unix/accept expects 1 arg (listener)"));
  UnixListener* l;
  if (Error* e = unboxListener(args[0], l)) return Result(vm::Errorf("unix/accept: %v", e));
  SocketUse use(l->sock);
  if (use.fd() < 0) return Result(vm::Errorf("unix/accept: %v", closedError("accept", l->path)));
  int fd;
  do fd = ::accept4(use.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int e = errno;
    if (l->sock.closed()) return Result(vm::Errorf("unix/accept: %v", closedError("accept", l->path)));
    return Result(vm::Errorf("unix/accept: %v", opError("accept", l->path, "accept", e)));
  }
  return boxed(vm::gcNew<UnixConn>(fd, l->path), UnixConn::hostPtrType());
}

Result connect(Args args) {
  if (args.size() != 1) return Result(errors::New("unix/connect expects 1 arg (path)"));
  if (!isString(args[0])) return Result(errors::New("unix/connect expected String path"));
  std::string path(stringView(args[0]));
  sockaddr_un addr;
  if (!socketAddress(path, addr)) return Result(vm::Errorf("unix/connect: %v", opError("dial", path, "connect", EINVAL)));
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return Result(vm::Errorf("unix/connect: %v", opError("dial", path, "socket", errno)));
  int rc;
  do rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int e = errno;
    ::close(fd);
    return Result(vm::Errorf("unix/connect: %v", opError("dial", path, "connect", e)));
  }
  return boxed(vm::gcNew<UnixConn>(fd, vm::gcStrdup(path)), UnixConn::hostPtrType());
}

Result send(Args args) {
  if (args.size() != 2 && args.size() != 3) return Result(errors::New("unix/send expects 2-3 args (conn data [fds])"));
  UnixConn* c;
  if (Error* e = unboxConn(args[0], c)) return Result(vm::Errorf("unix/send: %v", e));
  if (!isString(args[1])) return Result(errors::New("unix/send expected String data"));
  std::vector<int> fds;
  if (args.size() == 3 && !args[2].isNil()) {
    Value v = args[2];
    if (!(v.has(vm::CAP_SEQUABLE) || v.has(vm::CAP_SEQ))) return Result(errors::New("unix/send expected Sequable fds"));
    for (vm::Object* s = v.asObject()->Seq(); s && s != vm::EmptyList; s = s->Next()) {
      int fd;
      if (Error* e = extractFd(s->First(), fd)) return Result(vm::Errorf("unix/send: %v", e));
      fds.push_back(fd);
    }
  }
  std::string_view data = stringView(args[1]);
  // A message carrying descriptors needs at least one byte of data.
  char zero = 0;
  struct iovec iov{const_cast<char*>(data.empty() && !fds.empty() ? &zero : data.data()),
                   data.empty() && !fds.empty() ? 1 : data.size()};
  struct msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  std::vector<char> control;
  if (!fds.empty()) {
    control.assign(CMSG_SPACE(sizeof(int) * fds.size()), 0);
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    struct cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
  }
  SocketUse use(c->sock);
  if (use.fd() < 0) return Result(vm::Errorf("unix/send: %v", closedError("write", c->path)));
  ssize_t n;
  do n = ::sendmsg(use.fd(), &msg, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    int e = errno;
    if (c->sock.closed()) return Result(vm::Errorf("unix/send: %v", closedError("write", c->path)));
    return Result(vm::Errorf("unix/send: %v", opError("write", c->path, "sendmsg", e)));
  }
  return NIL;
}

Value receivedHandle(int fd) {
  std::string name = "scm-" + std::to_string(fd);
  return boxIOHandle(NewIOHandle(vm::gcNew<HostFile>(fd, name, true)));
}

Result recv(Args args) {
  if (args.size() != 3) return Result(errors::New("unix/recv expects 3 args (conn max-bytes max-fds)"));
  UnixConn* c;
  if (Error* e = unboxConn(args[0], c)) return Result(vm::Errorf("unix/recv: %v", e));
  if (!args[1].isInt()) return Result(errors::New("unix/recv expected Int max-bytes"));
  if (!args[2].isInt()) return Result(errors::New("unix/recv expected Int max-fds"));
  int64_t maxBytes = args[1].asInt(), maxFds = args[2].asInt();
  if (maxBytes <= 0) return Result(vm::Errorf("unix/recv: max-bytes must be positive, got %d", maxBytes));
  if (maxBytes > (64 << 20)) return Result(vm::Errorf("unix/recv: max-bytes too large: %d", maxBytes));
  if (maxFds > 253) maxFds = 253;  // the kernel's limit per message
  std::string data(static_cast<size_t>(maxBytes), '\0');
  std::vector<char> control(maxFds > 0 ? CMSG_SPACE(sizeof(int) * static_cast<size_t>(maxFds)) : 0);
  struct iovec iov{data.data(), data.size()};
  struct msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.empty() ? nullptr : control.data();
  msg.msg_controllen = control.size();
  SocketUse use(c->sock);
  if (use.fd() < 0) return Result(vm::Errorf("unix/recv: %v", closedError("read", c->path)));
  ssize_t n;
  do n = ::recvmsg(use.fd(), &msg, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  int recvErr = errno;
  std::vector<int> fds;
  bool malformed = false, foreign = false;
  for (struct cmsghdr* cm = msg.msg_controllen ? CMSG_FIRSTHDR(&msg) : nullptr; cm; cm = CMSG_NXTHDR(&msg, cm)) {
    if (cm->cmsg_len < CMSG_LEN(0)) {
      malformed = true;
      break;
    }
    if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) {
      foreign = true;
      continue;
    }
    size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(cm) + i * sizeof(int), sizeof fd);
      fds.push_back(fd);
    }
  }
  auto closeAll = [&] {
    for (int fd : fds) ::close(fd);
  };
  // A close on another task shuts the socket down, which ends the wait.
  if (n <= 0 && c->sock.closed()) {
    closeAll();
    return Result(vm::Errorf("unix/recv: %v", closedError("read", c->path)));
  }
  if (n < 0) return Result(vm::Errorf("unix/recv: %v", opError("read", c->path, "recvmsg", recvErr)));
  if (n == 0) {
    closeAll();
    return Result(errors::New("unix/recv: EOF"));
  }
  // What did not fit is not handed back as if it were the whole message.
  if (msg.msg_flags & MSG_TRUNC) {
    closeAll();
    return Result(vm::Errorf("unix/recv: message truncated: longer than max-bytes %d", maxBytes));
  }
  // The control area has room for whole words beyond max-fds (it is
  // rounded up), so the count is compared too.
  if ((msg.msg_flags & MSG_CTRUNC) || static_cast<int64_t>(fds.size()) > std::max<int64_t>(maxFds, 0)) {
    closeAll();
    return Result(vm::Errorf("unix/recv: descriptors truncated: more than max-fds %d", maxFds));
  }
  if (malformed) {
    closeAll();
    return Result(vm::Errorf("unix/recv parse: %s", errors::SysErrorText(EINVAL)));
  }
  if (foreign) {
    closeAll();
    return Result(vm::Errorf("unix/recv parse rights: %s", errors::SysErrorText(EINVAL)));
  }
  vm::GcVector<Value> handles;
  for (int fd : fds) handles.push_back(receivedHandle(fd));
  Value m = Value(vm::EmptyPersistentMap);
  m = m.asObject()->Assoc(vm::InternKeyword("data"), vm::NewString(std::string_view(data.data(), static_cast<size_t>(n))));
  m = m.asObject()->Assoc(vm::InternKeyword("fds"), Value(vm::NewPersistentVector(Args(handles.data(), handles.size()))));
  return m;
}

Result close(Args args) {
  if (args.size() != 1) return Result(errors::New("unix/close expects 1 arg"));
  Value v = args[0];
  if (!v.is<vm::Boxed>()) return Result(errors::New("unix/close expected listener or conn"));
  if (UnixListener* l = boxedAs<UnixListener>(v)) {
    if (l->sock.close()) ::unlink(l->path);
    return NIL;
  }
  if (UnixConn* c = boxedAs<UnixConn>(v)) {
    c->sock.close();
    return NIL;
  }
  const vm::HostValue& h = v.as<vm::Boxed>()->HostVal();
  if (h.k == vm::HostValue::K::Ptr && h.type == IOHandle::hostPtrType() && h.ptr) {
    Error* ignored = static_cast<IOHandle*>(h.ptr)->Close();
    (void)ignored;
    return NIL;
  }
  return Result(vm::Errorf("unix/close: unsupported type %s", typeNameOf(v)));
}

Result fd(Args args) {
  if (args.size() != 1) return Result(errors::New("unix/fd expects 1 arg"));
  int n;
  if (Error* e = extractFd(args[0], n)) return Result(vm::Errorf("unix/fd: %v", e));
  return vm::MakeInt(n);
}

}  // namespace

void installUnixNS() {
  vm::Namespace* ns = vm::NewNamespace("unix");
  ns->Refer(vm::CoreNS, "", true);
  ns->Def("listen", vm::Wrap(listen));
  ns->Def("accept", vm::Wrap(accept));
  ns->Def("connect", vm::Wrap(connect));
  ns->Def("send", vm::Wrap(send));
  ns->Def("recv", vm::Wrap(recv));
  ns->Def("close", vm::Wrap(close));
  ns->Def("fd", vm::Wrap(fd));
  vm::RegisterNS(ns);
}

}  // namespace qk::rt
