// The "syscall" namespace: single Linux system calls with argument checks,
// enough to build a container or a sandbox from a script (namespaces,
// mounts, root switches, identity, device nodes, exec, waiting, signals,
// pipes), a few whole-file operations, process spawning with clone flags,
// and the sandboxing calls (a fixed seccomp filter, AppArmor stacking,
// capability sets, prctl). Every builtin checks its count, then each
// argument in order, and only then makes its call.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <string>
#include <vector>

#include "base/syserror.h"
#include "base/thread.h"
#include "rt/builtin_util.h"
#include "rt/child_process.h"
#include "rt/core/file_handles.h"
#include "rt/host_env.h"
#include "rt/host_records.h"
#include "rt/ns/syscall_constants.h"
#include "rt/sys_text.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"
#include "vm/ref/chan.h"

namespace qk::rt {

namespace {

using vm::NIL;

std::string_view gcText(std::string_view s) { return {vm::gcStrdup(s), s.size()}; }

// ---- argument checks ----

// One expected argument: 'S' a String, 'I' an Int, 'Q' a Sequable, '*' any.
struct ArgCheck {
  char kind;
  const char* message;
};

bool isSequable(Value v) { return v.isNil() || v.has(vm::CAP_SEQUABLE) || v.has(vm::CAP_SEQ); }

Error* checkArgs(Args args, size_t want, const char* countMsg, std::initializer_list<ArgCheck> checks) {
  if (args.size() != want) return errors::New(countMsg);
  size_t i = 0;
  for (const ArgCheck& c : checks) {
    Value v = args[i++];
    bool ok = c.kind == 'S' ? isString(v) : c.kind == 'I' ? v.isInt() : c.kind == 'Q' ? isSequable(v) : true;
    if (!ok) return errors::New(c.message);
  }
  return nullptr;
}

#define QK_CHECK_ARGS(...)                                   \
  if (Error* checkErr = checkArgs(args, __VA_ARGS__)) [[unlikely]] \
    return Result(checkErr)

std::string str(Value v) { return std::string(stringView(v)); }

// Whether every String argument can go to the system (sys_text.h): a direct
// system call given one holding a NUL byte fails with "invalid argument".
bool sysTexts(Args args) {
  for (Value v : args)
    if (isString(v) && !isSysText(stringView(v))) return false;
  return true;
}

// "<prefix>: <the system's description>".
Result sysFail(std::string_view prefix, int e) { return Result(errors::SyscallError(prefix, e)); }
// "<prefix>: <error text>".
Result wrapFail(std::string_view prefix, Error* e) { return Result(vm::Errorf("%s: %v", prefix, e)); }

// The strings of a sequence: a String's text, any other value's printed form.
std::vector<std::string> seqToStrings(Value v) {
  std::vector<std::string> out;
  vm::Object* s = v.isNil() ? nullptr : v.asObject()->Seq();
  while (s && s != vm::EmptyList && !Value(s).isNil()) {
    Value x = s->First();
    out.push_back(isString(x) ? str(x) : x.String());
    s = s->Next();
  }
  return out;
}

// ---- namespaces, mounts, roots ----

int otherThreadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (struct dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') n++;
    ::closedir(d);
  }
  return n - 1;
}

// Flags that cannot make a copy of this process: shared memory, signal
// handlers or thread group (the child would run on the caller's very stack),
// a parent held until the child execs, and those that need a thread area or
// addresses to write ids to, which this call never passes.
constexpr uint64_t kCloneRefused = CLONE_VM | CLONE_SIGHAND | CLONE_THREAD | CLONE_VFORK | CLONE_SETTLS |
                                   CLONE_PARENT_SETTID | CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID | CLONE_PIDFD;

Result sysClone(Args args) {
  QK_CHECK_ARGS(1, "syscall/clone expects 1 arg (flags)", {{'I', "syscall/clone expected Int flags"}});
  if (static_cast<uint64_t>(args[0].asInt()) & kCloneRefused) return sysFail("clone", EINVAL);
  // A child that keeps only the calling thread inherits the locks other
  // threads held at that moment, held forever: it would deadlock.
  if (otherThreadCount() > 0) return Result(errors::New("clone: other threads are running"));
  long pid = syscall(SYS_clone, static_cast<unsigned long>(args[0].asInt()) | SIGCHLD, nullptr, nullptr, nullptr,
                     nullptr);
  if (pid < 0) return sysFail("clone", errno);
  return vm::MakeInt(pid);
}

Result sysUnshare(Args args) {
  QK_CHECK_ARGS(1, "syscall/unshare expects 1 arg (flags)", {{'I', "syscall/unshare expected Int flags"}});
  if (::unshare(static_cast<int>(args[0].asInt())) != 0) return sysFail("unshare", errno);
  return NIL;
}

Result sysMount(Args args) {
  QK_CHECK_ARGS(5, "syscall/mount expects 5 args (source target fstype flags data)",
                {{'S', "syscall/mount expected String source"},
                 {'S', "syscall/mount expected String target"},
                 {'S', "syscall/mount expected String fstype"},
                 {'I', "syscall/mount expected Int flags"},
                 {'S', "syscall/mount expected String data"}});
  if (!sysTexts(args)) return sysFail("mount", EINVAL);
  std::string src = str(args[0]), target = str(args[1]), fstype = str(args[2]), data = str(args[4]);
  if (::mount(src.c_str(), target.c_str(), fstype.c_str(), static_cast<unsigned long>(args[3].asInt()),
              data.c_str()) != 0)
    return sysFail("mount", errno);
  return NIL;
}

Result sysUmount(Args args) {
  QK_CHECK_ARGS(2, "syscall/umount expects 2 args (target flags)",
                {{'S', "syscall/umount expected String target"}, {'I', "syscall/umount expected Int flags"}});
  if (!sysTexts(args)) return sysFail("umount", EINVAL);
  if (::umount2(str(args[0]).c_str(), static_cast<int>(args[1].asInt())) != 0) return sysFail("umount", errno);
  return NIL;
}

Result sysPivotRoot(Args args) {
  QK_CHECK_ARGS(2, "syscall/pivot-root expects 2 args (new-root put-old)",
                {{'S', "syscall/pivot-root expected String new-root"},
                 {'S', "syscall/pivot-root expected String put-old"}});
  if (!sysTexts(args)) return sysFail("pivot-root", EINVAL);
  if (syscall(SYS_pivot_root, str(args[0]).c_str(), str(args[1]).c_str()) != 0) return sysFail("pivot-root", errno);
  return NIL;
}

Result sysChroot(Args args) {
  QK_CHECK_ARGS(1, "syscall/chroot expects 1 arg (path)", {{'S', "syscall/chroot expected String path"}});
  if (!sysTexts(args)) return sysFail("chroot", EINVAL);
  if (::chroot(str(args[0]).c_str()) != 0) return sysFail("chroot", errno);
  return NIL;
}

Result sysChdir(Args args) {
  QK_CHECK_ARGS(1, "syscall/chdir expects 1 arg (path)", {{'S', "syscall/chdir expected String path"}});
  if (!sysTexts(args)) return sysFail("chdir", EINVAL);
  if (::chdir(str(args[0]).c_str()) != 0) return sysFail("chdir", errno);
  return NIL;
}

Result sysSethostname(Args args) {
  QK_CHECK_ARGS(1, "syscall/sethostname expects 1 arg", {{'S', "syscall/sethostname expected String"}});
  if (!sysTexts(args)) return sysFail("sethostname", EINVAL);
  std::string_view name = stringView(args[0]);
  if (::sethostname(name.data(), name.size()) != 0) return sysFail("sethostname", errno);
  return NIL;
}

// ---- files and directories ----

Result sysMkdir(Args args) {
  QK_CHECK_ARGS(2, "syscall/mkdir expects 2 args (path mode)",
                {{'S', "syscall/mkdir expected String path"}, {'I', "syscall/mkdir expected Int mode"}});
  if (!sysTexts(args)) return sysFail("mkdir", EINVAL);
  if (::mkdirat(AT_FDCWD, str(args[0]).c_str(), static_cast<mode_t>(args[1].asInt())) != 0)
    return sysFail("mkdir", errno);
  return NIL;
}

// The Linux encoding of a device number.
uint64_t deviceNumber(uint64_t major, uint64_t minor) {
  return (minor & 0xff) | ((major & 0xfff) << 8) | ((minor & ~0xffull) << 12) | ((major & ~0xfffull) << 32);
}

Result sysMknod(Args args) {
  QK_CHECK_ARGS(4, "syscall/mknod expects 4 args (path mode major minor)",
                {{'S', "syscall/mknod expected String path"},
                 {'I', "syscall/mknod expected Int mode"},
                 {'I', "syscall/mknod expected Int major"},
                 {'I', "syscall/mknod expected Int minor"}});
  if (!sysTexts(args)) return sysFail("mknod", EINVAL);
  uint64_t dev = deviceNumber(static_cast<uint32_t>(args[2].asInt()), static_cast<uint32_t>(args[3].asInt()));
  if (::mknodat(AT_FDCWD, str(args[0]).c_str(), static_cast<mode_t>(args[1].asInt()), static_cast<dev_t>(dev)) != 0)
    return sysFail("mknod", errno);
  return NIL;
}

// Makes path and every missing parent; an existing directory is success.
int mkdirAll(const std::string& path, mode_t mode, std::string& failedAt) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    failedAt = path;
    return ENOTDIR;
  }
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') end--;
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (int e = mkdirAll(path.substr(0, slash), mode, failedAt)) return e;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    if (e == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    failedAt = path;
    return e;
  }
  return 0;
}

