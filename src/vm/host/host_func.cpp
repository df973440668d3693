#include "vm/host/host_func.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "vm/host/boxed.h"
#include "vm/data/lang_errors.h"
#include "base/fmt.h"
#include "vm/host/host_record.h"
#include "vm/engine/func.h"
#include "vm/engine/native_fn.h"
#include "vm/data/types.h"

namespace qk::vm {

namespace hostdetail {

std::string funcTypeName(std::span<const HostType* const> params, std::span<const HostType* const> results,
                         bool variadic) {
  std::string s = "func(";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) s += ", ";
    if (variadic && i + 1 == params.size()) {
      s += "...";
      s += params[i]->elem->fullName;
    } else {
      s += params[i]->fullName;
    }
  }
  s += ')';
  if (results.size() == 1) {
    s += ' ';
    s += results[0]->fullName;
  } else if (results.size() > 1) {
    s += " (";
    for (size_t i = 0; i < results.size(); ++i) {
      if (i) s += ", ";
      s += results[i]->fullName;
    }
    s += ')';
  }
  return s;
}

}  // namespace hostdetail

int hostFuncArity(const HostValue& fn) {
  return isHostFunction(fn) ? static_cast<int>(fn.type->sig->params.size()) : 0;
}

bool hostFuncVariadic(const HostValue& fn) { return isHostFunction(fn) && fn.type->sig->variadic; }

namespace {

// Fills the storage of one argument of type t from a language value.
Error* convertArg(const HostType* t, void* dst, Value v) {
  if (v.isNil()) return nullptr;  // storage starts zeroed: the zero value
  return unboxInto(HostTarget{t, dst}, v);
}

}  // namespace

Result callHostFunction(const HostValue& fn, Args args) {
  if (!isHostFunction(fn) || !fn.ptr) return Errorf("not a host function");
  const HostFuncSig& sig = *fn.type->sig;
  const auto* f = static_cast<const HostFunc*>(fn.ptr);
  size_t np = sig.params.size();
  size_t fixed = sig.variadic ? np - 1 : np;
  if (args.size() < fixed || (!sig.variadic && args.size() != np))
    return Errorf("wrong number of arguments %d", static_cast<int64_t>(args.size()));

  // Argument and result storage lives in collector memory, so that values
  // the host types hold stay visible to the collector.
  GcVector<void*> argp(np), resp(sig.results.size());
  for (size_t i = 0; i < fixed; ++i) {
    argp[i] = gcAlloc(sig.params[i]->size ? sig.params[i]->size : 1);
    if (Error* e = convertArg(sig.params[i], argp[i], args[i])) return e;
  }
  if (sig.variadic) {
    const HostType* elem = sig.params[np - 1]->elem;
    size_t n = args.size() - fixed;
    auto* rest = static_cast<HostSlice*>(gcAlloc(sizeof(HostSlice)));
    rest->data = gcAlloc(n * elem->size + 1);
    rest->len = n;
    for (size_t i = 0; i < n; ++i)
      if (Error* e = convertArg(elem, static_cast<char*>(rest->data) + i * elem->size, args[fixed + i])) return e;
    argp[np - 1] = rest;
  }
  for (size_t j = 0; j < sig.results.size(); ++j) resp[j] = gcAlloc(sig.results[j]->size ? sig.results[j]->size : 1);

  f->call(f, argp.data(), resp.data());

  if (sig.results.empty()) return NIL;
  Result r = BoxValue(HostView{sig.results[0], resp[0]});
  if (r.err) return Result(NIL, r.err);
  if (sig.results.size() >= 2 && sig.results[1] == &hostErrorType) {
    if (Error* e = *static_cast<Error**>(resp[1])) return Result(r.val, e);
  }
  return r.val;
}

