// The special forms that make functions and local bindings: fn*, let*, loop*
// and recur.
#include <optional>

#include "compiler/compiler.h"
#include "compiler/form_util.h"
#include "base/fmt.h"
#include "vm/data/coll/list.h"
#include "vm/data/string.h"

namespace qk::compiler {

using vm::Value;

namespace {

bool isArrayVector(Value v) { return v.kind() == vm::Kind::ArrayVector; }

// One arity: a function context for the parameters, the body in it, and the
// function value left in c.
Error* fnFormCompiler(Context* c, vm::Args params, vm::Args body) {
  Context* fc = nullptr;
  if (Error* e = c->enterFn(params, fc)) return wrapError("compiling fn args", e);
  Error* err = compileSequence(fc, body, true, "compiling fn body");
  if (!err) fc->emit(vm::OP_RETURN);
  c->leaveFn(fc);
  return err;
}

}  // namespace

Error* fnCompiler(Context* c, Value form) {
  FormElems args(form, 1);
  if (args.empty()) return NewCompileError("unexpected fn form");
  Value first = args[0];
  if (isArrayVector(first)) {
    FormElems params(first, 0);
    return fnFormCompiler(c, params, args.span().subspan(1));
  }
  if (!first.isObj() || !first.has(vm::CAP_SEQ) || first.isNil()) return NewCompileError("unexpected fn form");
  for (Value arity : args) {
    if (!arity.isObj() || !arity.has(vm::CAP_SEQ)) return NewCompileError("unexpected fn form");
    FormElems parts(arity, 0);
    if (parts.empty() || !isArrayVector(parts[0])) return NewCompileError("unexpected fn form");
    FormElems params(parts[0], 0);
    if (Error* e = fnFormCompiler(c, params, parts.span().subspan(1))) return e;
  }
  auto n = static_cast<int>(args.size());
  c->emitWithArg(vm::OP_MAKE_MULTI_ARITY, n);
  c->sp += 1 - n;
  return nullptr;
}

namespace {

// Whether v is a binding vector (a trie vector when a macro built a long
// one).
Error* checkBindingsVector(Value v) {
  if (v.kind() != vm::Kind::ArrayVector && v.kind() != vm::Kind::PersistentVector)
    return vm::Errorf("bindings should be a vector, got %T: %v", v, v);
  return nullptr;
}

// Compiles each init and binds its name to the slot of its value; gives
// the number of pairs.
Error* compileBindings(Context* c, vm::Args elems, std::string_view op, int& pairs) {
  pairs = 0;
  for (size_t i = 0; i < elems.size(); i += 2) {
    Value name = elems[i];
    if (!name.is<vm::Symbol>()) return NewCompileError(vm::Sprintf("%s binding name must be a symbol: %v", op, name));
    if (i + 1 >= elems.size()) return NewCompileError(vm::Sprintf("%s bindings must have even number of forms", op));
    if (Error* e = c->compileForm(elems[i + 1])) return wrapError(vm::Sprintf("compiling %s binding", op), e);
    c->addLocal(name.as<vm::Symbol>());
    pairs++;
  }
  return nullptr;
}

Error* letOrLoop(Context* c, Value form, bool loop) {
  const char* op = loop ? "loop" : "let";
  FormElems args(form, 1);
  if (args.empty()) return NewCompileError(loop ? "loop requires bindings" : "let requires bindings");
  if (Error* e = checkBindingsVector(args[0]))
    return wrapError(loop ? "loop bindings should be a vector" : "let bindings should be a vector", e);
  FormElems bindings(args[0], 0);
  c->pushLocals();
  Saved<bool> tail(c->tailPosition, false);
  int pairs = 0;
  if (Error* e = compileBindings(c, bindings, op, pairs)) return e;
  if (loop) c->pushRecurPoint(pairs);
  vm::Args body = args.span().subspan(1);
  if (Error* e = compileSequence(c, body, loop || tail.old(), loop ? "compiling loop body" : "compiling let body"))
    return e;
  c->popLocals();
  if (loop) c->popRecurPoint();
  if (pairs > 0) {
    c->emitWithArg(vm::OP_POP_N, pairs);
    c->decSP(pairs);
  }
  return nullptr;
}

}  // namespace

Error* letCompiler(Context* c, Value form) { return letOrLoop(c, form, false); }
Error* loopCompiler(Context* c, Value form) { return letOrLoop(c, form, true); }

Error* recurCompiler(Context* c, Value form) {
  if (!c->tailPosition) return NewCompileError("recur is only allowed in tail position");
  // A copy: a loop* among the arguments pushes recur points of its own, and
  // the table may move when it grows.
  std::optional<recurPoint> rp;
  if (const recurPoint* p = c->currentRecurPoint()) rp = *p;
  Saved<bool> tail(c->tailPosition, false);
  FormElems args(form, 1);
  auto n = static_cast<int>(args.size());
  if (!rp) {
    if (!c->isFunction) return NewCompileError("recur is only allowed inside loops and functions");
    if (n != c->argCount) return NewCompileError("recur argument count must match function argument count");
  } else if (n != rp->argsc) {
    return NewCompileError("recur argument count must match loop bindings count");
  }
  for (Value a : args)
    if (Error* e = c->compileForm(a)) return wrapError("compiling recur arguments", e);
  if (rp) {
    int k = 0;
    for (size_t i = rp->locals; i < c->localSlotCounts.size(); i++) k += c->localSlotCounts[i];
    int64_t at = c->currentAddress();
    c->emit(vm::OP_RECUR);
    c->chunk->Append32(at - rp->address);
    c->chunk->Append32(n);
    c->chunk->Append32(k);
  } else {
    c->emitWithArg(vm::OP_RECUR_FN, n);
  }
  c->sp += 1 - n;  // the form counts as one value, though control never gets past it
  return nullptr;
}

}  // namespace qk::compiler
