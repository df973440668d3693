// Starting and waiting for child processes, shared by the namespaces that
// run programs. A child starts with every signal at its default disposition
// and nothing blocked, whatever the parent has set up; the descriptors it
// gets are exactly the three given (the parent's own are close-on-exec).
// Errors read as the host's process package words them: a name that is
// not found on PATH gives `exec: "x": executable file not found in $PATH`,
// a program that cannot be started `fork/exec PATH: reason`.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qk::rt {

// Finds the program a name denotes: a name holding "/" as it is, any other
// on PATH (an empty entry of a PATH that has others is the working
// directory; an unset or empty PATH finds nothing).
Error* lookPath(std::string_view name, std::string& path);

struct ChildSpec {
  std::string path;               // the program to run
  std::vector<std::string> argv;  // its arguments, its name first
  // The child's standard streams; -1 connects that stream to the null device.
  int in = -1, out = -1, err = -1;
  // The environment, "NAME=value" entries; null: the process's own.
  const std::vector<std::string>* env = nullptr;
  // Namespace flags of the clone that makes the child (CLONE_NEW*).
  int cloneFlags = 0;
  bool newSession = false;  // the child leads a new session
  bool setctty = false;     // its standard input becomes its controlling terminal
  // Its identity, when uid >= 0: the supplementary groups are dropped, then
  // the group and the user set.
  int64_t uid = -1, gid = -1;
  std::string dir;  // its working directory; empty: the parent's
};

// Starts the child; its process id, or the error (a text holding a NUL byte
// is refused: "fork/exec PATH: invalid argument").
Error* startChild(const ChildSpec& spec, pid_t& pid);

// Waits for the child and returns its raw wait status (-1 with errno set
// when it cannot be waited for).
int waitChild(pid_t pid);

// The exit code of a wait status: the status itself, or -1 for a signal.
int exitCodeOf(int status);

// The host's text of an unsuccessful wait status ("exit status 2",
// "signal: killed"), or null when the child succeeded.
Error* waitStatusError(int status);

// Runs the child to its end with its standard output and error each
// collected in full (both read at once, so a full pipe never blocks it);
// gives its pid and raw wait status. The spec's out and err are set here.
Error* runCaptured(ChildSpec& spec, pid_t& pid, int& status, std::string& out, std::string& err);

// A pipe whose two ends are close-on-exec, or the errno.
int makePipe(int fds[2]);

// Reads the descriptors to their ends at the same time (so that a child
// filling one pipe never blocks while the other is read), then closes them.
// Either may be -1.
void drainPipes(int a, std::string& outA, int b, std::string& outB);

}  // namespace qk::rt
