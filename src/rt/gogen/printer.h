// The formatting printer of Go syntax trees: canonical gofmt layout
// (indentation by tabs, alignment by spaces at a tab width of 8, number
// literals with lower-case prefixes and exponents), with line breaks, the
// place of comments and the one-line or multi-line form of lists decided by
// the nodes' positions, read as lines of the synthetic file.
#pragma once

#include <string>
#include <string_view>

#include "rt/gogen/ast.h"

namespace qk::gogen {

// The synthetic file: position p (1 <= p <= kSynthFileEnd) lies on line
// min(p, kSynthLines); other positions are none.
inline constexpr Pos kSynthFileSize = Pos{1} << 28;
inline constexpr Pos kSynthFileEnd = kSynthFileSize + 1;  // the last position
inline constexpr Pos kSynthLines = 0x100000;
inline int64_t lineOf(Pos p) {
  if (p < 1 || p > kSynthFileEnd) return 0;
  return p < kSynthLines ? p : kSynthLines;
}

struct PrintResult {
  std::string text;
  // Set when the node cannot be printed: `refused` for a kind the printer
  // does not print, otherwise a fault such as a required child left absent.
  std::string error;
  bool refused = false;
  bool ok() const { return error.empty(); }
};

// Prints an expression, statement, declaration, spec node or file. The
// text of a file ends with a newline.
PrintResult printNode(const Node* n);

}  // namespace qk::gogen
