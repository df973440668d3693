// Text formatting with Go's verbs, flags, widths, precisions and argument
// indexes, and Go's in-text markers for misuse (%!d(string=a), %!d(MISSING),
// %!(EXTRA ...), %!(NOVERB), %!(BADWIDTH), ...). One engine serves every
// error text and diagnostic (Sprintf, Errorf) and the language's `format`.
//
// Arguments are host numbers, texts, booleans, language values, errors and
// pointers, plus the kinds that `format` converts language values into: code
// points, big integers, rationals (as their text), big floats, sequences and
// byte strings, and "no value". A language value prints with its printed form
// under %v and %s; an error with its text; %w is %v for an error and marks it
// as wrapped by Errorf.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "vm/data/value.h"

namespace qk::vm {

struct FmtArg;
// Converts one element of a sequence argument for the verb it is printed with.
using FmtElemFn = FmtArg (*)(Value element, char verb);

struct FmtArg {
  enum class K : uint8_t {
    Int, Uint, Float, Str, Val, Err, Ptr, Bool,
    Rune,      // i: a code point (Go's int32)
    BigInt,    // p: an mpz_srcptr (GMP)
    Rat,       // s: the rational's text "n/d"
    BigFloat,  // p: an mpfr_srcptr (MPFR)
    Seq,       // vals, n, elem: elements converted per verb
    Bytes,     // s: the bytes
    Nil,       // no value
  };
  K k;
  union {
    int64_t i;
    uint64_t u;
    double d;
    const void* p;
    bool b;
    const Value* vals;
  };
  std::string_view s;
  Value v;
  Error* e = nullptr;
  size_t n = 0;
  FmtElemFn elem = nullptr;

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

  static FmtArg rune(int32_t r) {
    FmtArg a(0);
    a.k = K::Rune;
    a.i = r;
    return a;
  }
  static FmtArg bigInt(const void* mpz) {
    FmtArg a(0);
    a.k = K::BigInt;
    a.p = mpz;
    return a;
  }
  // text must outlive the formatting call.
  static FmtArg rat(std::string_view text) {
    FmtArg a(text);
    a.k = K::Rat;
    return a;
  }
  static FmtArg bigFloat(const void* mpfr) {
    FmtArg a(0);
    a.k = K::BigFloat;
    a.p = mpfr;
    return a;
  }
  static FmtArg seq(const Value* elems, size_t count, FmtElemFn conv) {
    FmtArg a(0);
    a.k = K::Seq;
    a.vals = elems;
    a.n = count;
    a.elem = conv;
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

// The Go-style type name of a value's host representation, for %T.
std::string goTypeName(Value v);

}  // namespace qk::vm
