// Where namespaces are looked for on disk: the search path and how a
// namespace name turns into file names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/path.h"

namespace qk::resolver {

// The pieces of a path list split at ':', empty pieces dropped, in order.
std::vector<std::string> ParseSearchPaths(std::string_view text);

// The "paths" of dir/deps.edn: when its first form (comments skipped) is a map whose :paths is
// a vector, the vector's non-empty strings, in order (other elements are
// skipped). Empty when the file is missing or unreadable, does not read, has
// another shape, or nothing qualifies. The texts are not joined to dir.
std::vector<std::string> PathsFromDepsEdn(std::string_view dir);

// The four file names tried for a namespace, in order: the name's pieces
// (split at '.') joined by '/', then the same with '-' made '_' in every
// piece, each with ".qk" and then with ".cljc".
std::vector<std::string> namespaceFileCandidates(std::string_view ns);

}  // namespace qk::resolver
