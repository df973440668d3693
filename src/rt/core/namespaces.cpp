// Namespaces and vars at run time: require, find-ns, resolve, all-ns, the-ns,
// ns-name, create-ns, intern, alter-var-root, var-get and macroexpand. They
// work on the namespace registry and on the engine's namespace and var
// objects; require and create-ns may run the installed namespace loader.
#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/call_util.h"
#include "rt/seq_coerce.h"
#include "vm/data/coll/array_vector.h"
#include "vm/host/boxed.h"
#include "vm/engine/code_chunk.h"
#include "vm/engine/func.h"
#include "vm/host/host_func.h"
#include "vm/data/coll/list.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/engine/var.h"

namespace qk::rt {

using vm::Namespace;
using vm::Value;

namespace {

// The current namespace: core's *ns* (its binding, else its root).
Namespace* currentNS() {
  // A null var and a *ns* holding something other than a namespace both come back as null, which
  // require and resolve turn into the error of noCurrentNS.
  if (!vm::CurrentNS) return nullptr;
  Value v = vm::CurrentNS->Deref();
  return v.is<Namespace>() ? v.as<Namespace>() : nullptr;
}

Error* noCurrentNS() { return vm::Errorf("*ns* does not hold a namespace"); }

// Vectors come in two representations. Specs and :refer lists may be either one, so both are
// tested through here.
bool isVector(Value v) { return v.is<vm::ArrayVector>() || v.is<vm::PersistentVector>(); }

// One [name option value ...] spec of require.
Error* requireVector(Value spec, Namespace* cur) {
  int64_t n = spec->RawCount();
  // Element 0 names the namespace, so an empty spec has nothing to require.
  if (n == 0) return vm::Errorf("require: empty vector");
  Value name = spec->ValueAt(MakeInt(0));
  if (!name.is<vm::Symbol>()) return vm::Errorf("require: first element must be a symbol");
  // The namespace is required before the options are read, so an error in a later :refer list does
  // not undo it.
  QK_TRY(nsv, vm::RequireNS(name.as<vm::Symbol>()->view()));
  auto* ns = nsv.as<Namespace>();
  // Interning gives one object per keyword name, which is why the options below can be compared by
  // object identity.
  vm::Keyword* as = vm::InternKeyword("as");
  vm::Keyword* refer = vm::InternKeyword("refer");
  vm::Keyword* all = vm::InternKeyword("all");
  // Options are read in pairs after the name: for [a :as b :refer [c]] n is 5 and i takes 1 and 3.
  // An option left without a value is not read: for [a :as] n is 2, and 1 + 1 < 2 fails at once.
  // Unknown options are passed over.
  for (int64_t i = 1; i + 1 < n; i += 2) {
    Value opt = spec->ValueAt(MakeInt(i)), val = spec->ValueAt(MakeInt(i + 1));
    if (opt.asObject() == as) {
      if (val.is<vm::Symbol>()) cur->Alias(val.as<vm::Symbol>(), ns);
    } else if (opt.asObject() == refer) {
      if (val.asObject() == all) {
        cur->Refer(ns, "", true);
      } else if (isVector(val)) {
        // The names are collected and checked first, so one element that is not a symbol means
        // that nothing from this list is referred. Aliases and refers from earlier options stay.
        vm::GcVector<Value> names;
        for (int64_t j = 0; j < val->RawCount(); j++) {
          Value s = val->ValueAt(MakeInt(j));
          if (!s.is<vm::Symbol>()) return vm::Errorf("require: :refer expects symbols, got %s", typeName(s));
          names.push_back(s);
        }
        cur->ReferList(ns, Args(names.data(), names.size()));
      }
    }
  }
  // A null Error means success; require tests for it after each vector spec.
  return nullptr;
}

}  // namespace

Result require(Args args) {
  // Works on the current namespace: waits for loads on other threads, which
  // switch it while they run.
  vm::NSLoadExclusion noLoads;
  // Taken once, before anything loads, so the aliases and refers of all specs go to the namespace
  // that was current at the start, even if a load switches *ns*.
  Namespace* cur = currentNS();
  if (!cur) return noCurrentNS();
  for (Value spec : args) {
    if (spec.is<vm::Symbol>()) {
      // A bare symbol only requires the namespace; it adds no alias and no refers.
      QK_CHECK(vm::RequireNS(spec.as<vm::Symbol>()->view()));
    } else if (isVector(spec)) {
      // Specs run in order and the first error ends the call, leaving the effects of earlier specs
      // in place.
      if (Error* e = requireVector(spec, cur)) return e;
    } else {
      return vm::Errorf("require expected Symbol or Vector, got %s", typeName(spec));
    }
  }
  return NIL;
}

Result findNs(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!args[0].is<vm::Symbol>()) return vm::Errorf("find-ns expected Symbol");
  // The name goes to the registry as written, without the alias table that intern uses. A missing
  // namespace is nil here, whereas the-ns makes it an error.
  Namespace* ns = vm::FindNS(args[0].as<vm::Symbol>()->view());
  return ns ? Value(ns) : NIL;
}

