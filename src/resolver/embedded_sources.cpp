/*
 * Finds a namespace's embedded source text by name. The name must be in a fixed list, then its
 * dots become underscores and the embedded texts are searched for it. An unlisted name, or a
 * listed one without a text, gives an empty view.
 */
#include "resolver/embedded_sources.h"

#include <string>

#include "rt/embedded_texts.h"

namespace qk::resolver {

namespace {

constexpr std::string_view kNames[] = {
    "walk",         "core",          "test",          "string",         "set",
    "pprint",       "edn",           "io",            "async",          "zip",
    "data",         "ir.data",       "ir.zipper",     "ir.passes",      "ir.dominance",
    "ir.lower",     "ir.passes.dce", "ir.passes.constfold", "ir.passes.cse", "ir.passes.typeinfer",
    "ir.passes.licm", "ir.build",    "ir.validate",   "ir.passes.pipeline", "ir.dump",
    "check",
};
static_assert(std::size(kNames) == 26);

}  // namespace

std::string_view EmbeddedSource(std::string_view ns) {
  bool known = false;
  for (auto n : kNames) known = known || n == ns;
  if (!known) return {};
  // "ir.passes.dce" looks for "ir_passes_dce"; the list check came first, so that underscored
  // spelling is itself refused.
  std::string file(ns);
  for (char& c : file)
    if (c == '.') c = '_';
  for (size_t i = 0; i < rt::kEmbeddedTextCount; i++)
    if (file == rt::kEmbeddedTexts[i].name) return rt::kEmbeddedTexts[i].text;
  return {};
}

std::span<const std::string_view> embeddedSourceNames() { return kNames; }

}  // namespace qk::resolver
