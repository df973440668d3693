/*
 * Builds the texts of the value model's errors and turns an error into the value a catch handler
 * receives. innermostMessage and errorToValue walk the cause links of nested ExecutionErrors and
 * stop at the first error of another kind; errorToValue makes a trace from the layers passed,
 * unless it finds a thrown value.
 */
#include "vm/data/lang_errors.h"

#include "vm/data/ex_info.h"
#include "vm/data/host_type.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/string.h"
#include "vm/data/types.h"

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
    // None and Values have no name here.
    default: return "";
  }
}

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
  return errors::AddCause(this, "ExecutionError: " + std::string(message));
}

std::string ThrownError::Text() const {
  // An ExInfo shows just its message; other values show their String().
  if (value.is<ExInfo>()) return std::string(value.as<ExInfo>()->message);
  return value.String();
}

std::string innermostMessage(Error* err) {
  Error* e = err;
  // An ExecutionError without a cause is itself the result, prefix included; a null err gives an
  // empty string.
  while (ExecutionError* x = asExecutionError(e)) {
    if (!x->cause) break;
    e = x->cause;
  }
  return e ? e->Text() : std::string();
}

namespace {

constexpr std::string_view kCalling = "calling ";

}  // namespace

Value errorToValue(Error* err) {
  for (Error* e = err; e;) {
    if (ThrownError* t = asThrownError(e)) return t->value;
    ExecutionError* x = asExecutionError(e);
    if (!x) break;
    e = x->cause;
  }

  GcVector<Value> trace;
  for (ExecutionError* x = asExecutionError(err); x; x = asExecutionError(x->cause)) {
    std::string_view msg = x->message;
    // Layers with another message, or with nothing after the prefix, add no entry. A message
    // "calling f" contributes "f" and its position in brackets.
    if (msg.size() <= kCalling.size() || !msg.starts_with(kCalling)) continue;
    std::string entry(msg.substr(kCalling.size()));
    entry += " (";
    entry += sourceString(x->source);
    entry += ')';
    trace.push_back(NewString(entry));
  }
  Value data = EmptyPersistentMap;
  if (!trace.empty()) {
    Value kv[] = {InternKeyword("trace"), NewList(Args(trace.data(), trace.size()))};
    data = NewPersistentMap(kv);
  }
  return NewExInfo(innermostMessage(err), data, nullptr);
}

}  // namespace qk::vm
