// The compiler context: construction, the top-level drivers, function
// scopes, name resolution and closure capture.
#include "compiler/compiler.h"

#include <optional>

#include "compiler/namespace_env.h"
#include "compiler/reader.h"
#include "compiler/special_names.h"
#include "vm/engine/error_recovery.h"
#include "base/fmt.h"
#include "vm/engine/frame.h"
#include "vm/engine/func.h"
#include "vm/data/coll/list.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/source_forms.h"
#include "vm/engine/source_registry.h"
#include "vm/data/string.h"

namespace qk::compiler {

using vm::Opcode;
using vm::Value;

Context::Context(vm::Consts* consts, bool debug) : consts(consts), chunk(vm::NewCodeChunk(consts)), debug(debug) {}

Context* NewCompiler(vm::Consts* consts, vm::Namespace* ns) {
  SetCurrentNS(ns);
  return new Context(consts, false);
}

Context* NewDebugCompiler(vm::Consts* consts, vm::Namespace* ns) {
  SetCurrentNS(ns);
  return new Context(consts, true);
}

Context* Context::SetSource(std::string_view name) {
  source = vm::gcStrdup(name);
  return this;
}

// Holds the context's lock for one top-level compilation. A thread that
// already holds it (a compilation re-entering its own context) is refused.
class Context::Busy {
 public:
  explicit Busy(Context* c) : c_(c) {
    if (c->owner_.load(std::memory_order_acquire) == std::this_thread::get_id()) return;
    c->mu_.lock();
    c->owner_.store(std::this_thread::get_id(), std::memory_order_release);
    held_ = true;
  }
  ~Busy() {
    if (!held_) return;
    c_->owner_.store(std::thread::id(), std::memory_order_release);
    c_->mu_.unlock();
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
  bool held() const { return held_; }
  static Error* refusal() { return NewCompileError("the compiler context is already compiling on this thread"); }

 private:
  Context* c_;
  bool held_ = false;
};

void Context::resetForTopLevel() {
  locals.clear();
  localSlotCounts.clear();
  scopeStarts.clear();
  recurPoints.clear();
  tailPosition = false;
  defName = "";
  currentForm = Value();
  currentList = Value();
}

namespace {
// compileForm with host faults (a failing lazy sequence in a form, a fault
// inside a macro) turned into errors.
Error* compileGuarded(Context* c, Value form) {
  try {
    return c->compileForm(form);
  } catch (...) {
    return vm::errorFromCurrentException();
  }
}
}  // namespace

CompileResult Context::CompileMultiple(std::string_view text) {
  Busy busy(this);
  if (!busy.held()) return {nullptr, vm::NIL, Busy::refusal()};
  return compileMultipleLocked(text);
}

CompileResult Context::compileMultipleLocked(std::string_view text) {
  vm::SourceRegistry().Register(source, text);
  LispReader reader(text, source);
  vm::CodeChunk* acc = vm::NewCodeChunk(consts);
  Value result = vm::NIL;
  bool any = false;
  resetSP();
  for (;;) {
    // Reading and compiling resolve names through the current namespace,
    // which a load on another thread would switch meanwhile: both wait for
    // such loads. Running the form does not, so that what it starts on other
    // threads can load while it runs.
    std::optional<vm::NSLoadExclusion> noLoads(std::in_place);
    vm::rearmMemoryReserve();
    vm::Result form = reader.Read();
    if (!form.err && form.val.is<vm::Void>()) {
      // A comment or a discarded form is no form: the value stays the last
      // form's. A text of nothing else gives the void value, which the REPL
      // shows as an empty line (and load-string as nil).
      if (!any) result = vm::VOID;
      continue;
    }
    if (form.err) {
      if (!isErrorEOF(form.err)) return {nullptr, result, form.err};
      chunk = acc;
      emit(vm::OP_RETURN);
      decSP(1);
      return {acc, result, nullptr};
    }
    if (any) acc->Append32(vm::MakeInstr(vm::OP_POP, 0));
    chunk = vm::NewCodeChunk(consts);
    resetSP();
    resetForTopLevel();
    Error* err = compileGuarded(this, form.val);
    noLoads.reset();
    chunk->SetMaxStack(spMax);
    if (err) return {nullptr, result, err};
    acc->AppendChunk(chunk);
    chunk->Append32(vm::MakeInstr(vm::OP_RETURN, 0));
    vm::Frame* f = debug ? vm::NewDebugFrame(chunk, {}) : vm::NewFrame(chunk, {});
    vm::Result run = f->RunProtected();
    vm::ReleaseFrame(f);
    result = run.val.isAbsent() ? vm::NIL : run.val;
    if (run.err) return {nullptr, result, run.err};
    any = true;
  }
}

CompileResult Context::Compile(std::string_view text) {
  Busy busy(this);
  if (!busy.held()) return {nullptr, vm::NIL, Busy::refusal()};
  vm::SourceRegistry().Register(source, text);
  vm::NSLoadExclusion noLoads;
  LispReader reader(text, source);
  vm::Result form = reader.ReadForm();
  if (form.err) return {nullptr, vm::NIL, form.err};
  return CompileFormChunkLocked(form.val);
}

CompileResult Context::CompileFormChunk(Value form) {
  Busy busy(this);
  if (!busy.held()) return {nullptr, vm::NIL, Busy::refusal()};
  return CompileFormChunkLocked(form);
}

CompileResult Context::CompileFormChunkLocked(Value form) {
  vm::NSLoadExclusion noLoads;
  resetSP();
  resetForTopLevel();
  chunk = vm::NewCodeChunk(consts);
  Error* err = compileGuarded(this, form);
  chunk->SetMaxStack(spMax);
  if (err) return {nullptr, vm::NIL, err};
  emit(vm::OP_RETURN);
  decSP(1);
  return {chunk, vm::NIL, nullptr};
}

// ---- Scopes and names. ----

void Context::addLocal(vm::Symbol* name) {
  locals.push_back(NameSlot{name, sp - 1});
  localSlotCounts.back()++;
}

int Context::lookupLocal(std::string_view name) const {
  for (size_t i = locals.size(); i-- > 0;)
    if (locals[i].name->view() == name) return locals[i].slot;
  return -1;
}

int Context::arg(std::string_view name) const {
  for (size_t i = formalArgs.size(); i-- > 0;)
    if (formalArgs[i].name->view() == name) return formalArgs[i].slot;
  return -1;
}

cell Context::symbolLookup(std::string_view name) {
  if (int s = lookupLocal(name); s >= 0) return cell{cell::Local, this, s};
  if (int a = arg(name); a >= 0) return cell{cell::Arg, this, a};
  if (isClosure) {
    for (const ClosedOver& co : closedOvers)
      if (std::string_view(co.text, co.len) == name) return co.self;
  }
  if (!parent) return cell{};
  cell src = parent->symbolLookup(name);
  if (!src) return cell{};
  isClosure = true;
  cell self{cell::Closure, this, closedOversC++};
  closedOvers.push_back(ClosedOver{vm::gcStrdup(name), name.size(), self, src});
  return self;
}

Error* cell::emit() const {
  switch (kind) {
    case Local: scope->emitWithArg(vm::OP_DUP_NTH, scope->sp - index - 1); break;
    case Arg: scope->emitWithArg(vm::OP_LOAD_ARG, index); break;
    case Closure: scope->emitWithArg(vm::OP_LOAD_CLOSEDOVER, index); break;
    case None: return nullptr;
  }
  scope->incSP(1);
  return nullptr;
}

CompileError* Context::compileError(std::string_view message) {
  const vm::SourceInfo* at = nullptr;
  if (currentForm.isPresent()) at = vm::FormSource().Get(currentForm);
  if (!at && currentList.isPresent()) at = vm::FormSource().Get(currentList);
  return NewCompileErrorWithSource(message, at);
}

// ---- Function scopes. ----

Error* Context::enterFn(vm::Args params, Context*& out) {
  auto* fn = new Context(consts, debug);
  fn->parent = this;
  fn->source = source;
  fn->isFunction = true;
  fn->tailPosition = true;
  bool restNamed = false;
  for (size_t i = 0; i < params.size(); i++) {
    Value p = params[i];
    if (p.is<vm::List>() && isSymbolNamed(p.as<vm::List>()->first, "with-meta")) p = p->ValueAt(vm::MakeInt(1));
    if (!p.is<vm::Symbol>()) return NewCompileError("all fn formal arguments must be symbols");
    auto* sym = p.as<vm::Symbol>();
    if (sym->view() == "&") {
      if (fn->variadric) return NewCompileError("only one rest argument allowed");
      fn->variadric = true;
      continue;
    }
    if (fn->variadric) {
      if (i != params.size() - 1) {
        for (size_t j = i + 1; j < params.size(); j++)
          if (isSymbolNamed(params[j], "&")) return NewCompileError("only one rest argument allowed");
        return NewCompileError("only one argument allowed after &");
      }
      restNamed = true;
    }
    int index = static_cast<int>(fn->variadric ? i - 1 : i);
    fn->argCount++;
    if (sym->view() != "_") fn->formalArgs.push_back(NameSlot{sym, index});
  }
  // Without a name after it, & would make the engine pack the rest into a
  // named parameter, or before the first.
  if (fn->variadric && !restNamed) return NewCompileError("& must be followed by a rest argument");
  out = fn;
  return nullptr;
}

void Context::leaveFn(Context* fn) {
  fn->chunk->SetMaxStack(fn->spMax);
  vm::Func* f = vm::MakeFunc(fn->argCount, fn->variadric, fn->chunk);
  if (*defName) f->SetName(defName);
  emitConst(f);
  if (!fn->isClosure) return;
  emit(vm::OP_MAKE_CLOSURE);
  for (const ClosedOver& co : fn->closedOvers) {
    (void)co.src.emit();
    emit(vm::OP_PUSH_CLOSEDOVER);
    decSP(1);
  }
}

}  // namespace qk::compiler
