// Message formatting with Go's verbs: %v %s %d %q %p %T %w %x %X %o %b %c %U
// %e %E %f %F %g %G %t %%, with the flags - + # 0 and blank, width and
// precision (also given as *). Used for every error text and diagnostic.
//
// Arguments are host numbers, texts, booleans, language values, errors and
// pointers. A language value prints with its printed form under %v and %s; an
// error with its text; %w is %v for an error and marks it as wrapped by Errorf.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "errors/error.h"
#include "vm/value.h"

namespace qk::vm {

struct FmtArg {
  enum class K : uint8_t { Int, Uint, Float, Str, Val, Err, Ptr, Bool };
  K k;
  union {
    int64_t i;
    uint64_t u;
    double d;
    const void* p;
    bool b;
  };
  std::string_view s;
  Value v;
  Error* e = nullptr;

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
  FmtArg(Value x) : k(K::Val), i(0), v(x) {}
  template <class T>
    requires std::is_base_of_v<Object, T>
  FmtArg(T* x) : k(K::Val), i(0), v(static_cast<Object*>(x)) {}
  template <class T>
    requires(std::is_base_of_v<Error, T> && !std::is_base_of_v<Object, T>)
  FmtArg(T* x) : k(K::Err), i(0), e(x) {}
  // Any other pointer: %p material.
  template <class T>
    requires(!std::is_base_of_v<Object, T> && !std::is_base_of_v<Error, T> && !std::is_same_v<T, const char> &&
             !std::is_same_v<T, char>)
  FmtArg(T* x) : k(K::Ptr), p(x) {}
};

std::string Sprintfv(std::string_view format, std::initializer_list<FmtArg> args);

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

// The Go-style type name of a value's host representation, for %T.
std::string goTypeName(Value v);

}  // namespace qk::vm
