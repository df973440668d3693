// Child processes in the WebAssembly build: a page cannot start programs,
// so every start fails with an error saying so.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/fmt.h"
#include "rt/child_process.h"

namespace qk::rt {

namespace {
Error* unavailable(std::string_view name) {
  return vm::Errorf("exec: %q: processes are not available in the web build", name);
}
}  // namespace

Error* lookPath(std::string_view name, std::string&) { return unavailable(name); }

Error* startChild(const ChildSpec& spec, pid_t&) { return unavailable(spec.path); }

int waitChild(pid_t) {
  errno = ECHILD;
  return -1;
}

int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

Error* waitStatusError(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return nullptr;
  return vm::Errorf("exit status %d", WIFEXITED(status) ? WEXITSTATUS(status) : status);
}

Error* runCaptured(ChildSpec& spec, pid_t&, int&, std::string&, std::string&) { return unavailable(spec.path); }

int makePipe(int[2]) { return ENOSYS; }

void drainPipes(int a, std::string&, int b, std::string&) {
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
}

}  // namespace qk::rt
