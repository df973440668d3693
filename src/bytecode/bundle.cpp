#include "bytecode/bundle.h"

#include "bytecode/reader.h"

namespace qk::bytecode {

namespace {

// The optimizer's namespaces (ir.*) stay out: they are compiled from their
// texts when first required, so that start-up never decodes them.
constexpr std::string_view kBundleOrder[] = {
    "core", "walk", "string", "set", "pprint", "edn", "io", "async", "test",
};
static_assert(std::size(kBundleOrder) == 9);

// Static data is scanned by the collector: the unit and its chunks stay.
ExecUnit* bundle = nullptr;

}  // namespace

std::span<const std::string_view> bundleOrder() { return kBundleOrder; }

vm::CodeChunk* PrecompiledNSChunk(std::string_view name) { return bundle ? bundle->ChunkOf(name) : nullptr; }

void setPrecompiledBundle(ExecUnit* unit) { bundle = unit; }

}  // namespace qk::bytecode
