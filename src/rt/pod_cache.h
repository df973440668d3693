// Finding a pod's executable: an unversioned pod on PATH (or at the path it
// names), a versioned one in the pod cache, under BABASHKA_PODS_DIR when it
// is set and not empty, else ~/.babashka/pods, at
// repository/<name>/<version>/linux/<arch>.
//
// Only the pod's own executable in that directory is ever run: the file a
// manifest.edn there names ({:executable "file"}), else the file named after
// the pod (the last segment of its name), which must be a plain file with
// its executable bit set. Whatever else the directory holds (checksums,
// READMEs, the manifest) is never started. When "<executable>.sha256" is
// present, the executable's SHA-256 must match the digest it begins with.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qk::rt {

// The executable to start for the pod; an empty version means none.
[[nodiscard]] Error* resolvePodBinary(std::string_view name, std::string_view version, std::string& path);
[[nodiscard]] Error* findCachedPod(std::string_view name, std::string_view version, std::string& path);

// The lower-case hexadecimal SHA-256 digest of the bytes.
std::string sha256Hex(std::string_view bytes);

}  // namespace qk::rt
