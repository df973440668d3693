// Paths taken apart and put together as text, without asking the file
// system: what the resolver's search path and the pod cache both use.
#pragma once

#include <string>
#include <string_view>

namespace qk::resolver {

// dir and file joined by '/', then cleaned lexically: repeated separators
// and "." pieces dropped, ".." folded into the piece before it.
std::string joinPath(std::string_view dir, std::string_view file);
std::string cleanPath(std::string_view path);

}  // namespace qk::resolver
