// The special forms if, do, def, set!, var, quote, try and trace, and the
// table of all twelve.
#include "compiler/compiler.h"
#include "compiler/form_util.h"
#include "compiler/reader.h"
#include "compiler/special_names.h"
#include "base/fmt.h"
#include "vm/data/coll/list.h"
#include "vm/engine/namespace.h"
#include "vm/data/string.h"
#include "vm/data/types.h"
#include "vm/engine/var.h"

namespace qk::compiler {

using vm::Value;

namespace {


int64_t countOf(vm::Args a) { return static_cast<int64_t>(a.size()); }

}  // namespace

Error* ifCompiler(Context* c, Value form) {
  FormElems args(form, 1);
  if (args.size() != 2 && args.size() != 3)
    return NewCompileError(vm::Sprintf("if: wrong number of forms (%d), need 2 or 3", countOf(args)));
  const bool tail = c->tailPosition;
  {
    Saved<bool> test(c->tailPosition, false);
    if (Error* e = c->compileForm(args[0])) return wrapError("compiling if condition", e);
  }
  int64_t branch = c->emitWithArgPlaceholder(vm::OP_BRANCH_FALSE);
  c->decSP(1);
  c->tailPosition = tail;
  if (Error* e = c->compileForm(args[1])) return wrapError("compiling if then branch", e);
  c->decSP(1);
  int64_t jump = c->emitWithArgPlaceholder(vm::OP_JUMP);
  c->updatePlaceholderArg(branch, c->currentAddress() - branch);
  if (args.size() == 3) {
    if (Error* e = c->compileForm(args[2])) return wrapError("compiling if else branch", e);
  } else {
    c->emitConst(vm::NIL);
  }
  c->updatePlaceholderArg(jump, c->currentAddress() - jump);
  return nullptr;
}

Error* doCompiler(Context* c, Value form) {
  FormElems args(form, 1);
  Saved<bool> tail(c->tailPosition, false);
  if (args.empty()) {
    c->emitConst(vm::NIL);
    return nullptr;
  }
  for (size_t i = 0; i < args.size(); i++) {
    if (i == 0) tryDetectInNS(c, args[0]);
    if (Error* e = trySimulateNsHelper(c, args[i])) return e;
    bool last = i + 1 == args.size();
    c->tailPosition = last && tail.old();
    if (Error* e = c->compileForm(args[i])) return wrapError("compiling do member", e);
    if (!last) {
      c->emit(vm::OP_POP);
      c->decSP(1);
    }
  }
  return nullptr;
}

namespace {

// The flags that def's metadata sets: a truthy value in a persistent map, or
// exactly true in a host-table map.
void applyDefMeta(vm::Var* var, Value meta) {
  if (meta.isAbsent() || meta.isNil()) return;
  bool persistent = meta.kind() == vm::Kind::PersistentMap;
  if (!persistent && meta.kind() != vm::Kind::HostMap) return;
  auto flag = [&](const char* key) {
    Value v = meta->ValueAt(vm::InternKeyword(key));
    return persistent ? vm::IsTruthy(v) : v.isTrue();
  };
  if (flag("dynamic")) var->SetDynamic();
  if (flag("private")) var->SetPrivate();
}

}  // namespace

Error* defCompiler(Context* c, Value form) {
  Saved<bool> tail(c->tailPosition, false);
  FormElems args(form, 1);
  if (args.empty() || args.size() > 3)
    return NewCompileError(vm::Sprintf("def: wrong number of forms (%d), need 1, 2 or 3", countOf(args)));
  if (args.size() == 3 && !args[1].is<vm::String>())
    return NewCompileError("def: 3-arg form requires a docstring (String) as second argument");
  Value valueForm = args.size() == 1 ? vm::NIL : args.back();
  Value name = args[0];
  Value meta;
  if (name.isObj() && name.Type() == vm::ListType) {
    if (!name.is<vm::List>() || !isSymbolNamed(name.as<vm::List>()->first, "with-meta"))
      return NewCompileError(vm::Sprintf("def: first argument must be a symbol, got (%v)", name));
    meta = name->ValueAt(vm::MakeInt(2));
    name = name->ValueAt(vm::MakeInt(1));
  }
  if (!name.is<vm::Symbol>()) return NewCompileError(vm::Sprintf("def: first argument must be a symbol, got (%v)", name));
  auto* sym = name.as<vm::Symbol>();
  Saved<const char*> defName(c->defName, vm::gcStrdup(sym->view()));
  Value var = CurrentNS()->LookupOrAdd(sym);
  applyDefMeta(var.as<vm::Var>(), meta);
  c->emitConst(var);
  if (Error* e = c->compileForm(valueForm)) return wrapError("compiling def value", e);
  c->emit(vm::OP_SET_VAR);
  c->decSP(1);
  return nullptr;
}

Error* setBangCompiler(Context* c, Value form) {
  Saved<bool> tail(c->tailPosition, false);
  FormElems args(form, 1);
  if (args.size() != 2)
    return NewCompileError(vm::Sprintf("set!: wrong number of forms (%d), need 2", countOf(args)));
  if (!args[0].is<vm::Symbol>())
    return NewCompileError(vm::Sprintf("set!: first argument must be a symbol, got (%v)", args[0]));
  Value var = CurrentNS()->Lookup(args[0].as<vm::Symbol>());
  c->emitConst(var.is<vm::Var>() ? var : vm::NIL);
  if (Error* e = c->compileForm(args[1])) return wrapError("compiling set! value", e);
  c->emit(vm::OP_SET_VAR);
  c->decSP(1);
  return nullptr;
}

Error* varCompiler(Context* c, Value form) {
  FormElems args(form, 1);
  Value name = args.empty() ? vm::NIL : args[0];
  Value var;
  if (name.is<vm::Symbol>()) var = CurrentNS()->Lookup(name.as<vm::Symbol>());
  if (!var.is<vm::Var>()) return c->compileError(vm::Sprintf("Can't resolve %s in this context", name));
  c->emitConst(var);
  return nullptr;
}

Error* quoteCompiler(Context* c, Value form) {
  FormElems args(form, 1);
  c->emitConst(args.empty() ? vm::NIL : args[0]);
  return nullptr;
}

namespace {

// A list or array vector headed by the symbol.
bool isClause(Value e, std::string_view head) {
  if (e.is<vm::List>()) return e.as<vm::List>()->count > 0 && isSymbolNamed(e.as<vm::List>()->first, head);
  if (e.kind() == vm::Kind::ArrayVector) return e->RawCount() > 0 && isSymbolNamed(e->First(), head);
  return false;
}

// Emits TRY_PUSH with two operands to patch; gives its address.
int64_t emitTryPush(Context* c) {
  int64_t at = c->currentAddress();
  c->emit(vm::OP_TRY_PUSH);
  c->chunk->Append32(0);
  c->chunk->Append32(0);
  return at;
}

}  // namespace

// (try body... (catch [Type] e forms...)... (finally forms...)...).
//
// The finally forms run on every way out: after the body, after a handled
// error, after an error no catch clause took and after an error in the catch
// forms; an error that nothing handled is thrown again once they have run.
// With finally forms the code is
//
//   TRY_PUSH err,fin          outer handler: any error of what follows
//     TRY_PUSH catch,0        inner handler, only with a catch clause
//       body
//     TRY_POP, JUMP done1
//   catch: bind e, catch forms, POP_N 1
//   done1: TRY_POP
//   fin:   finally forms (POP each), JUMP end
//   err:   finally forms (POP each) over the error value, THROW
//   end:
//
// and without them the inner part alone. Nothing inside is in tail position,
// so no tail call leaves the frame while a handler is active.
Error* tryCompiler(Context* c, Value form) {
  FormElems args(form, 1);
  if (args.empty()) return NewCompileError("try requires a body");
  vm::GcVector<Value> body, catchBody, finallyBody;
  vm::Symbol* binding = nullptr;
  for (Value e : args) {
    if (isClause(e, "catch")) {
      FormElems items(e, 1);
      size_t i = 0;
      if (items.size() > 2 && items[0].is<vm::Symbol>() && items[1].is<vm::Symbol>()) i = 1;
      if (i >= items.size() || !items[i].is<vm::Symbol>()) return NewCompileError("catch requires a binding symbol");
      binding = items[i].as<vm::Symbol>();
      catchBody.insert(catchBody.end(), items.begin() + static_cast<ptrdiff_t>(i) + 1, items.end());
    } else if (isClause(e, "finally")) {
      FormElems items(e, 1);
      finallyBody.insert(finallyBody.end(), items.begin(), items.end());
    } else {
      body.push_back(e);
    }
  }
  if (!binding && finallyBody.empty()) {
    Saved<bool> tail(c->tailPosition, c->tailPosition);
    return compileSequence(c, body, tail.old(), {});
  }

  const int d = c->sp;
  Saved<bool> tail(c->tailPosition, false);
  const bool hasFinally = !finallyBody.empty();
  int64_t outer = hasFinally ? emitTryPush(c) : -1;
  int64_t inner = binding ? emitTryPush(c) : -1;
  if (Error* e = compileSequence(c, body, false, {})) return e;
  if (binding) {
    c->emit(vm::OP_TRY_POP);
    int64_t jump = c->emitWithArgPlaceholder(vm::OP_JUMP);
    int64_t catchAt = c->currentAddress();
    // The engine leaves the error value in slot d, where the body's value
    // would have been.
    c->pushLocals();
    c->addLocal(binding);
    if (Error* e = compileSequence(c, catchBody, false, {})) return e;
    c->emitWithArg(vm::OP_POP_N, 1);
    c->decSP(1);
    c->popLocals();
    c->updatePlaceholderArg(jump, c->currentAddress() - jump);
    c->updatePlaceholderArg(inner, catchAt - inner);
  }
  if (!hasFinally) return nullptr;
  auto finallyForms = [&]() -> Error* {
    for (Value f : finallyBody) {
      if (Error* e = c->compileForm(f)) return e;
      c->emit(vm::OP_POP);
      c->decSP(1);
    }
    return nullptr;
  };
  c->emit(vm::OP_TRY_POP);
  int64_t finAt = c->currentAddress();
  if (Error* e = finallyForms()) return e;
  int64_t toEnd = c->emitWithArgPlaceholder(vm::OP_JUMP);
  int64_t errAt = c->currentAddress();
  c->sp = d + 1;  // the error value
  if (Error* e = finallyForms()) return e;
  c->emit(vm::OP_THROW);
  c->sp = d + 1;  // the join: the value of the try
  c->updatePlaceholderArg(toEnd, c->currentAddress() - toEnd);
  c->updatePlaceholderArg(outer, errAt - outer);
  c->chunk->Update32(outer + 2, static_cast<int32_t>(finAt - outer));
  return nullptr;
}

// (trace form...) traces the frame while the forms run; like do, it leaves
// the value of the last form (nil for none).
Error* traceCompiler(Context* c, Value form) {
  FormElems args(form, 1);
  c->emit(vm::OP_TRACE_ENABLE);
  Saved<bool> tail(c->tailPosition, c->tailPosition);
  if (Error* e = compileSequence(c, args, tail.old(), "compiling trace arguments")) return e;
  c->emit(vm::OP_TRACE_DISABLE);
  return nullptr;
}

formCompilerFunc specialFormCompiler(std::string_view t) {
  switch (t.size()) {
    case 2:
      if (t == "if") return ifCompiler;
      if (t == "do") return doCompiler;
      return nullptr;
    case 3:
      if (t == "def") return defCompiler;
      if (t == "fn*") return fnCompiler;
      if (t == "var") return varCompiler;
      if (t == "try") return tryCompiler;
      return nullptr;
    case 4:
      if (t == "set!") return setBangCompiler;
      if (t == "let*") return letCompiler;
      return nullptr;
    case 5:
      if (t == "quote") return quoteCompiler;
      if (t == "loop*") return loopCompiler;
      if (t == "recur") return recurCompiler;
      if (t == "trace") return traceCompiler;
      return nullptr;
    default: return nullptr;
  }
}

// The special-form table is constant code and the reader's tables constant
// data: nothing to build at start-up but what readerInit does.
void compilerInit() { readerInit(); }

}  // namespace qk::compiler
