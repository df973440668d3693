// The reader's and the compiler's errors.
//
// ReaderError: a read failure at a position of a named input. An input
// failure (the end of input) is wrapped: "unexpected error" whose cause it
// is. The error of a nested read passes up as it is, so a failure deep in a
// form is reported once; a step that names its context ("reading quoted
// form") adds one layer at most. IsEOF tells the clean end of the input
// through that chain.
//
// CompileError: a compile failure with an optional position and cause. The
// form compilers wrap the error of a sub-form in one naming the step, so the
// text lists every layer while reports show the innermost message and the
// first position found going inwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "vm/engine/error_report.h"
#include "vm/data/source_info.h"

namespace qk::compiler {

// The input's end-of-input condition (one shared error object).
Error* ErrEOF();
// Whether err is the end of input itself, or a ReaderError whose chain ends
// in it (the compiler's test for the normal end of a text).
bool isErrorEOF(const Error* err);

class ReaderError final : public errors::ChainedError {
 public:
  ReaderError(std::string_view inputName, std::string_view message, int64_t pos, int64_t line, int64_t column)
      : ChainedError(errors::ErrorKind::Reader),
        inputName(vm::gcStrdup(inputName)),
        message(errors::keepText(message)),
        pos(pos),
        line(line),
        column(column) {}

  // "Syntax error reading source at (name:line:column).\nmessage", one-based,
  // followed by the caused-by lines.
  std::string Text() const override;
  // The cause is the end of input, or a ReaderError whose IsEOF holds.
  bool IsEOF() const;

  const char* inputName;
  std::string_view message;
  int64_t pos, line, column;  // zero-based, where the failure was found
  // A limit of the reader was reached (nesting too deep, an expansion too
  // large): passed up unwrapped, so the error does not grow a layer per level
  // of the nesting that caused it, and keeps its own message.
  bool overLimit = false;
};

inline const ReaderError* asReaderError(const Error* e) {
  return e && e->kind() == errors::ErrorKind::Reader ? static_cast<const ReaderError*>(e) : nullptr;
}

class CompileError final : public vm::compileErrorLike {
 public:
  explicit CompileError(std::string_view message, const vm::SourceInfo* source = nullptr)
      : message(errors::keepText(message)), source(source) {}

  // "CompileError: message" and the caused-by lines.
  std::string Text() const override;

  const vm::SourceInfo* Source() const { return source; }
  // The own position, else that of a CompileError cause (recursively).
  const vm::SourceInfo* InnermostSource() const override;
  // The deepest message: the own one without a cause, a CompileError cause's
  // innermost one, or any other cause's whole text.
  std::string InnermostMessage() const override;

  std::string_view message;
  const vm::SourceInfo* source;
  // Nesting too deep to compile: passed up unwrapped (see ReaderError).
  bool tooDeep = false;
};

inline CompileError* NewCompileError(std::string_view message) { return new CompileError(message); }
inline CompileError* NewCompileErrorWithSource(std::string_view message, const vm::SourceInfo* info) {
  return new CompileError(message, info);
}
inline const CompileError* asCompileError(const Error* e) {
  return e && e->kind() == errors::ErrorKind::Compile ? static_cast<const CompileError*>(e) : nullptr;
}

}  // namespace qk::compiler
