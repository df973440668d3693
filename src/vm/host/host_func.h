// Host functions: descriptors generated from C++ function and member
// function pointers, and the converting caller that runs one with language
// values as arguments (what the native-function bridge calls).
//
//   hostTypeOf<T>()       the descriptor of a C++ type: bool, int64_t (the
//                         plain integer), the sized integers, float, double,
//                         std::string_view (text), Value, HostValue (any),
//                         Error* (the error type), T*, HostList<T>, and every
//                         type that declares `static const HostType* hostType()`.
//   hostFunction<&f>()    a HostValue holding f as a host function value.
//   hostMethod<&C::m>(n)  the method n of *C: a function of (C*, args...).
//
// Results: R, or HostReturn<T> for a (value, error) pair. A last parameter of
// type HostRest<T> makes the function variadic.
#pragma once

#include <array>
#include <string>
#include <type_traits>
#include <utility>

#include "vm/data/host_type.h"
#include "vm/data/value.h"

namespace qk::vm {

template <class T>
struct HostReturn {
  T val{};
  Error* err = nullptr;
};

// The remaining arguments of a variadic host function.
template <class T>
struct HostRest {
  HostList<T> items;
};
static_assert(sizeof(HostRest<int>) == sizeof(HostSlice));

template <class T, class = void>
struct HostTypeOf;

template <class T>
const HostType* hostTypeOf() {
  return HostTypeOf<std::remove_cv_t<T>>::get();
}

#define QK_HOST_TYPE_OF(ctype, desc) \
  template <>                        \
  struct HostTypeOf<ctype> {         \
    static const HostType* get() { return &desc; } \
  };
QK_HOST_TYPE_OF(bool, hostBoolType)
QK_HOST_TYPE_OF(int64_t, hostIntType)
QK_HOST_TYPE_OF(int8_t, hostInt8Type)
QK_HOST_TYPE_OF(int16_t, hostInt16Type)
QK_HOST_TYPE_OF(int32_t, hostInt32Type)
QK_HOST_TYPE_OF(uint8_t, hostUint8Type)
QK_HOST_TYPE_OF(uint16_t, hostUint16Type)
QK_HOST_TYPE_OF(uint32_t, hostUint32Type)
QK_HOST_TYPE_OF(uint64_t, hostUint64Type)
QK_HOST_TYPE_OF(float, hostFloat32Type)
QK_HOST_TYPE_OF(double, hostFloat64Type)
QK_HOST_TYPE_OF(std::string_view, hostStringType)
QK_HOST_TYPE_OF(Value, hostValueType)
QK_HOST_TYPE_OF(HostValue, hostAnyType)
QK_HOST_TYPE_OF(Error*, hostErrorType)
#undef QK_HOST_TYPE_OF

// A pointer type: a type may declare the descriptor of its pointer type
// itself (`static const HostType* hostPtrType()`, to give it methods).
template <class T>
struct HostTypeOf<T*, std::enable_if_t<!std::is_base_of_v<Error, T>>> {
  static const HostType* get() {
    if constexpr (requires { T::hostPtrType(); }) return T::hostPtrType();
    else return hostPointerTo(hostTypeOf<T>());
  }
};
template <class T>
struct HostTypeOf<HostList<T>> {
  static const HostType* get() { return hostSliceOf(hostTypeOf<T>()); }
};
template <class T>
struct HostTypeOf<HostRest<T>> {
  static const HostType* get() { return hostSliceOf(hostTypeOf<T>()); }
};
template <class T>
struct HostTypeOf<T, std::void_t<decltype(T::hostType())>> {
  static const HostType* get() { return T::hostType(); }
};

// A host function value of a given C++ signature, callable from C++: what
// host code declares to take a callback. Its storage is the HostFunc pointer.
template <class F>
struct HostFn;
template <class R, class... A>
struct HostFn<R(A...)> {
  const HostFunc* fn = nullptr;
  R operator()(A... a) const;
};

namespace hostdetail {

template <class T>
struct IsReturnPair : std::false_type {};
template <class T>
struct IsReturnPair<HostReturn<T>> : std::true_type {
  using Val = T;
};
template <class T>
struct IsRest : std::false_type {};
template <class T>
struct IsRest<HostRest<T>> : std::true_type {};

// "func(int, string) (string, error)"
std::string funcTypeName(std::span<const HostType* const> params, std::span<const HostType* const> results,
                         bool variadic);

template <class R, class... A>
struct Sig {
  static constexpr size_t N = sizeof...(A);
  static constexpr bool variadic = [] {
    if constexpr (N == 0) return false;
    else return IsRest<std::tuple_element_t<N - 1, std::tuple<A...>>>::value;
  }();

  static std::array<const HostType*, N> params() { return {hostTypeOf<A>()...}; }
  static auto results() {
    if constexpr (std::is_void_v<R>) return std::array<const HostType*, 0>{};
    else if constexpr (IsReturnPair<R>::value)
      return std::array<const HostType*, 2>{hostTypeOf<typename IsReturnPair<R>::Val>(), &hostErrorType};
    else return std::array<const HostType*, 1>{hostTypeOf<R>()};
  }