Result sysMkdirP(Args args) {
  QK_CHECK_ARGS(2, "syscall/mkdir-p expects 2 args (path mode)",
                {{'S', "syscall/mkdir-p expected String path"}, {'I', "syscall/mkdir-p expected Int mode"}});
  std::string failedAt;
  if (!sysTexts(args)) return wrapFail("mkdir-p", errors::PathError("mkdir", stringView(args[0]), EINVAL));
  if (int e = mkdirAll(str(args[0]), static_cast<mode_t>(args[1].asInt() & 0777), failedAt))
    return wrapFail("mkdir-p", errors::PathError("mkdir", failedAt, e));
  return NIL;
}

Result sysRmdir(Args args) {
  QK_CHECK_ARGS(1, "syscall/rmdir expects 1 arg (path)", {{'S', "syscall/rmdir expected String path"}});
  if (!sysTexts(args)) return sysFail("rmdir", EINVAL);
  if (::unlinkat(AT_FDCWD, str(args[0]).c_str(), AT_REMOVEDIR) != 0) return sysFail("rmdir", errno);
  return NIL;
}

// Removes a path and everything below it without following symbolic links:
// the first error, as a path error, or null.
Error* removeAll(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? nullptr : errors::PathError("lstat", path, errno);
  if (S_ISDIR(st.st_mode)) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errors::PathError("open", path, errno);
    DIR* d = ::fdopendir(fd);
    if (!d) {
      int e = errno;
      ::close(fd);
      return errors::PathError("open", path, e);
    }
    std::vector<std::string> names;
    while (struct dirent* ent = ::readdir(d)) {
      std::string_view n = ent->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    for (const std::string& n : names)
      if (Error* e = removeAll(path + "/" + n)) return e;
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return errors::PathError("unlinkat", path, errno);
    return nullptr;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errors::PathError("unlinkat", path, errno);
  return nullptr;
}

Result sysRmRf(Args args) {
  QK_CHECK_ARGS(1, "syscall/rm-rf expects 1 arg (path)", {{'S', "syscall/rm-rf expected String path"}});
  if (!sysTexts(args)) return wrapFail("rm-rf", errors::PathError("unlinkat", stringView(args[0]), EINVAL));
  if (Error* e = removeAll(str(args[0]))) return wrapFail("rm-rf", e);
  return NIL;
}

Result sysRm(Args args) {
  QK_CHECK_ARGS(1, "syscall/rm expects 1 arg (path)", {{'S', "syscall/rm expected String path"}});
  std::string path = str(args[0]);
  if (!sysTexts(args)) return wrapFail("rm", errors::PathError("remove", path, EINVAL));
  if (::unlink(path.c_str()) == 0) return NIL;
  int e = errno;
  if (e == EISDIR || e == EPERM) {
    if (::rmdir(path.c_str()) == 0) return NIL;
    if (errno != ENOTDIR) e = errno;
  }
  return wrapFail("rm", errors::PathError("remove", path, e));
}

Result sysSymlink(Args args) {
  QK_CHECK_ARGS(2, "syscall/symlink expects 2 args (target linkpath)",
                {{'S', "syscall/symlink expected String target"}, {'S', "syscall/symlink expected String linkpath"}});
  std::string target = str(args[0]), link = str(args[1]);
  int rc = -1;
  errno = EINVAL;
  if (sysTexts(args)) {
    do rc = ::symlinkat(target.c_str(), AT_FDCWD, link.c_str());
    while (rc != 0 && errno == EINTR);
  }
  if (rc != 0) return Result(vm::Errorf("symlink: symlink %s %s: %s", target, link, errors::SysErrorText(errno)));
  return NIL;
}

Result sysChmod(Args args) {
  QK_CHECK_ARGS(2, "syscall/chmod expects 2 args (path mode)",
                {{'S', "syscall/chmod expected String path"}, {'I', "syscall/chmod expected Int mode"}});
  std::string path = str(args[0]);
  if (!sysTexts(args)) return wrapFail("chmod", errors::PathError("chmod", path, EINVAL));
  if (::chmod(path.c_str(), static_cast<mode_t>(args[1].asInt() & 0777)) != 0)
    return wrapFail("chmod", errors::PathError("chmod", path, errno));
  return NIL;
}

Result sysWriteFile(Args args) {
  QK_CHECK_ARGS(3, "syscall/write-file expects 3 args (path content mode)",
                {{'S', "syscall/write-file expected String path"},
                 {'S', "syscall/write-file expected String content"},
                 {'I', "syscall/write-file expected Int mode"}});
  std::string path = str(args[0]);
  std::string_view content = stringView(args[1]);
  if (!isSysText(path)) return wrapFail("write-file", errors::PathError("open", path, EINVAL));
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(args[2].asInt() & 0777));
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return wrapFail("write-file", errors::PathError("open", path, errno));
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return wrapFail("write-file", errors::PathError("write", path, e));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return wrapFail("write-file", errors::PathError("close", path, errno));
  return NIL;
}

