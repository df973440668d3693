// The library texts written in the language (src/rt/lib/*.qk), carried in
// the executable. The table is generated at build time, one entry per file,
// named after the file without its extension, in name order.
#pragma once

#include <cstddef>
#include <string_view>

namespace qk::rt {

struct EmbeddedText {
  const char* name;
  std::string_view text;
};

extern const EmbeddedText kEmbeddedTexts[];
extern const std::size_t kEmbeddedTextCount;

}  // namespace qk::rt
