#include "vm/source_info.h"

namespace qk::vm {

std::string SourceInfo::String() const {
  return std::string(file) + ":" + std::to_string(line + 1) + ":" + std::to_string(col + 1);
}

std::string sourceString(const SourceInfo* s) { return s ? s->String() : "<unknown>"; }

}  // namespace qk::vm