Result sysReadFile(Args args) {
  QK_CHECK_ARGS(1, "syscall/read-file expects 1 arg (path)", {{'S', "syscall/read-file expected String path"}});
  std::string path = str(args[0]);
  if (!sysTexts(args)) return wrapFail("read-file", errors::PathError("open", path, EINVAL));
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return wrapFail("read-file", errors::PathError("open", path, errno));
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return wrapFail("read-file", errors::PathError("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return Value(vm::NewString(out));
}

// ---- programs, processes, identity ----

std::vector<char*> cStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

Result sysExec(Args args) {
  QK_CHECK_ARGS(3, "syscall/exec expects 3 args (path argv env)",
                {{'S', "syscall/exec expected String path"},
                 {'Q', "syscall/exec expected Sequable argv"},
                 {'Q', "syscall/exec expected Sequable env"}});
  std::vector<std::string> argv = seqToStrings(args[1]), env = seqToStrings(args[2]);
  if (!sysTexts(args) || !allSysText(argv) || !allSysText(env)) return sysFail("exec", EINVAL);
  std::vector<char*> av = cStrings(argv), ev = cStrings(env);
  std::fflush(nullptr);
  ::execve(str(args[0]).c_str(), av.data(), ev.data());
  return sysFail("exec", errno);
}

Result sysGetpid(Args) { return vm::MakeInt(::getpid()); }
Result sysGetuid(Args) { return vm::MakeInt(::getuid()); }
Result sysGetgid(Args) { return vm::MakeInt(::getgid()); }

Result sysSetuid(Args args) {
  QK_CHECK_ARGS(1, "syscall/setuid expects 1 arg", {{'I', "syscall/setuid expected Int"}});
  // The C library applies the change to every thread of the process.
  if (::setuid(static_cast<uid_t>(args[0].asInt())) != 0) return sysFail("setuid", errno);
  return NIL;
}

Result sysSetgid(Args args) {
  QK_CHECK_ARGS(1, "syscall/setgid expects 1 arg", {{'I', "syscall/setgid expected Int"}});
  if (::setgid(static_cast<gid_t>(args[0].asInt())) != 0) return sysFail("setgid", errno);
  return NIL;
}

Result sysWaitpid(Args args) {
  QK_CHECK_ARGS(2, "syscall/waitpid expects 2 args (pid options)",
                {{'I', "syscall/waitpid expected Int pid"}, {'I', "syscall/waitpid expected Int options"}});
  int ws = 0;
  pid_t pid;
  do pid = ::wait4(static_cast<pid_t>(args[0].asInt()), &ws, static_cast<int>(args[1].asInt()), nullptr);
  while (pid < 0 && errno == EINTR);
  if (pid < 0) return sysFail("waitpid", errno);
  WaitResult r{pid, 0, 0};
  if (pid > 0) {
    if ((ws & 0x7f) == 0) r.Status = (ws >> 8) & 0xff;
    else if ((ws & 0x7f) == 0x7f) r.Status = -1;
    else r.Status = -1, r.Signal = ws & 0x7f;
  }
  return recordOf(waitResultMapping, r);
}

Result sysUname(Args) {
  struct utsname u;
  if (::uname(&u) != 0) return sysFail("uname", errno);
  auto field = [](const char* f) { return gcText(std::string_view(f, strnlen(f, 65))); };
  UnameResult r{field(u.sysname), field(u.machine), field(u.release), field(u.nodename)};
  return recordOf(unameResultMapping, r);
}

Result sysKill(Args args) {
  QK_CHECK_ARGS(2, "syscall/kill expects 2 args (pid sig)",
                {{'I', "syscall/kill expected Int pid"}, {'I', "syscall/kill expected Int sig"}});
  if (::kill(static_cast<pid_t>(args[0].asInt()), static_cast<int>(args[1].asInt())) != 0) return sysFail("kill", errno);
  return NIL;
}

Value pipeEnd(int fd, const char* name) { return boxIOHandle(NewIOHandle(vm::gcNew<HostFile>(fd, name, true))); }

Result sysPipe(Args args) {
  if (!args.empty()) return Result(errors::New("syscall/pipe expects 0 args"));
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return wrapFail("pipe", errors::SyscallError("pipe2", errno));
  Value ends[] = {pipeEnd(fds[0], "|0"), pipeEnd(fds[1], "|1")};
  return Value(vm::NewPersistentVector(Args(ends, 2)));
}

// ---- spawning ----

// The environment with later duplicates of a name replacing earlier ones.
std::vector<std::string> dedupEnv(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (const std::string& e : env) {
    std::string_view name = std::string_view(e).substr(0, e.find('='));
    bool replaced = false;
    for (std::string& o : out)
      if (std::string_view(o).substr(0, o.find('=')) == name) {
        o = e;
        replaced = true;
        break;
      }
    if (!replaced) out.push_back(e);
  }
  return out;
}

Result sysSpawn(Args args) {
  QK_CHECK_ARGS(4, "syscall/spawn expects 4 args (path argv env cloneflags)",
                {{'S', "syscall/spawn expected String path"},
                 {'Q', "syscall/spawn expected Sequable argv"},
                 {'Q', "syscall/spawn expected Sequable env"},
                 {'I', "syscall/spawn expected Int cloneflags"}});
  std::vector<std::string> argv = seqToStrings(args[1]);
  std::vector<std::string> env = dedupEnv(seqToStrings(args[2]));
  std::string path = str(args[0]);
  ChildSpec spec;
  if (Error* e = lookPath(path, spec.path)) return wrapFail("spawn", e);
  spec.argv.push_back(path);
  for (size_t i = 1; i < argv.size(); ++i) spec.argv.push_back(argv[i]);
  spec.env = &env;
  spec.cloneFlags = static_cast<int>(args[3].asInt());
  pid_t pid;
  int status;
  std::string outText, errText;
  if (Error* e = runCaptured(spec, pid, status, outText, errText)) return wrapFail("spawn", e);
  SpawnResult r{pid, exitCodeOf(status), gcText(outText), gcText(errText)};
  return recordOf(spawnResultMapping, r);
}

// The descriptor for one standard stream of spawn-async: the handle's own,
// or the null device opened here (owned: closed by the caller).
Error* stdioFile(Value v, int mode, int& fd, bool& owned) {
  owned = false;
  if (v.isNil()) {
    fd = ::open("/dev/null", mode | O_CLOEXEC);
    if (fd < 0) return errors::PathError("open", "/dev/null", errno);
    owned = true;
    return nullptr;
  }
  IOHandle* h;
  if (Error* e = getIOHandle(v, h)) return e;
  fd = h->File ? h->File->Fd() : -1;
  return nullptr;
}

// The group of a user in the user database, or -1.
int64_t primaryGroup(int64_t uid) {
  struct passwd pw, *res = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &res) == 0 && res) return res->pw_gid;
  return -1;
}

