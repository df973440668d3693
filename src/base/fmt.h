// Text formatting with Go's verbs, flags, widths, precisions and argument
// indexes, and Go's in-text markers for misuse (%!d(string=a), %!d(MISSING),
// %!(EXTRA ...), %!(NOVERB), %!(BADWIDTH), ...). One engine serves every
// error text and diagnostic (Sprintf, Errorf) and the language's `format`.
//
// Arguments are host numbers, texts, booleans, errors, pointers, code
// points, byte strings and "no value"; an error prints with its text, and %w
// is %v for an error and marks it as wrapped by Errorf. A higher layer adds
// kinds of its own (FmtKind): the language's values, big numbers and
// sequences are such kinds (vm/data/value.h, vm/data/num/num_fmt.h). A type
// T becomes an argument of such a kind through a function toFmtArg(const T&)
// found by argument-dependent lookup.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace qk::vm {

struct FmtArg;
class FmtPrinter;

// A kind of argument added by a higher layer.
struct FmtKind {
  // The Go type name, for %T and in a %!verb(type=value) marker.
  std::string (*typeName)(const FmtArg& a);
  // Prints the argument under any verb but %T and %p.
  void (*print)(FmtPrinter& p, const FmtArg& a, int32_t verb);
  // The address %p prints; false (or no function) when %p does not apply.
  bool (*address)(const FmtArg& a, const void*& out);
  // The argument as a width or precision given by '*'; false (or no
  // function) when it is no integer.
  bool (*integer)(const FmtArg& a, int64_t& out);
};

// Whether a T converts to an argument of an added kind.
template <class T>
concept FmtConvertible = requires(const T& x) {
  { toFmtArg(x) } -> std::same_as<FmtArg>;
};

struct FmtArg {
  enum class K : uint8_t {
    Int, Uint, Float, Str, Err, Ptr, Bool,
    Rune,   // i: a code point (Go's int32)
    Bytes,  // s: the bytes
    Nil,    // no value
    Ext,    // a kind added above: ext; its payload in p, s, n, aux and w
  };
  K k;
  union {
    int64_t i;
    uint64_t u;
    double d;
    const void* p;
    bool b;
  };
  std::string_view s;
  Error* e = nullptr;
  size_t n = 0;
  const FmtKind* ext = nullptr;
  const void* aux = nullptr;
  uint64_t w[2] = {0, 0};

  FmtArg(int x) : k(K::Int), i(x) {}
  FmtArg(long x) : k(K::Int), i(x) {}
  FmtArg(long long x) : k(K::Int), i(x) {}
  FmtArg(unsigned x) : k(K::Uint), u(x) {}
  FmtArg(unsigned long x) : k(K::Uint), u(x) {}
  FmtArg(unsigned long long x) : k(K::Uint), u(x) {}
  FmtArg(double x) : k(K::Float), d(x) {}
  FmtArg(bool x) : k(K::Bool), b(x) {}
  FmtArg(const char* x) : k(K::Str), i(0), s(x ? x : "") {}
  FmtArg(std::string_view x) : k(K::Str), i(0), s(x) {}
  FmtArg(const std::string& x) : k(K::Str), i(0), s(x) {}
  // A value of a kind added above.
  template <class T>
    requires FmtConvertible<T>
  FmtArg(const T& x) : FmtArg(toFmtArg(x)) {}
  template <class T>
    requires(std::is_base_of_v<Error, T> && !FmtConvertible<T*>)
  FmtArg(T* x) : k(K::Err), i(0), e(x) {}
  // Any other pointer: %p material.
  template <class T>
    requires(!FmtConvertible<T*> && !std::is_base_of_v<Error, T> && !std::is_same_v<T, const char> &&
             !std::is_same_v<T, char>)
  FmtArg(T* x) : k(K::Ptr), p(x) {}

  static FmtArg rune(int32_t r) {
    FmtArg a(0);
    a.k = K::Rune;
    a.i = r;
    return a;
  }
  static FmtArg bytes(std::string_view data) {
    FmtArg a(data);
    a.k = K::Bytes;
    return a;
  }
  static FmtArg nil() {
    FmtArg a(0);
    a.k = K::Nil;
    return a;
  }
  // An argument of an added kind; its payload is set by the caller.
  static FmtArg of(const FmtKind* kind) {
    FmtArg a(0);
    a.k = K::Ext;
    a.ext = kind;
    return a;
  }
};

std::string Sprintfv(std::string_view format, std::initializer_list<FmtArg> args);
// The same over an argument array (GC-visible storage when it holds values).
std::string SprintfArgs(std::string_view format, std::span<const FmtArg> args);

template <class... A>
std::string Sprintf(std::string_view format, A&&... args) {
  return Sprintfv(format, {FmtArg(std::forward<A>(args))...});
}

// A plain error with the formatted text; the error given for %w is kept as
// the wrapped error.
Error* Errorfv(std::string_view format, std::initializer_list<FmtArg> args);
template <class... A>
Error* Errorf(std::string_view format, A&&... args) {
  return Errorfv(format, {FmtArg(std::forward<A>(args))...});
}

}  // namespace qk::vm
