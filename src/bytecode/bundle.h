// The decoded precompiled bundle as the resolver sees it: the order in which
// the bundled namespaces' texts are compiled into it, and the chunk of each
// namespace it carries. Start-up (src/boot/) decodes the bundle and hands the
// unit over; nothing here runs code.
#pragma once

#include <span>
#include <string_view>

namespace qk::vm {
class CodeChunk;
}

namespace qk::bytecode {

struct ExecUnit;

// The namespaces of the bundle, in the order their texts are compiled into
// it (core first; its chunk is the bundle's main chunk).
std::span<const std::string_view> bundleOrder();

// The chunk of a namespace carried precompiled in the core bundle, or null.
vm::CodeChunk* PrecompiledNSChunk(std::string_view name);

// Keeps the decoded bundle for PrecompiledNSChunk (for the whole process).
void setPrecompiledBundle(ExecUnit* unit);

}  // namespace qk::bytecode
