// The syscall namespace in the WebAssembly build: a page has no processes,
// mounts or signals, so every function fails with an error saying so. The
// names and constants are those of the native build, so that a program
// that only mentions them still compiles.
#include <iterator>

#include "rt/ns/installers.h"
#include "rt/ns/syscall_constants.h"
#include "vm/data/string.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"

namespace qk::rt {

namespace {
vm::Result unavailable(vm::Args) { return errors::New("syscall: not available in the web build"); }
}  // namespace

void installSyscallNS() {
  vm::Namespace* ns = vm::NewNamespace("syscall");
  ns->Exclude(vm::NewSymbol("mkdir"));
  ns->Refer(vm::CoreNS, "", true);
  const char* names[] = {"clone", "unshare", "mount", "umount", "pivot-root", "chroot", "chdir", "mkdir",
                         "mknod", "mkdir-p", "rmdir", "rm-rf", "rm", "symlink", "chmod", "sethostname",
                         "exec", "spawn", "spawn-async", "pipe", "kill", "prctl", "capset", "seccomp-default",
                         "apparmor-stack-onexec", "signal-notify", "getpid", "getuid", "getgid", "setuid",
                         "setgid", "waitpid", "uname", "write-file", "read-file"};
  for (const char* name : names) ns->Def(name, vm::Wrap(unavailable));
  defSyscallConstants(ns);
  vm::RegisterNS(ns);
}

}  // namespace qk::rt
