// Text handed to the operating system. The system reads a C string up to
// its first NUL byte, so a text holding one would silently name something
// else ("out\0.txt" would create "out"). Every hand-off of the host
// namespaces (paths, program names, arguments, environment entries, socket
// addresses) converts through sysText, which refuses such a text; the caller
// then reports EINVAL ("invalid argument") in the form of its own failures.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qk::rt {

// Whether the text can go to the system as it is: it holds no NUL byte.
inline bool isSysText(std::string_view text) { return text.find('\0') == std::string_view::npos; }

// Whether every text of a list can.
inline bool allSysText(const std::vector<std::string>& texts) {
  for (const std::string& t : texts)
    if (!isSysText(t)) return false;
  return true;
}

}  // namespace qk::rt
