#include "rt/stdout_sink.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "base/exit_cleanup.h"

namespace qk::rt {

struct StdoutCapture::Impl {
  std::string text;
  bool done = false;
  bool takesStream = false;
};

namespace {

// The running captures, oldest first; the last one receives the output.
// Guarded by sinkMu, which is also held while writing, so that one write is
// one piece whatever the sink.
std::mutex sinkMu;
std::vector<StdoutCapture::Impl*> captures;
// The errno of the first failed write to the process's standard output.
std::atomic<int> firstWriteError{0};
// Set when *out* was closed: its descriptor then holds the null device.
std::atomic<bool> stdoutClosed{false};

// Set once standard output's reader has gone away: from then on the process
// is ending, and nothing more is written.
std::atomic<bool> pipeBroken{false};

// False when the write met a broken pipe.
bool writeFd(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) return false;
      int none = 0;
      firstWriteError.compare_exchange_strong(none, errno);
      return true;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

std::mutex cleanupMu;
std::vector<std::pair<CleanupId, std::function<void()>>> cleanups;
CleanupId lastCleanupId = 0;
std::atomic<bool> dying{false};

}  // namespace

void writeStdout(std::string_view text) {
  {
    std::lock_guard<std::mutex> lock(sinkMu);
    if (!captures.empty()) {
      captures.back()->text += text;
      return;
    }
    if (stdoutClosed.load(std::memory_order_relaxed)) {
      int none = 0;
      if (!text.empty()) firstWriteError.compare_exchange_strong(none, EBADF);
      return;
    }
    if (pipeBroken.load(std::memory_order_relaxed)) return;
    if (writeFd(1, text)) return;
    pipeBroken.store(true);
  }
  // Outside the sink's lock, so that a cleanup action may print.
  dieOfBrokenPipe();
}

CleanupId addBrokenPipeCleanup(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(cleanupMu);
  cleanups.emplace_back(++lastCleanupId, std::move(action));
  return lastCleanupId;
}

void removeBrokenPipeCleanup(CleanupId id) {
  std::lock_guard<std::mutex> lock(cleanupMu);
  std::erase_if(cleanups, [id](const auto& c) { return c.first == id; });
}

void dieOfBrokenPipe() {
  if (dying.exchange(true)) {
    for (;;) ::pause();
  }
  pipeBroken.store(true);
  std::vector<std::pair<CleanupId, std::function<void()>>> actions;
  {
    std::lock_guard<std::mutex> lock(cleanupMu);
    actions.swap(cleanups);
  }
  for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
    try {
      it->second();
    } catch (...) {
      // A failing cleanup does not keep the process from ending.
    }
  }
  std::fflush(stderr);
  // The exit cleanups (a build's temporary files, its child processes) run
  // as for a terminating signal, then the process dies of SIGPIPE.
  vm::dieOfSignal(SIGPIPE);
}

bool writeStreamCapture(std::string_view text) {
  std::lock_guard<std::mutex> lock(sinkMu);
  for (auto it = captures.rbegin(); it != captures.rend(); ++it) {
    if ((*it)->takesStream) {
      (*it)->text += text;
      return true;
    }
  }
  return false;
}

void markStdoutClosed() { stdoutClosed.store(true); }

int stdoutWriteError() { return firstWriteError.load(); }

void ignoreSigpipe() {
  struct sigaction sa = {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

StdoutCapture::StdoutCapture(bool takesStream) : impl_(new Impl) {
  impl_->takesStream = takesStream;
  std::lock_guard<std::mutex> lock(sinkMu);
  captures.push_back(impl_);
}

std::string StdoutCapture::finish() {
  std::lock_guard<std::mutex> lock(sinkMu);
  if (!impl_->done) {
    impl_->done = true;
    captures.erase(std::find(captures.begin(), captures.end(), impl_));
  }
  return std::move(impl_->text);
}

StdoutCapture::~StdoutCapture() {
  finish();
  delete impl_;
}

}  // namespace qk::rt
