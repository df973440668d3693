// The source registry: every source text that was compiled, by input name,
// from which error reports take the line they show. Process-wide, guarded by
// a reader-writer lock; it never shrinks.
#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/gc.h"

namespace qk::vm {

class sourceRegistry {
 public:
  // Stores the text under the name, replacing an earlier text of that name.
  void Register(std::string_view name, std::string_view text);
  // The zero-based line of the text registered under name (without its line
  // feed; a carriage return before it stays). Empty for an unknown name or a
  // line out of range.
  std::string GetLine(std::string_view name, int line);

 private:
  std::shared_mutex mu_;
  // Keys and texts are collector copies; a text replaced while a reader
  // still splits it stays alive through the reader's reference.
  GcUnorderedMap<std::string_view, std::string_view> sources_;
};

sourceRegistry& SourceRegistry();

}  // namespace qk::vm
