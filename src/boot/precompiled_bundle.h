// Loading the precompiled core bundle at start-up: the core library's
// compiled chunk runs instead of its source text being compiled, and the
// other bundled namespaces wait, as chunks, for their first require.
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"

namespace qk::vm {
class CodeChunk;
class Consts;
}  // namespace qk::vm

namespace qk::boot {


// Decodes the bundle and runs core's chunk. On success the namespace chunks
// are kept for bytecode::PrecompiledNSChunk and every bundled namespace but core, and
// "ir.data" (which bundled code names but the bundle does not carry), is
// marked as needing a load. consts becomes the bundle's pool as soon as it
// is decoded, even when core's chunk then fails. The bytes must live as long
// as the process (the executable's own are static data): the chunks' source
// maps are read from them when first needed.
Error* loadPrecompiledBundle(std::string_view bytes, vm::Consts*& consts);

// Marks every namespace whose text the executable carries (core excepted)
// as needing a load, so that a namespace a module's code made exist, empty,
// before the namespace was required is still loaded when it is.
void markEmbeddedNamespaces();

}  // namespace qk::boot
