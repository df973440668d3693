// The namespaces whose source text the executable carries. The text of
// namespace N is the library file src/rt/lib/<N with '.' made '_'>.qk
// ("ir.passes.cse" is ir_passes_cse.qk); a namespace whose file is missing or
// empty counts as absent.
#pragma once

#include <span>
#include <string_view>

namespace qk::resolver {

// The carried text of the namespace, or empty.
std::string_view EmbeddedSource(std::string_view ns);
// Every namespace of the table, in table order.
std::span<const std::string_view> embeddedSourceNames();

}  // namespace qk::resolver
