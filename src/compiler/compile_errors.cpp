/*
 * Builds the messages of reader and compile errors by following their cause chains, and recognises
 * end of input by the address of one shared error object that a chain may end in.
 */
#include "compiler/compile_errors.h"

#include "base/fmt.h"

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

// Compares addresses, not text, so another error that reads "EOF" does not count. A reader error
// counts when its chain ends in theEOF.
bool isErrorEOF(const Error* err) {
  if (err == &theEOF) return true;
  const ReaderError* re = asReaderError(err);
  return re && re->IsEOF();
}

// The chain of nested reads is walked in a loop: it has one layer per
// nesting level of the text.
std::string ReaderError::Text() const {
  std::string out;
  const Error* e = this;
  for (const ReaderError* re; (re = asReaderError(e));) {
    out += vm::Sprintf("Syntax error reading source at (%s:%d:%d).\n%s", re->inputName, re->line + 1,
                       re->column + 1, re->message);
    e = re->cause;
    if (!e) return out;
    out += "\n\tcaused by ";
  }
  return out + e->Text();
}

bool ReaderError::IsEOF() const {
  // Iterative: nested reads build one layer per level.
  for (const ReaderError* e = this;;) {
    if (!e->cause) return false;
    if (e->cause == &theEOF) return true;
    e = asReaderError(e->cause);
    if (!e) return false;
  }
}

std::string CompileError::Text() const { return errors::AddCause(this, "CompileError: " + std::string(message)); }

// Despite the name, returns the first source found going from the outermost error inwards.
const vm::SourceInfo* CompileError::InnermostSource() const {
  for (const CompileError* e = this; e; e = asCompileError(e->cause))
    if (e->source) return e->source;
  return nullptr;
}

// Follows causes to the deepest compile error; a cause of another type ends the walk and supplies
// its own text.
std::string CompileError::InnermostMessage() const {
  const CompileError* e = this;
  while (e->cause) {
    const CompileError* inner = asCompileError(e->cause);
    if (!inner) return e->cause->Text();
    e = inner;
  }
  return std::string(e->message);
}

}  // namespace qk::compiler
