/*
 * Builds the message texts of the error classes: type and execution errors get a prefix and pass
 * through AddCause, while a thrown value supplies its own text.
 */
#include "vm/errors.h"

#include "vm/ex_info.h"
#include "vm/host_type.h"
#include "vm/types.h"

namespace qk::vm {

std::string hostTypeBareName(const HostValue& h) {
  switch (h.k) {
    case HostValue::K::Bool: return "bool";
    case HostValue::K::Int: return "int64";
    case HostValue::K::Float: return "float64";
    case HostValue::K::Char: return "int32";
    case HostValue::K::String: return "string";
    case HostValue::K::Ptr: return h.type ? hostTypeName(h.type) : "";
    case HostValue::K::Object: return h.obj ? std::string(h.obj->Type()->Name()) : "";
    default: return "";
  }
}

// The offending type's name comes from the host value when isHost is set, else from value if
// present; the expected type's name goes last, and only when one is given.
std::string TypeError::Text() const {
  std::string s = "TypeError: ";
  if (isHost) s += hostTypeBareName(host);
  else if (value.isPresent()) s += value.Type()->Name();
  s += ' ';
  s += message;
  if (expected) {
    s += ' ';
    s += expected->Name();
  }
  return errors::AddCause(this, s);
}

std::string ExecutionError::Text() const {
  return errors::AddCause(this, std::string("ExecutionError: ") + message);
}

std::string ThrownError::Text() const {
  if (value.is<ExInfo>()) return value.as<ExInfo>()->message;
  return value.String();
}

}  // namespace qk::vm