Result resolve(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!args[0].is<vm::Symbol>()) return vm::Errorf("resolve expected Symbol");
  vm::NSLoadExclusion noLoads;
  Namespace* cur = currentNS();
  if (!cur) return noCurrentNS();
  return cur->Lookup(args[0].as<vm::Symbol>());
}

Result allNs(Args) {
  vm::GcVector<Namespace*> all = vm::AllNS();
  vm::GcVector<Value> items(all.begin(), all.end());
  return Value(vm::NewListObj(Args(items.data(), items.size())));
}

Result theNs(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value x = args[0];
  // A namespace is its own answer, so callers can pass either a symbol or an already resolved
  // namespace.
  if (x.is<Namespace>()) return x;
  if (!x.is<vm::Symbol>()) return vm::Errorf("the-ns expected Symbol or Namespace");
  Namespace* ns = vm::FindNS(x.as<vm::Symbol>()->view());
  if (!ns) return vm::Errorf("no namespace: %s found", x);
  return Value(ns);
}

Result nsName(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!args[0].is<Namespace>()) return vm::Errorf("ns-name expected Namespace");
  return Value(vm::NewSymbol(args[0].as<Namespace>()->Name()));
}

Result createNs(Args args) {
  if (args.size() != 1) return vm::Errorf("create-ns expects 1 arg");
  if (!args[0].is<vm::Symbol>()) return vm::Errorf("create-ns expects a symbol");
  return Value(vm::NS(args[0].as<vm::Symbol>()->view()));
}

Result intern(Args args) {
  if (args.size() != 2 && args.size() != 3) return vm::Errorf("intern expects 2 or 3 args");
  Namespace* ns;
  if (args[0].is<Namespace>()) {
    ns = args[0].as<Namespace>();
  } else if (args[0].is<vm::Symbol>()) {
    // A symbol may be an alias, so it is resolved before the registry is asked. A namespace that
    // is not found is an error; intern does not create it.
    ns = vm::FindNS(vm::resolveNSAlias(args[0].as<vm::Symbol>()->view()));
    if (!ns) return vm::Errorf("namespace not found");
  } else {
    return vm::Errorf("intern expects a namespace or symbol");
  }
  if (!args[1].is<vm::Symbol>()) return vm::Errorf("intern expects a symbol name");
  auto* name = args[1].as<vm::Symbol>();
  vm::Var* v = ns->LookupLocal(name);
  // Without a value, an existing var is returned with its root untouched; only a missing one is
  // defined, with nil as its root.
  if (args.size() == 2) return v ? Value(v) : Value(ns->Def(name, NIL));
  // With a value, an existing var gets a new root instead of being replaced, so code already
  // holding the var sees the change.
  if (v) return Value(v->SetRoot(args[2]));
  return Value(ns->Def(name, args[2]));
}

Result alterVarRoot(Args args) {
  if (args.size() < 2) return vm::Errorf("alter-var-root expects at least 2 args");
  if (!args[0].is<vm::Var>()) return vm::Errorf("alter-var-root expects a Var");
  if (!args[1].has(vm::CAP_FN)) return vm::Errorf("alter-var-root expects a function");
  // Arguments after the function are handed on as extras: (alter-var-root v f 1 2) passes 1 and 2,
  // and with only v and f the span is empty.
  return args[0].as<vm::Var>()->AlterRootArgs(args[1], args.subspan(2));
}

