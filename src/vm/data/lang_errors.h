// The error kinds of the value model: TypeError, ExecutionError and
// ThrownError. (ExInfo, the language's exception value, is in ex_info.h.)
#pragma once

#include <string>

#include "base/error.h"
#include "vm/data/host_value.h"
#include "vm/data/source_info.h"
#include "vm/data/value.h"

namespace qk::vm {

class ValueType;

// "TypeError: <type name> <message>[ <expected type name>]".
class TypeError final : public errors::ChainedError {
 public:
  // The offending value is a language value ...
  TypeError(Value value, std::string_view message, ValueType* expected)
      : ChainedError(errors::ErrorKind::Type), message(errors::keepText(message)), value(value), expected(expected) {}
  // ... or a plain host value.
  TypeError(const HostValue& host, std::string_view message, ValueType* expected)
      : ChainedError(errors::ErrorKind::Type), message(errors::keepText(message)), host(host), isHost(true), expected(expected) {}

  std::string Text() const override;

  std::string_view message;
  Value value;
  HostValue host;
  bool isHost = false;
  ValueType* expected;
};

inline TypeError* NewTypeError(Value value, std::string_view message, ValueType* expected) {
  return new TypeError(value, message, expected);
}

// "ExecutionError: <message>", with an optional source position and cause.
class ExecutionError final : public errors::ChainedError {
 public:
  explicit ExecutionError(std::string_view message)
      : ChainedError(errors::ErrorKind::Execution), message(errors::keepText(message)) {}

  std::string Text() const override;
  ExecutionError* WithSource(const SourceInfo* s) {
    source = s;
    return this;
  }

  std::string_view message;
  const SourceInfo* source = nullptr;
};

inline ExecutionError* NewExecutionError(std::string_view message) { return new ExecutionError(message); }

// A language value given to throw.
class ThrownError final : public Error {
 public:
  explicit ThrownError(Value v) : Error(errors::ErrorKind::Thrown), value(v) {}
  std::string Text() const override;
  Value value;
};

inline ThrownError* NewThrownError(Value v) { return new ThrownError(v); }

// The bare name of a host value's type ("int64", "string"; empty for host
// types without a name of their own).
std::string hostTypeBareName(const HostValue& h);

}  // namespace qk::vm

namespace qk::vm {

inline ExecutionError* asExecutionError(Error* e) {
  return e && e->kind() == errors::ErrorKind::Execution ? static_cast<ExecutionError*>(e) : nullptr;
}
inline ThrownError* asThrownError(Error* e) {
  return e && e->kind() == errors::ErrorKind::Thrown ? static_cast<ThrownError*>(e) : nullptr;
}
inline TypeError* asTypeError(Error* e) {
  return e && e->kind() == errors::ErrorKind::Type ? static_cast<TypeError*>(e) : nullptr;
}

// The text of the innermost error: steps from err through the causes of
// ExecutionErrors that have one and gives the whole text of the error
// reached.
std::string innermostMessage(Error* err);

// The value a catch handler receives for err: the thrown value itself when a
// ThrownError lies under err's "calling" layers; otherwise a new ExInfo with
// the innermost message, whose data is {:trace ("f (file:line:col)" ...)}
// for the "calling" layers (outermost first), or {} when there are none.
Value errorToValue(Error* err);

}  // namespace qk::vm
