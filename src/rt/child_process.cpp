#include "rt/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/syserror.h"
#include "base/fmt.h"
#include "rt/host_env.h"
#include "rt/sys_text.h"

extern char** environ;

namespace qk::rt {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return isSysText(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

Error* lookPath(std::string_view name, std::string& path) {
  if (name.find('/') != std::string_view::npos) {
    path = name;
    return nullptr;
  }
  // Only the entries of a PATH that is set and not empty are searched: an
  // unset or empty PATH finds nothing, not the working directory's programs.
  std::string dirs = lookupEnv("PATH").value_or("");
  size_t start = 0;
  while (!dirs.empty()) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + std::string(name);
    if (!name.empty() && isExecutableFile(candidate)) {
      path = candidate;
      return nullptr;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return vm::Errorf("exec: %q: executable file not found in $PATH", name);
}

namespace {

// What the child needs, prepared by the parent: the child shares the
// parent's memory until it executes the program, so it only reads this and
// makes raw system calls.
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  int fds[3];
  int report;  // the write end of the close-on-exec pipe for exec's errno
  bool newSession, setctty;
  long uid, gid;
  const char* dir;  // null: stay
};

// The kernel's own layout of a signal action (the C library's differs).
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  uint64_t mask;
};

int childMain(void* arg) {
  auto* plan = static_cast<ChildPlan*>(arg);
  // Every disposition back to the default (the C library's wrapper refuses
  // its own internal signals, so the system call is made directly), then
  // nothing blocked.
  KernelSigaction dfl{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig < 65; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof(uint64_t));
  // A descriptor handed in under a standard number it is not meant for is
  // moved out of the way first, so that placing the others cannot clobber it.
  for (int& fd : plan->fds)
    if (fd >= 0 && fd < 3 && &fd != &plan->fds[fd]) {
      fd = static_cast<int>(syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 3));
      if (fd < 0) goto fail;
    }
  for (int i = 0; i < 3; ++i) {
    int fd = plan->fds[i];
    // The null device is opened close-on-exec and closed once in place, so
    // that the program gets no descriptor beyond the three.
    bool opened = fd < 0;
    if (opened) {
      fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
      if (fd < 0) goto fail;
    }
    if (fd == i) {
      // Already in place: only its close-on-exec flag must go.
      if (syscall(SYS_fcntl, fd, F_SETFD, 0) < 0) goto fail;
    } else {
      if (syscall(SYS_dup3, fd, i, 0) < 0) goto fail;
      if (opened) syscall(SYS_close, fd);
    }
  }
  if (plan->newSession && syscall(SYS_setsid) < 0) goto fail;
  if (plan->setctty && syscall(SYS_ioctl, 0, TIOCSCTTY, 0) < 0) goto fail;
  if (plan->uid >= 0) {
    if (syscall(SYS_setgroups, 0, nullptr) < 0) goto fail;
    if (syscall(SYS_setgid, plan->gid) < 0) goto fail;
    if (syscall(SYS_setuid, plan->uid) < 0) goto fail;
  }
  if (plan->dir && syscall(SYS_chdir, plan->dir) < 0) goto fail;
  {
    uint64_t none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(uint64_t));
  }
  syscall(SYS_execve, plan->path, plan->argv, plan->envp);
fail:
  int e = errno;
  syscall(SYS_write, plan->report, &e, sizeof e);
  syscall(SYS_exit_group, 127);
  return 127;
}

}  // namespace

Error* startChild(const ChildSpec& spec, pid_t& pid) {
  if (!isSysText(spec.path) || !allSysText(spec.argv) || (spec.env && !allSysText(*spec.env)) || !isSysText(spec.dir))
    return errors::PathError("fork/exec", spec.path, EINVAL);
  std::vector<char*> argv;
  for (const std::string& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The environment is read under its lock, then handed over as a copy.
  std::vector<std::string> env = spec.env ? *spec.env : environSnapshot();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int report[2];
  if (int e = makePipe(report)) return errors::PathError("fork/exec", spec.path, e);
  ChildPlan plan{spec.path.c_str(), argv.data(), envp.data(), {spec.in, spec.out, spec.err}, report[1],
                 spec.newSession, spec.setctty, static_cast<long>(spec.uid), static_cast<long>(spec.gid),
                 spec.dir.empty() ? nullptr : spec.dir.c_str()};
  // The child runs on a stack of its own until it executes the program;
  // while it shares the parent's memory no signal handler of the parent
  // may run in it, so every signal stays blocked until it has reset them.
  constexpr size_t kStack = 64 * 1024;
  void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return errors::PathError("fork/exec", spec.path, e);
  }
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  // Without namespace flags the child borrows the parent's memory until it
  // executes the program; with them it gets a copy (a new user namespace
  // cannot share memory with its parent).
  int flags = spec.cloneFlags ? spec.cloneFlags | CLONE_VFORK : CLONE_VM | CLONE_VFORK;
  pid = clone(childMain, static_cast<char*>(stack) + kStack, flags | SIGCHLD, &plan);
  int cloneErr = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  munmap(stack, kStack);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return errors::PathError("fork/exec", spec.path, cloneErr);
  }
  int childErr = 0;
  ssize_t n;
  do n = ::read(report[0], &childErr, sizeof childErr);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == sizeof childErr) {
    waitChild(pid);
    return errors::PathError("fork/exec", spec.path, childErr);
  }
  return nullptr;
}

int waitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

Error* waitStatusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return nullptr;
    return vm::Errorf("exit status %d", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    std::string name = strsignal(WTERMSIG(status));
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z' && !(name.size() > 1 && name[1] >= 'A' && name[1] <= 'Z'))
      name[0] = static_cast<char>(name[0] - 'A' + 'a');
    std::string text = "signal: " + name;
    if (WCOREDUMP(status)) text += " (core dumped)";
    return errors::New(text);
  }
  return vm::Errorf("exit status %d", status);
}

Error* runCaptured(ChildSpec& spec, pid_t& pid, int& status, std::string& out, std::string& err) {
  int o[2], e[2];
  if (int n = makePipe(o)) return errors::SyscallError("pipe", n);
  if (int n = makePipe(e)) {
    ::close(o[0]);
    ::close(o[1]);
    return errors::SyscallError("pipe", n);
  }
  spec.out = o[1];
  spec.err = e[1];
  Error* started = startChild(spec, pid);
  ::close(o[1]);
  ::close(e[1]);
  if (started) {
    ::close(o[0]);
    ::close(e[0]);
    return started;
  }
  drainPipes(o[0], out, e[0], err);
  status = waitChild(pid);
  if (status < 0) return errors::SyscallError("wait", errno);
  return nullptr;
}

int makePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno; }

void drainPipes(int a, std::string& outA, int b, std::string& outB) {
  struct pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  std::string* outs[2] = {&outA, &outB};
  char buf[65536];
  int open = (a >= 0) + (b >= 0);
  while (open > 0) {
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        outs[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(p[i].fd);
        p[i].fd = -1;
        open--;
      }
    }
  }
  for (auto& q : p)
    if (q.fd >= 0) ::close(q.fd);
}

}  // namespace qk::rt
