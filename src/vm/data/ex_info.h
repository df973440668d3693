// ExInfo: the exception value of the language (ex-info). It is both a value
// and an error; its cause is reached only through Cause(), so caused-by lines
// stop at an ExInfo.
#pragma once

#include "base/error.h"
#include "vm/data/value.h"

namespace qk::vm {

class ExInfo final : public Object, public Error {
 public:
  static constexpr Kind kKind = Kind::ExInfo;
  ExInfo(std::string_view msg, Value data, Error* cause)
      : Object(Kind::ExInfo, 0), Error(errors::ErrorKind::ExInfo), message(errors::keepText(msg)), data(data), cause(cause) {}

  static void* operator new(std::size_t n) { return gcAlloc(n); }
  static void operator delete(void*) {}

  // Error
  std::string Text() const override { return std::string(message); }
  // Value
  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;

  std::string_view Message() const { return message; }
  Value Data() const { return data; }
  Error* Cause() const { return cause; }

  std::string_view message;
  Value data;  // a PersistentMap
  Error* cause;
};

inline ExInfo* NewExInfo(std::string_view msg, Value data, Error* cause) { return new ExInfo(msg, data, cause); }

// An Error* that is an ExInfo, as the value it is (or null).
inline ExInfo* asExInfo(Error* e) {
  return e && e->kind() == errors::ErrorKind::ExInfo ? static_cast<ExInfo*>(e) : nullptr;
}

}  // namespace qk::vm
