#include "base/exit_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace qk::vm {

namespace {

// A slot's life: free, being filled, armed, then running and ran once the
// process is dying.
enum SlotState : int { kFree, kFilling, kArmed, kRunning, kRan };

struct Slot {
  std::atomic<int> state{kFree};
  ExitCleanupFn fn = nullptr;
  const void* arg = nullptr;
};

constexpr int kSlots = 32;
Slot slots[kSlots];

constexpr int kTerminating[] = {SIGINT, SIGTERM, SIGHUP};

void sleepMs(long ms) {
  struct timespec ts{ms / 1000, (ms % 1000) * 1000000};
  while (::nanosleep(&ts, &ts) < 0 && errno == EINTR) {
  }
}

extern "C" void onTerminatingSignal(int sig) { dieOfSignal(sig); }

// Each terminating signal left at its default action runs the cleanups
// first; one the process ignores (nohup) or handles itself stays so.
void catchTerminatingSignals() {
  struct sigaction sa{};
  sa.sa_handler = onTerminatingSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : kTerminating) sigaddset(&sa.sa_mask, s);
  for (int s : kTerminating) {
    struct sigaction old{};
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_DFL && !(old.sa_flags & SA_SIGINFO))
      ::sigaction(s, &sa, nullptr);
  }
}

bool isDotName(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// Removes name (relative to the directory dirfd) and, for a directory,
// everything in it; whether it is gone. The entries are read again from the
// start while a pass removes some, as removing them while reading may make
// the reading skip others.
bool removeAt(int dirfd, const char* name, int depth) {
  if (::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return true;
  if ((errno != EISDIR && errno != EPERM) || depth > 48) return false;
  int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(8) char buf[2048];
  for (bool progress = true; progress;) {
    progress = false;
    if (::lseek(fd, 0, SEEK_SET) < 0) break;
    long n;
    while ((n = ::syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0) {
      for (long at = 0; at < n;) {
        auto* d = reinterpret_cast<struct dirent64*>(buf + at);
        at += d->d_reclen;
        if (!isDotName(d->d_name) && removeAt(fd, d->d_name, depth + 1)) progress = true;
      }
    }
  }
  ::close(fd);
  return ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

int addExitCleanup(ExitCleanupFn fn, const void* arg) {
  static std::once_flag once;
  std::call_once(once, catchTerminatingSignals);
  for (int i = 0; i < kSlots; i++) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kFilling)) {
      slots[i].fn = fn;
      slots[i].arg = arg;
      slots[i].state.store(kArmed, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void removeExitCleanup(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  int expected = kArmed;
  if (slots[slot].state.compare_exchange_strong(expected, kFree)) return;
  // The process is dying and has taken the action (another thread runs the
  // cleanups): this thread must not go on to free what they use.
  for (;;) ::pause();
}

void runExitCleanups() {
  for (int i = kSlots - 1; i >= 0; i--) {
    int expected = kArmed;
    if (!slots[i].state.compare_exchange_strong(expected, kRunning, std::memory_order_acquire)) continue;
    slots[i].fn(slots[i].arg);
    slots[i].state.store(kRan, std::memory_order_release);
  }
}

void dieOfSignal(int sig) {
  // The other terminating signals wait on this thread; one arriving on
  // another thread while this one cleans up parks that thread.
  sigset_t block;
  sigemptyset(&block);
  for (int s : kTerminating) sigaddset(&block, s);
  sigaddset(&block, SIGPIPE);
  ::sigprocmask(SIG_BLOCK, &block, nullptr);
  static std::atomic<bool> dying{false};
  if (dying.exchange(true)) {
    for (;;) ::pause();
  }
  runExitCleanups();
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void removeFileAction(const void* path) { ::unlink(static_cast<const char*>(path)); }

void removeTreeAction(const void* path) { removeTree(static_cast<const char*>(path)); }

void stopProcessGroupAction(const void* arg) {
  pid_t pid = *static_cast<const pid_t*>(arg);
  if (pid <= 0) return;
  // The child may not have made its group yet: it is told directly too.
  ::kill(-pid, SIGTERM);
  ::kill(pid, SIGTERM);
  bool reaped = false;
  for (int i = 0; i < 500 && !reaped; i++) {
    int status;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    reaped = r == pid || (r < 0 && errno == ECHILD);
    if (!reaped) sleepMs(10);
  }
  ::kill(-pid, SIGKILL);
  if (!reaped) {
    ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void removeTree(const char* path) { removeAt(AT_FDCWD, path, 0); }

}  // namespace qk::vm
