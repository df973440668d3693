// The process-wide standard output of the printing builtins. By default it
// is the process's file descriptor 1, written without buffering; a capture
// (with-out-str*) takes its place while it runs. Every write is one piece:
// text written by one call never interleaves with another thread's.
//
// Writes to a closed pipe elsewhere (sockets, child processes) fail as
// errors: SIGPIPE is ignored (see ignoreSigpipe). A write to standard output
// that fails with EPIPE (its reader has gone away) ends the program as
// command-line programs end on a broken pipe: the cleanup actions registered
// below run, then the process dies of SIGPIPE (status 141 to a shell), so
// that a pipeline sees the failure and no work left undone passes for done.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qk::rt {

// Writes text to the current standard output. Other write failures do not
// fail the write; the first one is remembered for the exit status.
void writeStdout(std::string_view text);

// The errno of the first write to the process's standard output that failed
// (a full disk, a descriptor that was closed), 0 when none did: a program
// whose output was lost must not end as if it had succeeded.
int stdoutWriteError();

// Notes that the process's standard output was closed (close! of *out*):
// later writes fail as to a closed descriptor, remembered for the exit status.
void markStdoutClosed();

// Writes text of the standard output stream object into the newest running
// capture that takes its writes: false when there is none (the text is then
// the caller's to write to the descriptor).
bool writeStreamCapture(std::string_view text);

// Ignores SIGPIPE for the whole process (once, at start-up).
void ignoreSigpipe();

// An action to run before the process dies of a broken standard output
// (removing a half-written output file, say), until removed again once the
// work it guards is done. Actions run newest first, once, on the thread that
// met the broken pipe and outside any signal handler, while other threads
// may still run; what they print to standard output is dropped.
using CleanupId = uint64_t;
CleanupId addBrokenPipeCleanup(std::function<void()> action);
void removeBrokenPipeCleanup(CleanupId id);

// Runs the registered actions, then the exit cleanups (base/exit_cleanup.h),
// and ends the process by SIGPIPE. A second caller, on another thread, waits
// for the first to end the process.
[[noreturn]] void dieOfBrokenPipe();

// A capture of standard output: from construction to finish(), what the
// printing builtins write (from any thread) goes into it. Captures that
// overlap in time each put back what they replaced: the newest running
// capture receives the output, and when none is running the stream in
// force before the first one receives it again.
//
// The standard output stream object (*out*) writes the descriptor itself,
// past these captures, unless a capture is made to take its writes too (an
// nREPL evaluation's, which stands for the terminal the descriptor would
// reach): the newest such capture then receives them.
class StdoutCapture {
 public:
  explicit StdoutCapture(bool takesStream = false);
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Ends the capture (once) and gives what it received.
  std::string finish();

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace qk::rt
