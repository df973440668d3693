/*
 * Gives reader and compile errors their text and answers questions about their chains of causes.
 * End of input is a single static object recognised by its address, so a chain counts as end of
 * input only when reader errors alone lead down to it.
 */
#include "compiler/errors.h"

#include "vm/fmt.h"

namespace qk::compiler {

namespace {
class EOFError final : public Error {
 public:
  constexpr EOFError() : Error(errors::ErrorKind::Other) {}
  std::string Text() const override { return "EOF"; }
};
constinit EOFError theEOF;
}  // namespace

Error* ErrEOF() { return &theEOF; }

bool isErrorEOF(const Error* err) {
  if (err == &theEOF) return true;
  const ReaderError* re = asReaderError(err);
  return re && re->IsEOF();
}

std::string ReaderError::Text() const {
  return errors::AddCause(this, vm::Sprintf("Syntax error reading source at (%s:%d:%d).\n%s", inputName, line + 1,
                                            column + 1, std::string_view(message)));
}

bool ReaderError::IsEOF() const {
  // Iterative: nested reads build one layer per level.
  for (const ReaderError* e = this;;) {
    if (!e->cause) return false;
    if (e->cause == &theEOF) return true;
    e = asReaderError(e->cause);
    // An error of another kind ends the search, even if an end of input lies beneath it.
    if (!e) return false;
  }
}

std::string CompileError::Text() const { return errors::AddCause(this, "CompileError: " + std::string(message)); }

const vm::SourceInfo* CompileError::InnermostSource() const {
  for (const CompileError* e = this; e; e = asCompileError(e->cause))
    if (e->source) return e->source;
  return nullptr;
}

std::string CompileError::InnermostMessage() const {
  const CompileError* e = this;
  while (e->cause) {
    const CompileError* inner = asCompileError(e->cause);
    // The first cause that is not a CompileError supplies its full text; without one, the deepest
    // CompileError gives its bare message, without the prefix Text adds.
    if (!inner) return e->cause->Text();
    e = inner;
  }
  return e->message;
}

}  // namespace qk::compiler
