// SourceInfo: where a form came from, a position range in a named input.
// Lines and columns are zero-based and printed one-based.
#pragma once

#include <string>
#include <string_view>

#include "base/gc.h"

namespace qk::vm {

struct SourceInfo : GcObject {
  const char* File = "";  // collector text
  int Line = 0;
  int Column = 0;
  int EndLine = 0;
  int EndColumn = 0;

  SourceInfo() = default;
  SourceInfo(std::string_view file, int line, int column, int endLine, int endColumn)
      : File(gcStrdup(file)), Line(line), Column(column), EndLine(endLine), EndColumn(endColumn) {}

  // "file:line:column", one-based; the end of the range is not shown.
  std::string String() const;
};

// The printed position, "<unknown>" for no position.
std::string sourceString(const SourceInfo* s);

}  // namespace qk::vm
