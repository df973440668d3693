// Descriptions of host (C++) types, in place of run-time reflection: what
// boxing, host records and host functions need to know of a host type.
//
// A HostType is an explicit descriptor: the type's full and bare names (in the
// host's written form, "*os.File", "[]string", "func(string) int"), its kind,
// the layout of one value of it ("storage"), its element, key and field
// descriptors, its exposed methods and, for functions, its signature. A
// descriptor is identified by its address: two descriptors are two types.
//
// Storage of one value, by kind (every host type is plain, trivially copyable
// data, so values are copied with memcpy):
//   Bool: bool.  Int, Int64: int64_t.  Int8..Int32: int8_t..int32_t.
//   Uint, Uint64, Uintptr: uint64_t.  Uint8..Uint32: uint8_t..uint32_t.
//   Float32: float.  Float64: double.  Complex64/128: two floats/doubles.
//   String: std::string_view (bytes in collector or static memory).
//   Slice: HostSlice (data null: an absent list).  Array: `len` elements.
//   Pointer, UnsafePointer: void*.  Map, Chan: void* handle of the host
//   object (null: absent).  Func: const HostFunc* (null: absent).
//   Interface: by `iface`: Any holds a HostValue, ValueIface a Value, Error
//   an Error*.  Struct: the fields at their offsets.
//
// A HostValue of form Ptr carries a host value of any described type the way
// an interface slot does: for the pointer-shaped kinds (Pointer, Map, Chan,
// Func, UnsafePointer) `ptr` is the value itself, for every other kind `ptr`
// points at its storage.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vm/data/host_value.h"
#include "vm/data/value.h"

namespace qk::vm {

enum class HostKind : uint8_t {
  Invalid, Bool, Int, Int8, Int16, Int32, Int64, Uint, Uint8, Uint16, Uint32, Uint64, Uintptr,
  Float32, Float64, Complex64, Complex128, Array, Chan, Func, Interface, Map, Pointer, Slice, String,
  Struct, UnsafePointer,
};

// What an interface slot can hold.
enum class HostIface : uint8_t {
  Any,         // any host value (storage: HostValue)
  ValueIface,  // the language's Value interface (storage: Value)
  Error,       // the host's error type (storage: Error*)
};

struct HostType;
struct HostFunc;

// A list: `len` elements of the element type, contiguous at `data`.
struct HostSlice {
  void* data = nullptr;
  size_t len = 0;
};

// A typed view of HostSlice for C++ code that fills or reads lists.
template <class T>
struct HostList {
  T* data = nullptr;
  size_t len = 0;
  bool absent() const { return data == nullptr; }
  T* begin() const { return data; }
  T* end() const { return data + len; }
};
static_assert(sizeof(HostList<int>) == sizeof(HostSlice));

// One field of a host structure. `exported` fields are the ones the host
// type exposes; `tag` holds key-and-quoted-value annotations in the form
//   quenk:"dir?" other:"x"
struct HostField {
  const char* name;
  const HostType* type;
  size_t offset;
  bool exported = true;
  const char* tag = "";
};

// One exposed method: a function whose first parameter is the receiver.
struct HostMethod {
  const char* name;
  const HostType* type;  // a Func type
  const HostFunc* fn;
};

// The signature of a function type. A variadic function's last parameter is
// a Slice type whose elements collect the remaining arguments.
struct HostFuncSig {
  std::span<const HostType* const> params;
  std::span<const HostType* const> results;
  bool variadic = false;
};

// A host function value. `call` gets, for each parameter, a pointer to a
// value of its type, and writes each result at the given address.
struct HostFunc {
  void (*call)(const HostFunc* self, void* const* args, void* const* results);
  const void* ctx = nullptr;
};

struct HostType {
  const char* fullName = "";  // the complete written form
  const char* bareName = "";  // the type's own name; "" for unnamed types
  HostKind kind = HostKind::Invalid;
  size_t size = 0;            // bytes of one value's storage
  const HostType* elem = nullptr;  // Pointer, Slice, Array, Chan: element; Map: value
  const HostType* key = nullptr;   // Map
  size_t len = 0;                  // Array
  HostIface iface = HostIface::Any;
  std::span<const HostField> fields = {};    // Struct
  // The exposed methods; a function, because a method's signature names the
  // receiver's type, which is being described.
  std::span<const HostMethod> (*methods)() = nullptr;
  const HostFuncSig* sig = nullptr;     // Func
  // Map: calls each(ctx, key storage, value storage) for every entry, in the
  // table's own order.
  void (*mapRange)(const void* table, void (*each)(void* ctx, const void* k, const void* v), void* ctx) = nullptr;
  // The value's default text form; null: a generic form by kind.
  void (*format)(std::string& out, const void* storage) = nullptr;
};

// Whether values of the kind are stored as one pointer-sized handle.
inline bool hostPointerShaped(HostKind k) {
  return k == HostKind::Pointer || k == HostKind::Map || k == HostKind::Chan || k == HostKind::Func ||
         k == HostKind::UnsafePointer;
}
bool hostIsSignedInt(HostKind k);
bool hostIsUnsignedInt(HostKind k);
bool hostIsFloat(HostKind k);

// The bare name of a host type, for diagnostics.
inline std::string hostTypeName(const HostType* t) { return t && t->bareName ? t->bareName : ""; }

// ---- Descriptors of the host's own types ----

extern const HostType hostBoolType;     // bool
extern const HostType hostIntType;      // int: the plain machine integer
extern const HostType hostInt8Type;     // int8
extern const HostType hostInt16Type;    // int16
extern const HostType hostInt32Type;    // int32 (also a code point)
extern const HostType hostInt64Type;    // int64
extern const HostType hostUintType;     // uint
extern const HostType hostUint8Type;    // uint8 (a byte)
extern const HostType hostUint16Type;   // uint16
extern const HostType hostUint32Type;   // uint32
extern const HostType hostUint64Type;   // uint64
extern const HostType hostUintptrType;  // uintptr
extern const HostType hostFloat32Type;  // float32
extern const HostType hostFloat64Type;  // float64
extern const HostType hostStringType;   // string
extern const HostType hostAnyType;      // interface {}
extern const HostType hostValueType;    // vm.Value
extern const HostType hostErrorType;    // error

// Descriptors made on demand for composite types; each call with the same
// element gives the same descriptor.
const HostType* hostPointerTo(const HostType* elem);
const HostType* hostSliceOf(const HostType* elem);

// ---- Values and views ----

// A reflective view of one host value: its type and the address of its
// storage. A view without a type is invalid (no value at all); a view taken
// from a part the host type does not expose is not readable.
struct HostView {
  const HostType* type = nullptr;
  const void* addr = nullptr;
  bool readable = true;

