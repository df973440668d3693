// HostValue: a value as host (C++) code sees it, the result of Unbox and the
// argument of a type object's Box. It stands where a dynamically typed host
// language would pass an untyped host value. Host types that are not listed
// here travel as Ptr with a descriptor (see the host-type registry).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qk::vm {

class Object;
class Value;
struct HostType;

struct HostValue {
  enum class K : uint8_t {
    None,    // no host value at all
    Bool,    // b
    Int,     // i: a signed 64-bit integer
    Float,   // d: a double
    Char,    // i: a 32-bit code point
    String,  // s, n: UTF-8 bytes (not necessarily NUL-terminated)
    Values,  // vals, n: an array of language values
    Object,  // obj: a language object handed over as itself
    Ptr,     // ptr with `type`: any other host object
  };
  K k = K::None;
  union {
    bool b;
    int64_t i;
    double d;
    const char* s;
    const Value* vals;
    vm::Object* obj;
    void* ptr = nullptr;
  };
  size_t n = 0;
  const HostType* type = nullptr;

  static HostValue none() { return {}; }
  static HostValue ofBool(bool v) { HostValue h; h.k = K::Bool; h.b = v; return h; }
  static HostValue ofInt(int64_t v) { HostValue h; h.k = K::Int; h.i = v; return h; }
  static HostValue ofFloat(double v) { HostValue h; h.k = K::Float; h.d = v; return h; }
  static HostValue ofChar(int32_t v) { HostValue h; h.k = K::Char; h.i = v; return h; }
  static HostValue ofString(const char* p, size_t len) { HostValue h; h.k = K::String; h.s = p; h.n = len; return h; }
  static HostValue ofValues(const Value* p, size_t len) { HostValue h; h.k = K::Values; h.vals = p; h.n = len; return h; }
  static HostValue ofObject(vm::Object* o) { HostValue h; h.k = K::Object; h.obj = o; return h; }
  static HostValue ofPtr(void* p, const HostType* t) { HostValue h; h.k = K::Ptr; h.ptr = p; h.type = t; return h; }
};

}  // namespace qk::vm
