#include "bytecode/bundle.h"

#include "bytecode/reader.h"

namespace qk::bytecode {

namespace {

constexpr std::string_view kBundleOrder[] = {
    "core",          "walk",          "string",        "set",
    "pprint",        "edn",           "io",            "async",
    "test",          "ir.zipper",     "ir.passes",     "ir.dominance",
    "ir.lower",      "ir.passes.dce", "ir.passes.constfold", "ir.passes.cse",
    "ir.passes.typeinfer", "ir.passes.licm", "ir.build", "ir.validate",
    "ir.passes.pipeline",  "ir.dump",
};
static_assert(std::size(kBundleOrder) == 22);

// Static data is scanned by the collector: the unit and its chunks stay.
ExecUnit* bundle = nullptr;

}  // namespace

std::span<const std::string_view> bundleOrder() { return kBundleOrder; }

vm::CodeChunk* PrecompiledNSChunk(std::string_view name) { return bundle ? bundle->ChunkOf(name) : nullptr; }

void setPrecompiledBundle(ExecUnit* unit) { bundle = unit; }

}  // namespace qk::bytecode