Result sysSpawnAsync(Args args) {
  if (args.size() != 7 && args.size() != 8)
    return Result(errors::New("syscall/spawn-async expects 7-8 args (path argv env cloneflags stdin stdout stderr [opts])"));
  QK_CHECK_ARGS(args.size(), "",
                {{'S', "syscall/spawn-async expected String path"},
                 {'Q', "syscall/spawn-async expected Sequable argv"},
                 {'Q', "syscall/spawn-async expected Sequable env"},
                 {'I', "syscall/spawn-async expected Int cloneflags"}});
  std::vector<std::string> argv = seqToStrings(args[1]);
  std::vector<std::string> env = dedupEnv(seqToStrings(args[2]));
  ChildSpec spec;
  spec.path = str(args[0]);
  spec.argv = argv;
  spec.env = &env;
  spec.cloneFlags = static_cast<int>(args[3].asInt());
  spec.newSession = true;
  int fds[3] = {-1, -1, -1};
  bool owned[3] = {false, false, false};
  auto closeOwned = [&] {
    for (int i = 0; i < 3; ++i)
      if (owned[i] && fds[i] >= 0) ::close(fds[i]);
  };
  const char* streamNames[] = {"stdin", "stdout", "stderr"};
  for (int i = 0; i < 3; ++i)
    if (Error* e = stdioFile(args[4 + i], i == 0 ? O_RDONLY : O_WRONLY, fds[i], owned[i])) {
      closeOwned();
      return Result(vm::Errorf("spawn-async %s: %v", std::string_view(streamNames[i]), e));
    }
  if (args.size() == 8 && !args[7].isNil()) {
    Value opts = args[7];
    if (!opts.is<vm::PersistentMap>()) {
      closeOwned();
      return Result(errors::New("spawn-async opts must be a map"));
    }
    auto opt = [&](const char* k) { return opts.asObject()->ValueAtOr(vm::InternKeyword(k), NIL); };
    Value ctty = opt("setctty?");
    spec.setctty = vm::IsTruthy(ctty);
    Value uid = opt("uid"), gid = opt("gid"), dir = opt("dir");
    if (!uid.isNil()) {
      if (!uid.isInt()) {
        closeOwned();
        return Result(errors::New("spawn-async :uid must be Int"));
      }
      spec.uid = uid.asInt();
      if (!gid.isNil()) {
        if (!gid.isInt()) {
          closeOwned();
          return Result(errors::New("spawn-async :gid must be Int"));
        }
        spec.gid = gid.asInt();
      } else {
        // Without a group, the user's own from the user database.
        spec.gid = primaryGroup(spec.uid);
        if (spec.gid < 0) spec.gid = spec.uid;
      }
    }
    if (!dir.isNil()) {
      if (!isString(dir)) {
        closeOwned();
        return Result(errors::New("spawn-async :dir must be String"));
      }
      spec.dir = str(dir);
    }
  }
  spec.in = fds[0];
  spec.out = fds[1];
  spec.err = fds[2];
  pid_t pid;
  Error* e = startChild(spec, pid);
  closeOwned();
  if (e) return wrapFail("spawn-async", e);
  SpawnResult r{pid, 0, "", ""};
  return recordOf(spawnResultMapping, r);
}

