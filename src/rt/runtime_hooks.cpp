/*
 * Defines the build texts and the hooks, null until set.
 */
#include "rt/runtime_hooks.h"

namespace qk::rt {

std::string Version = "dev";
std::string Commit = "none";
ReadEDNHook readEDN = nullptr;
EvalInNSHook evalInNS = nullptr;

}  // namespace qk::rt