Result varGet(Args args) {
  if (args.size() != 1) return vm::Errorf("var-get expects 1 arg");
  if (!args[0].is<vm::Var>()) return vm::Errorf("var-get expects a Var");
  return args[0].as<vm::Var>()->Deref();
}

// Runs one expansion step: the macro's result is returned without being looked at again. A form
// that is not a macro call comes back unchanged.
Result macroexpand(Args args) {
  if (args.size() != 1) return vm::Errorf("macroexpand expects 1 arg");
  Value form = args[0];
  Result s = seqOf(form);
  // A form that cannot be read as a sequence, such as a number, is not a failure here, so the
  // error from seqOf is dropped.
  if (s.err || s.val.isAbsent()) return form;
  vm::Object* seq = forceSeq(s.val.asObject());
  if (vm::SeqIsEmpty(seq) || !seq->First().is<vm::Symbol>()) return form;
  auto* head = seq->First().as<vm::Symbol>();
  // The head is resolved without the current namespace: core for a bare
  // name, the registry (no loading) for a qualified one.
  vm::NameParts p = head->parts();
  Value var;
  if (!p.hasNs) {
    if (!vm::CoreNS) return form;
    var = vm::CoreNS->Lookup(head);
  } else {
    Namespace* ns = vm::FindNS(vm::resolveNSAlias(p.ns));
    if (!ns) return form;
    // The registry has already used the qualifier, so only the name part is looked up: for a/b the
    // namespace is a and the symbol is b.
    var = ns->Lookup(vm::NewSymbol(p.name));
  }
  // This also covers a name that was not found, since its lookup result is no Var. The macro flag
  // is the one set-macro! sets.
  if (!var.is<vm::Var>() || !var.as<vm::Var>()->IsMacro()) return form;
  Value f = var.as<vm::Var>()->Deref();
  if (!f.has(vm::CAP_FN)) return form;
  vm::GcVector<Value> rest;
  // The macro receives its arguments as unevaluated forms: for (m a (b c)) rest holds the symbol a
  // and the list (b c).
  for (vm::Object* r = forceSeq(seq->Next()); !vm::SeqIsEmpty(r); r = forceSeq(r->Next())) rest.push_back(r->First());
  return f->Invoke(Args(rest.data(), rest.size()));
}

Result chunkToFn(Args args) {
  if (args.size() != 3) return vm::Errorf("chunk->fn expects (arity variadic? chunk), got %d args", args.size());
  if (!args[0].isInt()) return vm::Errorf("chunk->fn: arity must be Int, got %s", typeName(args[0]));
  // nil is accepted as a way to say false, because isTrue below holds only for true.
  if (!args[1].isBool() && !args[1].isNil())
    return vm::Errorf("chunk->fn: variadic? must be Boolean or nil, got %s", typeName(args[1]));
  if (!args[2].is<vm::Boxed>()) return vm::Errorf("chunk->fn: third arg must be boxed CodeChunk, got %s", typeName(args[2]));
  const vm::HostValue& h = args[2].as<vm::Boxed>()->HostVal();
  // The pointer is cast without a further check below, so the box must hold a non-null pointer
  // whose host type is exactly that of CodeChunk*.
  if (h.k != vm::HostValue::K::Ptr || h.type != vm::hostTypeOf<vm::CodeChunk*>() || !h.ptr)
    return vm::Errorf("chunk->fn: boxed value is not a CodeChunk");
  int64_t arity = args[0].asInt();
  // MakeFunc takes an int, so the range is checked before the narrowing cast; 2147483648 is
  // refused rather than wrapped.
  if (arity < 0 || arity > INT32_MAX) return vm::Errorf("chunk->fn: arity %d out of range", arity);
  auto* chunk = static_cast<vm::CodeChunk*>(h.ptr);
  vm::Func* f = vm::MakeFunc(static_cast<int>(arity), args[1].isTrue(), chunk);
  // A chunk made for a named function (the optimizer names its chunks)
  // gives the function that name, as a def gives one to its fn.
  if (!chunk->Name().empty()) f->SetName(chunk->Name());
  return Value(f);
}

}  // namespace qk::rt