namespace {

struct Callback {
  HostFunc fn;  // first: the HostFunc handed out is the Callback itself
  Value target;
  const HostType* type;
};

void runCallback(const HostFunc* self, void* const* args, void* const* results) {
  const auto* cb = reinterpret_cast<const Callback*>(self);
  const HostFuncSig& sig = *cb->type->sig;
  bool errorResult = !sig.results.empty() && sig.results.back() == &hostErrorType;
  Error* err = nullptr;
  Value out = NIL;
  try {
    GcVector<Value> vals;
    vals.reserve(sig.params.size());
    for (size_t i = 0; i < sig.params.size(); ++i) vals.push_back(BoxValue(HostView{sig.params[i], args[i]}).val);
    Result r = cb->target.has(CAP_FN) ? cb->target->Invoke(Args(vals.data(), vals.size()))
                                      : Result(Errorf("%v is not a function", cb->target));
    if (r.err) err = r.err;
    else out = r.val;
  } catch (const thrownPanic& p) {
    err = p.err ? p.err : Errorf("host callback failed");
  } catch (const std::exception& e) {
    err = Errorf("%s", e.what());
  }
  if (err && !errorResult)
    std::fprintf(stderr, "error: host callback %s failed: %s\n", cb->target.String().c_str(), err->Text().c_str());
  size_t nvals = sig.results.size() - (errorResult ? 1 : 0);
  if (nvals > 0 && !out.isNil()) {
    // A result the host type cannot take leaves the zero value.
    if (unboxInto(HostTarget{sig.results[0], results[0]}, out)) std::memset(results[0], 0, sig.results[0]->size);
  }
  if (errorResult) *static_cast<Error**>(results[sig.results.size() - 1]) = err;
}

}  // namespace

const HostFunc* hostCallback(Value fn, const HostType* funcType) {
  auto* cb = static_cast<Callback*>(gcAlloc(sizeof(Callback)));
  cb->fn.call = runCallback;
  cb->target = fn;
  cb->type = funcType;
  return &cb->fn;
}

// ---- The native-function bridge ----

namespace {

Result callBoxedHostFunction(NativeFn* self, Args args) { return callHostFunction(self->Unbox(), args); }

// Box of NativeFnType: a host function value becomes a NativeFn of its
// parameter count that converts arguments and results on every call.
Result boxHostFunction(ValueType* self, const HostValue& h) {
  if (!isHostFunction(h) || !h.ptr) return Result(NIL, new TypeError(h, "can't be boxed into", self));
  return Value(new NativeFn(callBoxedHostFunction, nullptr, hostFuncArity(h), hostFuncVariadic(h), h));
}

}  // namespace

void hostFuncStartup() { theNativeFnType.box = boxHostFunction; }

// ---- The host form of a compiled function: a callback installer ----

namespace {

struct Installer {
  HostFunc fn;  // first: the HostFunc handed out is the Installer itself
  Value target;
};

// args[0]: an interface slot (a HostValue) holding a pointer to a host
// function slot.
void install(const HostFunc* self, void* const* args, void* const*) {
  const auto* inst = reinterpret_cast<const Installer*>(self);
  const HostValue& where = *static_cast<const HostValue*>(args[0]);
  const HostType* t = where.k == HostValue::K::Ptr ? where.type : nullptr;
  if (!t || t->kind != HostKind::Pointer || !t->elem || t->elem->kind != HostKind::Func || !t->elem->sig || !where.ptr)
    raise(Errorf("a callback installer needs a pointer to a host function slot"));
  *static_cast<const HostFunc**>(where.ptr) = hostCallback(inst->target, t->elem);
}

}  // namespace

const HostType* hostCallbackInstallerType() { return hostTypeOf<HostFn<void(HostValue)>>(); }

HostValue hostCallbackInstaller(Value fn) {
  auto* inst = static_cast<Installer*>(gcAlloc(sizeof(Installer)));
  inst->fn.call = install;
  inst->target = fn;
  return HostValue::ofPtr(&inst->fn, hostCallbackInstallerType());
}

}  // namespace qk::vm
