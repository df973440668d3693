// Descriptions of host (C++) types, in place of run-time reflection: what
// boxing, host records and host functions need to know of a host type.
#pragma once

#include <string>

namespace qk::vm {

struct HostType {
  const char* fullName;  // e.g. "os.File"
  const char* bareName;  // e.g. "File"; empty for unnamed host types
};

// The bare name of a host type, for diagnostics.
inline std::string hostTypeName(const HostType* t) { return t && t->bareName ? t->bareName : ""; }

}  // namespace qk::vm