// ---- sandboxing ----

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;
#endif

constexpr long kDeniedCalls[] = {
    SYS_mount,          SYS_umount2,      SYS_pivot_root,       SYS_open_tree,         SYS_move_mount,
    SYS_fsopen,         SYS_fsconfig,     SYS_fsmount,          SYS_mount_setattr,     SYS_unshare,
    SYS_setns,          SYS_clone3,       SYS_bpf,              SYS_perf_event_open,   SYS_add_key,
    SYS_request_key,    SYS_keyctl,       SYS_kexec_load,       SYS_open_by_handle_at, SYS_init_module,
    SYS_finit_module,   SYS_delete_module, SYS_ptrace,          SYS_process_vm_readv,  SYS_process_vm_writev,
    SYS_reboot,         SYS_swapon,       SYS_swapoff,          SYS_syslog,
};
static_assert(std::size(kDeniedCalls) == 29);

// Every flag that makes the new process or thread enter new namespaces.
constexpr uint32_t kCloneNamespaceFlags = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
                                          CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET | 0x80 /* CLONE_NEWTIME */;

sock_filter stmt(uint16_t code, uint32_t k) { return BPF_STMT(code, k); }
sock_filter jump(uint16_t code, uint32_t k, uint8_t jt, uint8_t jf) { return BPF_JUMP(code, k, jt, jf); }

