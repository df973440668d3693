// Errors travel as returned values: an operation gives a result and an Error*
// (null for success). Every error gives its full text through Text() (what a
// Go-style error() method would give). Errors that form a cause chain answer
// IsChain() and keep their cause; caused-by lines are added by AddCause.
#pragma once

#include <string>
#include <string_view>

#include "base/gc.h"

namespace qk::errors {

// The concrete kinds, for cheap type tests without dynamic_cast.
enum class ErrorKind : unsigned char {
  Plain,      // a message, optionally wrapping another error (%w)
  Type,       // TypeError
  Execution,  // ExecutionError
  Thrown,     // ThrownError: a value given to throw
  ExInfo,     // the language's exception value (also a Value)
  Compile,    // CompileError
  Reader,     // ReaderError
  Other,
};

class Error : public vm::GcObject {
 public:
  explicit constexpr Error(ErrorKind k) : kind_(k) {}
  ErrorKind kind() const { return kind_; }

  // The whole text, caused-by lines included.
  virtual std::string Text() const = 0;

  // The cause-chain interface: kinds that implement it keep one cause.
  virtual bool IsChain() const { return false; }
  virtual Error* GetCause() const { return nullptr; }
  // Stores the cause and returns this same error. Only for an error just made.
  virtual Error* Wrap(Error* cause) { return this; }

  // The error that a plain "%w" error wraps (not part of the cause chain).
  virtual Error* Unwrapped() const { return nullptr; }

 private:
  ErrorKind kind_;
};

// An error that keeps one cause: the base of the kinds that form a cause
// chain (Wrap stores the cause, GetCause gives it).
class ChainedError : public Error {
 public:
  explicit constexpr ChainedError(ErrorKind k) : Error(k) {}
  bool IsChain() const override { return true; }
  Error* GetCause() const override { return cause; }
  Error* Wrap(Error* c) override {
    cause = c;
    return this;
  }

  Error* cause = nullptr;
};

// A plain error carrying only its message (and, when made by Errorf with %w,
// the wrapped error).
class PlainError final : public Error {
 public:
  PlainError(std::string_view msg, Error* wrapped = nullptr)
      : Error(ErrorKind::Plain), msg_(vm::gcStrdup(msg)), len_(msg.size()), wrapped_(wrapped) {}
  std::string Text() const override { return std::string(msg_, len_); }
  Error* Unwrapped() const override { return wrapped_; }

 private:
  const char* msg_;
  size_t len_;
  Error* wrapped_;
};

// A copy of a message in collector memory, kept with its length: messages
// are byte strings and may hold any byte, NUL included.
inline std::string_view keepText(std::string_view s) { return {vm::gcStrdup(s), s.size()}; }

// A new plain error with this message.
inline Error* New(std::string_view msg) { return new PlainError(msg); }

// Finishes an error's text with the caused-by lines of its chain:
// text + "\n\tcaused by " + cause text, when the error has a cause.
std::string AddCause(const Error* e, std::string text);

// Whether target is err itself or lies on err's cause chain.
bool IsCausedBy(const Error* err, const Error* target);

}  // namespace qk::errors

namespace qk {
using errors::Error;
}

namespace qk::vm {

// A host fault: raised where an error must leave code that has no error
// result (lazy realisation inside a collection operation, Deref of a delay).
// Caught only at native-call boundaries, protected runs and the top of every
// thread.
struct thrownPanic {
  Error* err;
};
[[noreturn]] void raise(Error* err);

}  // namespace qk::vm
