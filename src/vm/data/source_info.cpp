/*
 * Turns the start of a source range into text and lets callers pass null when no position is
 * known.
 */
#include "vm/data/source_info.h"

namespace qk::vm {

std::string SourceInfo::String() const {
  std::string s(File);
  s += ':';
  s += std::to_string(static_cast<long long>(Line) + 1);
  s += ':';
  s += std::to_string(static_cast<long long>(Column) + 1);
  return s;
}

std::string sourceString(const SourceInfo* s) { return s ? s->String() : "<unknown>"; }

}  // namespace qk::vm