Error* installDefaultSeccomp() {
  if (!kAuditArch) return vm::Errorf("unsupported seccomp arch: %s", kHostArch);
  constexpr uint32_t kKill = SECCOMP_RET_KILL_PROCESS, kDeny = SECCOMP_RET_ERRNO | EPERM,
                     kNoSys = SECCOMP_RET_ERRNO | ENOSYS, kAllow = SECCOMP_RET_ALLOW;
  std::vector<sock_filter> prog;
  prog.push_back(stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  prog.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0));
  prog.push_back(stmt(BPF_RET | BPF_K, kKill));
  prog.push_back(stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
  // The x32 calls share the architecture identifier: a number with their
  // bit set is refused like a foreign architecture's.
  prog.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1));
  prog.push_back(stmt(BPF_RET | BPF_K, kKill));
#endif
  // clone3 passes its flags in memory, where a filter cannot read them: it
  // fails as if the kernel lacked it, and the C library then makes its
  // threads (and processes) with clone, whose flags are screened below.
  // Failing it with EPERM instead would leave no way to start a thread.
  for (long nr : kDeniedCalls) {
    prog.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
    prog.push_back(stmt(BPF_RET | BPF_K, nr == SYS_clone3 ? kNoSys : kDeny));
  }
  // clone entering new namespaces is refused like unshare; the flags are
  // its first argument (its low word holds every namespace flag).
  prog.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3));
  prog.push_back(stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
  prog.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, kCloneNamespaceFlags, 0, 1));
  prog.push_back(stmt(BPF_RET | BPF_K, kDeny));
  prog.push_back(stmt(BPF_RET | BPF_K, kAllow));
  sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
  // Installed for every thread of the process at once, so that no thread
  // already running escapes it; no-new-privileges goes with it.
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &fprog) != 0) {
    int e = errno;
    return errors::New(errors::SysErrorText(e));
  }
  return nullptr;
}

Result sysSeccompDefault(Args args) {
  if (!args.empty()) return Result(errors::New("syscall/seccomp-default expects 0 args"));
  if (Error* e = installDefaultSeccomp()) return wrapFail("seccomp-default", e);
  return NIL;
}

Error* apparmorStackOnExec(std::string_view profile) {
  if (profile.empty()) return errors::New("apparmor profile is required");
  const char* path = "/proc/self/attr/exec";
  if (!isSysText(profile)) return errors::PathError("write", path, EINVAL);
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0);
  if (fd < 0) return errors::PathError("open", path, errno);
  std::string text = "stack " + std::string(profile);
  ssize_t n = ::write(fd, text.data(), text.size());
  int e = errno;
  ::close(fd);
  if (n < 0) return errors::PathError("write", path, e);
  return nullptr;
}

Result sysApparmor(Args args) {
  QK_CHECK_ARGS(1, "syscall/apparmor-stack-onexec expects 1 arg (profile)",
                {{'S', "syscall/apparmor-stack-onexec expected String profile"}});
  if (Error* e = apparmorStackOnExec(stringView(args[0]))) return wrapFail("apparmor-stack-onexec", e);
  return NIL;
}

