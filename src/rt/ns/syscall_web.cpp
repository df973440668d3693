// The syscall namespace in the WebAssembly build: a page has no processes,
// mounts or signals, so every function fails with an error saying so. The
// names and constants are those of the native build, so that a program
// that only mentions them still compiles.
#include <iterator>

#include "rt/ns/installers.h"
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
  const struct {
    const char* name;
    int64_t value;
  } constants[] = {
      {"CLONE_NEWNS", 0x20000},        {"CLONE_NEWUTS", 0x04000000}, {"CLONE_NEWIPC", 0x08000000},
      {"CLONE_NEWPID", 0x20000000},    {"CLONE_NEWNET", 0x40000000}, {"CLONE_NEWUSER", 0x10000000},
      {"MS_BIND", 0x1000},             {"MS_REC", 0x4000},           {"MS_PRIVATE", 0x40000},
      {"MS_RDONLY", 1},                {"MS_NOSUID", 2},             {"MS_NODEV", 4},
      {"MS_NOEXEC", 8},                {"S_IFCHR", 020000},          {"SIGHUP", 1},
      {"SIGINT", 2},                   {"SIGQUIT", 3},               {"SIGKILL", 9},
      {"SIGTERM", 15},                 {"SIGCHLD", 17},              {"SIGWINCH", 28},
      {"WNOHANG", 1},                  {"PR_CAPBSET_DROP", 24},      {"PR_SET_NO_NEW_PRIVS", 38},
  };
  for (const auto& c : constants) ns->Def(c.name, vm::MakeInt(c.value));
  vm::RegisterNS(ns);
}

}  // namespace qk::rt
