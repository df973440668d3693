// The syscall namespace's constants, shared by the native namespace and its
// stand-in in the web build (which has the names but not the calls).
#pragma once

#include <cstdint>
#include <iterator>

#include "vm/engine/namespace.h"

namespace qk::rt {

inline void defSyscallConstants(vm::Namespace* ns) {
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
  static_assert(std::size(constants) == 24);
  for (const auto& c : constants) ns->Def(c.name, vm::MakeInt(c.value));
}

}  // namespace qk::rt
