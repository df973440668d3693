#include "compiler/namespace_env.h"

namespace qk::compiler {

// Until namespaces exist the current namespace is "user" with no aliases
// and no vars.
std::string currentNSName() { return "user"; }
bool resolveAliasName(std::string_view, std::string&) { return false; }
bool currentNSHasOwnVar(std::string_view) { return false; }

}  // namespace qk::compiler
