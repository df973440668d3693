// What the reader and syntax-quote need to know of the current namespace
// (the value of core *ns*), read without a lock like the rest of the reader.
#pragma once

#include <string>
#include <string_view>

namespace qk::compiler {

// The current namespace's name.
std::string currentNSName();
// The name of the namespace the current namespace knows under this alias.
bool resolveAliasName(std::string_view alias, std::string& target);
// Whether the current namespace defines a var of this name itself (referred
// vars do not count).
bool currentNSHasOwnVar(std::string_view name);

}  // namespace qk::compiler
