// Error reports: the coloured multi-line text printed for a failed run, REPL
// line or remote evaluation. The headline names the innermost failure, a
// snippet shows the source line with a caret under the column, and a stack
// trace lists the calls that led there. Colour codes are always emitted.
#pragma once

#include <string>

#include "base/error.h"
#include "vm/data/source_info.h"

namespace qk::vm {

// What the compiler's CompileError implements, so that a compile failure gets
// the shorter report: its innermost message and the innermost position of
// its chain. Every error of kind Compile is one of these.
class compileErrorLike : public errors::ChainedError {
 public:
  constexpr compileErrorLike() : ChainedError(errors::ErrorKind::Compile) {}
  virtual std::string InnermostMessage() const = 0;
  virtual const SourceInfo* InnermostSource() const = 0;
};

inline const compileErrorLike* asCompileErrorLike(const Error* e) {
  return e && e->kind() == errors::ErrorKind::Compile ? static_cast<const compileErrorLike*>(e) : nullptr;
}

// The whole report of err (never null), ending with a line feed.
std::string FormatError(const Error* err);
// The report of a compile error: headline and snippet, no stack trace.
std::string formatCompileError(const compileErrorLike* ce);
// Appends the source excerpt for one position: the "-->" line, and when the
// registered source has that line, the line itself with a caret mark.
void writeSnippet(std::string& out, const SourceInfo& pos);

}  // namespace qk::vm
