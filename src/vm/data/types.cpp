/*
 * Builds one global object per row of the built-in type table and gives type objects their
 * behaviour for naming, unboxing and boxing. Boxing a host value goes through a function pointer
 * that each built-in type holds; it starts null, so a type refuses host values until a start-up
 * step such as initScalarTypes fills it in. Refusals made here end in refuseBox, so they carry the
 * same wording.
 */
#include "vm/data/types.h"

#include "vm/data/lang_errors.h"
#include "vm/data/host_type.h"

namespace qk::vm {

// constinit demands initialization at compile time, so static constructors elsewhere can already
// use these objects and the pointers to them.
#define QK_DEFINE_TYPE(G, N, F) constinit BuiltinType the##G{N, F};
QK_BUILTIN_TYPES(QK_DEFINE_TYPE)
#undef QK_DEFINE_TYPE

Result refuseBox(ValueType* expected, const HostValue& h) {
  return new TypeError(h, "can't be boxed as", expected);
}

Result ValueType::Box(const HostValue& h) { return refuseBox(this, h); }
ValueType* ValueType::Type() { return TypeType; }
void ValueType::Print(std::string& out) { out += Name(); }
HostValue ValueType::Unbox() { return HostValue::ofPtr(this, nullptr); }

Result BuiltinType::Box(const HostValue& h) {
  if (box) return box(this, h);
  return refuseBox(this, h);
}

// A self-typed object answers itself: the type of NilType is NilType, while the type of IntType is
// TypeType.
ValueType* BuiltinType::Type() { return (flags_ & kSelfTyped) ? this : TypeType; }

HostValue BuiltinType::Unbox() {
  if (flags_ & kUnboxNone) return HostValue::none();
  if (flags_ & kUnboxSelf) return HostValue::ofObject(this);
  return HostValue::ofPtr(this, nullptr);
}

bool hostStringOf(const HostValue& h, std::string_view& out) {
  if (h.k == HostValue::K::String) {
    out = std::string_view(h.s, h.n);
    return true;
  }
  // In this form h.ptr points at a string_view, not at characters. Either way out only borrows the
  // host's text, and it stays unchanged when the result is false.
  if (h.k == HostValue::K::Ptr && h.type == &hostStringType && h.ptr) {
    out = *static_cast<const std::string_view*>(h.ptr);
    return true;
  }
  return false;
}

namespace {

Result boxNil(ValueType*, const HostValue&) { return NIL; }
Result boxVoid(ValueType*, const HostValue&) { return VOID; }
// A host value of this native kind, or of the described host type.
bool isHost(const HostValue& h, HostValue::K native, const HostType* described) {
  // The null test on h.ptr lets the box functions dereference it whenever the native kind did not
  // match.
  return h.k == native || (h.k == HostValue::K::Ptr && h.type == described && h.ptr);
}

Result boxBoolean(ValueType* self, const HostValue& h) {
  if (!isHost(h, HostValue::K::Bool, &hostBoolType)) return refuseBox(self, h);
  return Value::Bool(h.k == HostValue::K::Bool ? h.b : *static_cast<const bool*>(h.ptr));
}
Result boxChar(ValueType* self, const HostValue& h) {
  if (!isHost(h, HostValue::K::Char, &hostInt32Type)) return refuseBox(self, h);
  // A described 32-bit integer is taken as a code point, so 65 boxes as the character A.
  return Value::MakeChar(h.k == HostValue::K::Char ? static_cast<int32_t>(h.i) : *static_cast<const int32_t*>(h.ptr));
}

}  // namespace

void initScalarTypes() {
  theNilType.box = boxNil;
  theVoidType.box = boxVoid;
  theBooleanType.box = boxBoolean;
  theCharType.box = boxChar;
}

}  // namespace qk::vm
