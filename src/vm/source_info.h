// SourceInfo: where a form came from. Lines and columns are zero-based and
// printed one-based.
#pragma once

#include <string>
#include <string_view>

#include "vm/gc.h"

namespace qk::vm {

struct SourceInfo : GcObject {
  const char* file = "";  // collector text
  int line = 0;
  int col = 0;
  int endLine = 0;
  int endCol = 0;

  SourceInfo() = default;
  SourceInfo(std::string_view f, int l, int c, int el, int ec)
      : file(gcStrdup(f)), line(l), col(c), endLine(el), endCol(ec) {}

  // "file:line:col", one-based.
  std::string String() const;
};

// "<unknown>" for no position.
std::string sourceString(const SourceInfo* s);

}  // namespace qk::vm
