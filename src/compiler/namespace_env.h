// What the reader and the compiler need of the namespaces: the current
// namespace (the value of core *ns*) and the registry. Read without a lock
// like the rest of the reader.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qk::vm {
class Namespace;
}

namespace qk::compiler {

// The current namespace's name; false before there is one.
bool currentNSName(std::string& out);
// The name of the namespace the current namespace knows under this alias.
bool resolveAliasName(std::string_view alias, std::string& target);
// Whether the current namespace defines a var of this name itself (referred
// vars do not count).
bool currentNSHasOwnVar(std::string_view name);

// The core namespace as the registry gives it ("core" through the alias
// table), or null when there is none.
vm::Namespace* coreNamespaceViaRegistry();
// The namespace of that name, loaded when the loader can; err when a loader
// is installed and the namespace still needs a load.
vm::Namespace* requireNamespace(std::string_view name, Error*& err);
// The registered namespace of exactly this name (no alias, no loader), else a
// new registered one that refers all of core.
vm::Namespace* namespaceForInNS(std::string_view name);

}  // namespace qk::compiler