  bool valid() const { return type != nullptr; }
  HostKind kind() const { return type ? type->kind : HostKind::Invalid; }
  template <class T>
  const T& as() const {
    return *static_cast<const T*>(addr);
  }
  // For pointer-shaped kinds: the handle.
  void* handle() const { return *static_cast<void* const*>(addr); }
  // A view of field i of a Struct value; readable only when this view is and
  // the field is exported.
  HostView field(size_t i) const;
};

// The descriptor of a HostValue's host type (the plain host types for the
// native forms); null for None.
const HostType* hostTypeOfValue(const HostValue& h);
// A HostValue carrying the value of a view (copying non-pointer-shaped
// storage into collector memory).
HostValue hostValueOfView(const HostView& v);
// A HostValue of a pointer-shaped value, or of storage at p (not copied).
inline HostValue hostValueOf(const HostType* t, const void* p) {
  return hostPointerShaped(t->kind) ? HostValue::ofPtr(*static_cast<void* const*>(p), t)
                                    : HostValue::ofPtr(const_cast<void*>(p), t);
}

// Calls fn(view) with a view of h's value (an invalid view for None).
template <class F>
auto withHostView(const HostValue& h, F&& fn);

// Whether a value of type `from` can be assigned to a variable of type `to`
// without conversion (the same type, or an interface slot that takes any).
bool hostAssignable(const HostType* from, const HostType* to);
// Whether the host can convert a value of `from` to `to`.
bool hostConvertible(const HostType* from, const HostType* to);
// Converts the value at src to `to`, writing it at dst. False when the host
// has no such conversion.
bool hostConvert(const HostView& src, const HostType* to, void* dst);

// Integer and float access to numeric storage by kind.
int64_t hostReadInt(HostKind k, const void* p);    // signed kinds
uint64_t hostReadUint(HostKind k, const void* p);  // unsigned kinds
double hostReadFloat(HostKind k, const void* p);   // float kinds
void hostWriteInt(HostKind k, void* p, int64_t v);   // integer kinds, cut to width
void hostWriteFloat(HostKind k, void* p, double v);  // float kinds

// Appends the default text form of a view's value.
void hostFormat(std::string& out, const HostView& v);

// Looks a key up in a struct tag ("quenk:\"dir?\" x:\"y\""); false when the
// key is absent.
bool hostTagLookup(std::string_view tag, std::string_view key, std::string& value);

// ---- Implementation of the template ----

template <class F>
auto withHostView(const HostValue& h, F&& fn) {
  switch (h.k) {
    case HostValue::K::None: return fn(HostView{});
    case HostValue::K::Bool: { bool b = h.b; return fn(HostView{&hostBoolType, &b}); }
    case HostValue::K::Int: { int64_t i = h.i; return fn(HostView{&hostIntType, &i}); }
    case HostValue::K::Float: { double d = h.d; return fn(HostView{&hostFloat64Type, &d}); }
    case HostValue::K::Char: { int32_t c = static_cast<int32_t>(h.i); return fn(HostView{&hostInt32Type, &c}); }
    case HostValue::K::String: { std::string_view s(h.s, h.n); return fn(HostView{&hostStringType, &s}); }
    case HostValue::K::Values: {
      HostSlice sl{const_cast<void*>(static_cast<const void*>(h.vals)), h.n};
      return fn(HostView{hostSliceOf(&hostValueType), &sl});
    }
    case HostValue::K::Object: {
      Value v(h.obj);
      return fn(HostView{&hostValueType, &v});
    }
    case HostValue::K::Ptr:
      break;
  }
  if (!h.type) return fn(HostView{});
  if (hostPointerShaped(h.type->kind)) return fn(HostView{h.type, &h.ptr});
  return fn(HostView{h.type, h.ptr});
}

}  // namespace qk::vm
