// A recursive-descent parser of one Go expression: every expression form of
// Go's grammar, types (named and qualified, pointer, slice, array, map,
// channel, function, struct and interface types, generic instantiation) and
// function literals with their statements. Positions count from 1 at the
// text's first byte.
#pragma once

#include <string>
#include <string_view>

#include "rt/gogen/ast.h"

namespace qk::gogen {

struct ParseResult {
  Node* node = nullptr;
  std::string error;  // "line:column: message" of the first syntax error
  bool ok() const { return error.empty(); }
};

// The whole text must be one expression.
ParseResult parseExpr(std::string_view text);

}  // namespace qk::gogen
