/*
 * Defines the built-in type objects and how host values are boxed into them. BuiltinType::Box goes
 * through a per-type function pointer, and a type without one refuses with a TypeError.
 * initScalarTypes fills four of these pointers, so it must run before those types can box
 * anything.
 */
#include "vm/types.h"

#include "vm/errors.h"

namespace qk::vm {

// constinit demands static initialization, so these objects are ready before any dynamic
// initializer runs, whatever the file order.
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

ValueType* BuiltinType::Type() { return (flags_ & kSelfTyped) ? this : TypeType; }

HostValue BuiltinType::Unbox() {
  // Tested first, so it wins if both flags are set; with neither, the host gets a pointer to the
  // type.
  if (flags_ & kUnboxNone) return HostValue::none();
  if (flags_ & kUnboxSelf) return HostValue::ofObject(this);
  return HostValue::ofPtr(this, nullptr);
}

namespace {

Result boxNil(ValueType*, const HostValue&) { return NIL; }
Result boxVoid(ValueType*, const HostValue&) { return VOID; }
Result boxBoolean(ValueType* self, const HostValue& h) {
  if (h.k == HostValue::K::Bool) return Value::Bool(h.b);
  return refuseBox(self, h);
}
Result boxChar(ValueType* self, const HostValue& h) {
  if (h.k == HostValue::K::Char) return Value::MakeChar(static_cast<int32_t>(h.i));
  return refuseBox(self, h);
}

}  // namespace

void initScalarTypes() {
  theNilType.box = boxNil;
  theVoidType.box = boxVoid;
  theBooleanType.box = boxBoolean;
  theCharType.box = boxChar;
}

}  // namespace qk::vm