  template <class Call>
  static void run(Call&& call, void* const* results) {
    if constexpr (std::is_void_v<R>) {
      call();
    } else if constexpr (IsReturnPair<R>::value) {
      R r = call();
      *static_cast<typename IsReturnPair<R>::Val*>(results[0]) = r.val;
      *static_cast<Error**>(results[1]) = r.err;
    } else {
      *static_cast<R*>(results[0]) = call();
    }
  }

  // The descriptor of the function type, made once.
  static const HostType* type() {
    static const auto ps = params();
    static const auto rs = results();
    static const HostFuncSig sig{std::span<const HostType* const>(ps.data(), ps.size()),
                                 std::span<const HostType* const>(rs.data(), rs.size()), variadic};
    static const std::string name = funcTypeName(sig.params, sig.results, variadic);
    static const HostType t{name.c_str(), "", HostKind::Func, sizeof(void*), nullptr, nullptr, 0,
                            HostIface::Any, {}, {}, &sig};
    return &t;
  }
};

template <auto F>
struct FnBinding;

template <class R, class... A, R (*F)(A...)>
struct FnBinding<F> {
  using S = Sig<R, A...>;
  static void call(const HostFunc*, void* const* args, void* const* results) {
    callAt(args, results, std::index_sequence_for<A...>{});
  }
  template <size_t... I>
  static void callAt(void* const* args, void* const* results, std::index_sequence<I...>) {
    S::run([&] { return F(*static_cast<std::remove_cvref_t<A>*>(args[I])...); }, results);
  }
};

// A method of C, const or not, called with the receiver in args[0].
template <class R, class C, class... A>
struct MethodCaller {
  using S = Sig<R, C*, A...>;
  template <auto M, size_t... I>
  static void callAt(void* const* args, void* const* results, std::index_sequence<I...>) {
    C* self = *static_cast<C**>(args[0]);
    S::run([&] { return (self->*M)(*static_cast<std::remove_cvref_t<A>*>(args[I + 1])...); }, results);
  }
  template <auto M>
  static void call(const HostFunc*, void* const* args, void* const* results) {
    callAt<M>(args, results, std::index_sequence_for<A...>{});
  }
};

template <auto M>
struct MethodBinding;
template <class R, class C, class... A, R (C::*M)(A...)>
struct MethodBinding<M> : MethodCaller<R, C, A...> {
  static constexpr auto call = &MethodCaller<R, C, A...>::template call<M>;
};
template <class R, class C, class... A, R (C::*M)(A...) const>
struct MethodBinding<M> : MethodCaller<R, C, A...> {
  static constexpr auto call = &MethodCaller<R, C, A...>::template call<M>;
};

}  // namespace hostdetail

template <class R, class... A>
struct HostTypeOf<HostFn<R(A...)>> {
  static const HostType* get() { return hostdetail::Sig<R, A...>::type(); }
};

template <class R, class... A>
R HostFn<R(A...)>::operator()(A... a) const {
  void* args[sizeof...(A) + 1] = {static_cast<void*>(&a)...};
  if constexpr (std::is_void_v<R>) {
    fn->call(fn, args, nullptr);
  } else if constexpr (hostdetail::IsReturnPair<R>::value) {
    R r{};
    void* results[] = {&r.val, &r.err};
    fn->call(fn, args, results);
    return r;
  } else {
    R r{};
    void* results[] = {&r};
    fn->call(fn, args, results);
    return r;
  }
}

// The host function value of a C++ function.
template <auto F>
HostValue hostFunction() {
  using B = hostdetail::FnBinding<F>;
  static const HostFunc fn{&B::call};
  return HostValue::ofPtr(const_cast<HostFunc*>(&fn), B::S::type());
}

// The method `name` of *C, for a method table.
template <auto M>
HostMethod hostMethod(const char* name) {
  using B = hostdetail::MethodBinding<M>;
  static const HostFunc fn{B::call};
  return HostMethod{name, B::S::type(), &fn};
}

// Whether h is a host function value.
inline bool isHostFunction(const HostValue& h) {
  return h.k == HostValue::K::Ptr && h.type && h.type->kind == HostKind::Func;
}

// The number of declared parameters of a host function value.
int hostFuncArity(const HostValue& fn);
bool hostFuncVariadic(const HostValue& fn);

// Calls a host function value with language arguments: each argument is
// converted to its parameter's type (NIL gives the zero value, a sequence
// fills a list parameter, anything else goes through its host form), the
// function runs, and its first result comes back boxed; an error in the
// second result is returned beside it. Too few or too many arguments, and
// arguments the function cannot take, are errors.
Result callHostFunction(const HostValue& fn, Args args);

// Sets NativeFnType's Box, the bridge from host function values to native
// functions (value start-up).
void hostFuncStartup();

// A host function of the given function type that calls a language
// function: each host argument is boxed (a boxing error passes the value
// boxing gave), the function is invoked, and its result fills the host
// result. Errors never reach the host caller as faults: when the signature
// ends with an error result the error goes there, otherwise it is written
// to standard error and the result is the zero value.
const HostFunc* hostCallback(Value fn, const HostType* funcType);

}  // namespace qk::vm