// The position of the first argument that is not an Int (1-based), or 0.
size_t firstNonInt(Args args) {
  for (size_t i = 0; i < args.size(); ++i)
    if (!args[i].isInt()) return i + 1;
  return 0;
}

Result sysCapset(Args args) {
  if (args.size() != 3) return Result(errors::New("syscall/capset expects 3 args (effective permitted inheritable)"));
  if (size_t bad = firstNonInt(args)) return Result(vm::Errorf("syscall/capset expected Int at arg %d", bad));
  __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2];
  for (int w = 0; w < 2; ++w) {
    auto part = [&](Value v) { return static_cast<uint32_t>(static_cast<uint64_t>(v.asInt()) >> (32 * w)); };
    data[w] = {part(args[0]), part(args[1]), part(args[2])};
  }
  if (syscall(SYS_capset, &hdr, data) != 0) return sysFail("capset", errno);
  return NIL;
}

Result sysPrctl(Args args) {
  if (args.size() != 5) return Result(errors::New("syscall/prctl expects 5 args (option arg2 arg3 arg4 arg5)"));
  if (size_t bad = firstNonInt(args)) return Result(vm::Errorf("syscall/prctl expected Int at arg %d", bad));
  auto a = [&](int i) { return static_cast<unsigned long>(args[i].asInt()); };
  if (::prctl(static_cast<int>(args[0].asInt()), a(1), a(2), a(3), a(4)) < 0) return sysFail("prctl", errno);
  return NIL;
}

// ---- signals ----

// One signal-notify subscription: the handler puts the numbers of its
// signals into the pipe, at most 8 waiting at once; the forwarding task
// sends them on into the channel.
struct SignalSub {
  int rfd;
  std::atomic<int> wfd;  // -1 once closed
  uint64_t mask;         // bit s-1 for signal s
  std::atomic<int> pending{0};
  vm::Chan* ch;
};

constexpr int kMaxSubs = 256;
constexpr int kMaxSignal = 64;
std::atomic<SignalSub*> subs[kMaxSubs];
// Guards subs, the counts, the saved dispositions and the handlers.
std::mutex subsMu;
// Per signal: how many subscriptions hold it, and the disposition that was
// in force before the first of them (put back when the last one ends).
int subCount[kMaxSignal + 1];
struct sigaction savedAction[kMaxSignal + 1];
// Handlers running now: a subscription's pipe is closed only once none can
// still hold the subscription it read from its slot.
std::atomic<int> handlersRunning{0};

uint64_t signalBit(int sig) { return 1ull << (sig - 1); }

void onSignal(int sig) {
  int saved = errno;
  // Sequentially consistent with unsubscribe's clearing of a slot and its
  // reading of the count: either it sees this handler running, or this
  // handler sees the slot cleared.
  handlersRunning.fetch_add(1);
  for (auto& slot : subs) {
    SignalSub* s = slot.load();
    if (!s || !(s->mask & signalBit(sig))) continue;
    int p = s->pending.load(std::memory_order_relaxed);
    while (p < 8 && !s->pending.compare_exchange_weak(p, p + 1, std::memory_order_acq_rel)) {
    }
    if (p >= 8) continue;  // the queue is full: dropped
    unsigned char b = static_cast<unsigned char>(sig);
    ssize_t n = ::write(s->wfd.load(), &b, 1);
    (void)n;
  }
  handlersRunning.fetch_sub(1);
  errno = saved;
}

// Signals the runtime itself handles, which a subscription would take from
// it: the collector's suspend and resume of threads, the CPU profiler's
// clock, and those the C library keeps below SIGRTMIN for its threads.
bool runtimeSignal(int sig) {
  return sig == GC_get_suspend_signal() || sig == GC_get_thr_restart_signal() || sig == SIGPROF ||
         (sig >= 32 && sig < SIGRTMIN);
}

// Removes a subscription: its slot, then its handlers (a signal no other
// subscription holds gets back the disposition it had before the first);
// closes its write end once no handler can still use it.
void unsubscribe(SignalSub* sub) {
  {
    std::lock_guard<std::mutex> g(subsMu);
    for (auto& slot : subs)
      if (slot.load() == sub) {
        slot.store(nullptr);
        for (int sig = 1; sig <= kMaxSignal; ++sig)
          if ((sub->mask & signalBit(sig)) && --subCount[sig] == 0) ::sigaction(sig, &savedAction[sig], nullptr);
      }
  }
  while (handlersRunning.load() != 0) sched_yield();
  int w = sub->wfd.exchange(-1);
  if (w >= 0) ::close(w);
}

// Places a subscription and installs the handler for its signals (saving the
// disposition each had at its first subscription); false when every slot is
// taken, with nothing changed.
bool subscribe(SignalSub* sub) {
  std::lock_guard<std::mutex> g(subsMu);
  std::atomic<SignalSub*>* free = nullptr;
  for (auto& slot : subs)
    if (!slot.load()) {
      free = &slot;
      break;
    }
  if (!free) return false;
  struct sigaction sa{};
  sa.sa_handler = onSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  // The checks made every signal of the mask one that can be caught.
  for (int sig = 1; sig <= kMaxSignal; ++sig)
    if ((sub->mask & signalBit(sig)) && subCount[sig]++ == 0) ::sigaction(sig, &sa, &savedAction[sig]);
  free->store(sub, std::memory_order_release);
  return true;
}

Result sysSignalNotify(Args args) {
  if (args.size() < 2) return Result(errors::New("syscall/signal-notify expects at least 2 args (ch sig...)"));
  if (!args[0].is<vm::Chan>()) return Result(errors::New("syscall/signal-notify expected Chan as first arg"));
  uint64_t mask = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    if (!args[i].isInt()) return Result(errors::New("syscall/signal-notify expected Int signal"));
    int64_t s = args[i].asInt();
    // Numbers that name no signal, and the two no process can catch, are
    // passed over.
    if (s >= 1 && s <= kMaxSignal && s != SIGKILL && s != SIGSTOP) mask |= signalBit(static_cast<int>(s));
  }
  for (int sig = 1; sig <= kMaxSignal; ++sig)
    if ((mask & signalBit(sig)) && runtimeSignal(sig)) {
      const char* abbrev = sigabbrev_np(sig);
      if (abbrev)
        return Result(vm::Errorf("syscall/signal-notify: signal %d (SIG%s) is used by the runtime", sig,
                                 std::string_view(abbrev)));
      return Result(vm::Errorf("syscall/signal-notify: signal %d is used by the runtime", sig));
    }
  // Every step undoes the earlier ones when it fails: a failed call leaves
  // no handler, descriptor or task behind.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return sysFail("pipe2", errno);
  auto* sub = static_cast<SignalSub*>(GC_MALLOC_UNCOLLECTABLE(sizeof(SignalSub)));
  new (sub) SignalSub{fds[0], {fds[1]}, mask, {}, args[0].as<vm::Chan>()};
  // The task starts first: it waits for the pipe until the subscription is
  // in place, and ends when the pipe's write end closes.
  try {
    vm::spawnThread([sub] {
      while (true) {
        unsigned char b;
        ssize_t n = ::read(sub->rfd, &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sub->pending.fetch_sub(1, std::memory_order_acq_rel);
        if (sub->ch->Send(vm::MakeInt(b)) != vm::ChanStatus::Ok) break;
      }
      unsubscribe(sub);
      ::close(sub->rfd);
      GC_FREE(sub);
    });
  } catch (const vm::thrownPanic& p) {
    ::close(fds[0]);
    ::close(fds[1]);
    GC_FREE(sub);
    return Result(p.err);
  }
  if (!subscribe(sub)) {
    // The task sees the end of the pipe and ends; the subscription was
    // never placed, so it removes nothing.
    int w = sub->wfd.exchange(-1);
    ::close(w);
    return Result(errors::New("syscall/signal-notify: too many subscriptions"));
  }
  return NIL;
}

}  // namespace

void installSyscallNS() {
  vm::Namespace* ns = vm::NewNamespace("syscall");
  ns->Exclude(vm::NewSymbol("mkdir"));
  ns->Refer(vm::CoreNS, "", true);
  const struct {
    const char* name;
    vm::BuiltinFn fn;
  } defs[] = {
      {"clone", sysClone},
      {"unshare", sysUnshare},
      {"mount", sysMount},
      {"umount", sysUmount},
      {"pivot-root", sysPivotRoot},
      {"chroot", sysChroot},
      {"chdir", sysChdir},
      {"mkdir", sysMkdir},
      {"mknod", sysMknod},
      {"mkdir-p", sysMkdirP},
      {"rmdir", sysRmdir},
      {"rm-rf", sysRmRf},
      {"rm", sysRm},
      {"symlink", sysSymlink},
      {"chmod", sysChmod},
      {"sethostname", sysSethostname},
      {"exec", sysExec},
      {"spawn", sysSpawn},
      {"spawn-async", sysSpawnAsync},
      {"pipe", sysPipe},
      {"kill", sysKill},
      {"prctl", sysPrctl},
      {"capset", sysCapset},
      {"seccomp-default", sysSeccompDefault},
      {"apparmor-stack-onexec", sysApparmor},
      {"signal-notify", sysSignalNotify},
      {"getpid", sysGetpid},
      {"getuid", sysGetuid},
      {"getgid", sysGetgid},
      {"setuid", sysSetuid},
      {"setgid", sysSetgid},
      {"waitpid", sysWaitpid},
      {"uname", sysUname},
      {"write-file", sysWriteFile},
      {"read-file", sysReadFile},
  };
  static_assert(std::size(defs) == 35);
  for (const auto& d : defs) ns->Def(d.name, vm::Wrap(d.fn));
  defSyscallConstants(ns);
  vm::RegisterNS(ns);
}

}  // namespace qk::rt
