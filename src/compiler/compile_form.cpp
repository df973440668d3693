// compileForm: the dispatch over a form's kind (constants, names, collection
// literals, special forms, macro calls, calls), and the fast opcodes that
// replace calls of the commonest arithmetic and comparisons.
#include "compiler/compiler.h"
#include "compiler/form_util.h"
#include "compiler/namespace_env.h"
#include "compiler/special_names.h"
#include "vm/data/coll/array_vector.h"
#include "vm/engine/error_recovery.h"
#include "base/fmt.h"
#include "vm/data/coll/list.h"
#include "vm/engine/namespace.h"
#include "vm/engine/source_forms.h"
#include "vm/data/string.h"
#include "base/thread.h"
#include "vm/data/types.h"
#include "vm/engine/var.h"

namespace qk::compiler {

using vm::Value;

// An array vector is viewed in place: with skip 1 on three elements, data_ points at the second
// and n_ is 2. Any other collection is walked as a sequence and copied through push. A value that
// is no object, or a skip that reaches the end, leaves the range empty.
FormElems::FormElems(Value coll, size_t skip) {
  if (!coll.isObj()) return;
  if (coll.kind() == vm::Kind::ArrayVector) {
    vm::Args all = coll.as<vm::ArrayVector>()->elements();
    if (skip < all.size()) {
      data_ = all.data() + skip;
      n_ = all.size() - skip;
    }
    return;
  }
  vm::Object* s = nullptr;
  if (coll.has(vm::CAP_SEQUABLE)) {
    s = coll->Seq();
  } else if (coll.has(vm::CAP_SEQ)) {
    s = coll.asObject();
  }
  for (; !vm::SeqIsEmpty(s); s = s->Next()) {
    if (skip > 0) {
      skip--;
      continue;
    }
    push(s->First());
  }
}

// Up to eight elements stay in inline_. The ninth first copies those eight to heap_, and from then
// on data_ and n_ are taken afresh after each push, since growing the vector may move its storage.
void FormElems::push(Value v) {
  if (heap_.empty() && n_ < kInline) {
    inline_[n_++] = v;
    return;
  }
  if (heap_.empty()) heap_.assign(inline_, inline_ + n_);
  heap_.push_back(v);
  data_ = heap_.data();
  n_ = heap_.size();
}

// Leaves one value whatever the count: nil for no forms, otherwise the last form's value, with the
// others popped. tailPosition is overwritten and not put back, so a caller that needs the old
// value must save it. An empty step passes the error on without a layer.
Error* compileSequence(Context* c, vm::Args forms, bool lastTail, std::string_view step) {
  if (forms.empty()) {
    c->emitConst(vm::NIL);
    return nullptr;
  }
  for (size_t i = 0; i < forms.size(); i++) {
    bool last = i + 1 == forms.size();
    // Set again for each form, because a tail call in an earlier form would leave before the rest
    // had run.
    c->tailPosition = last && lastTail;
    if (Error* e = c->compileForm(forms[i])) return step.empty() ? e : wrapError(step, e);
    if (!last) {
      // The POP comes before decSP because an instruction word records the depth at the moment it
      // is emitted.
      c->emit(vm::OP_POP);
      c->decSP(1);
    }
  }
  return nullptr;
}

// Gives an absent value, not an error, when there is no core namespace or it lacks the name; the
// caller has to test for that.
Value coreVar(std::string_view name) {
  vm::Namespace* core = coreNamespaceViaRegistry();
  if (!core) return Value();
  vm::Var* v = core->LookupLocal(name);
  return v ? Value(v) : Value();
}

namespace {

// An unqualified name is tried as a local, argument or capture first, and only then as a var of
// the current namespace. A lexical cell emits its own load and counts it in sp, so that path
// returns at once.
Error* compileSymbol(Context* c, vm::Symbol* sym) {
  vm::NameParts parts = sym->parts();
  Value var;
  if (!parts.hasNs) {
    if (cell lexical = c->symbolLookup(sym->view())) return lexical.emit();
    var = CurrentNS()->Lookup(sym);
  } else if (parts.ns == "core") {
    // Goes to the registered core namespace with the bare name, so core/x does not depend on what
    // the current namespace makes of it.
    if (vm::Namespace* core = coreNamespaceViaRegistry()) var = core->Lookup(vm::NewSymbol(parts.name));
  } else {
    var = CurrentNS()->Lookup(sym);
  }
  if (!var.is<vm::Var>()) return c->compileError(vm::Sprintf("Can't resolve %s in this context", sym));
  c->emitWithArg(vm::OP_LOAD_VAR, c->constant(var));
  c->incSP(1);
  return nullptr;
}

// LOAD_CONST of the core var that builds a collection literal.
Error* loadBuilder(Context* c, std::string_view name) {
  Value v = coreVar(name);
  if (v.isAbsent()) return c->compileError(vm::Sprintf("Can't resolve core/%s in this context", name));
  c->emitConst(v);
  return nullptr;
}

// Compiles the elements and calls the builder on them.
Error* compileCall(Context* c, std::string_view builder, vm::Args elems, std::string_view step) {
  // The builder still has to run after the elements, so none of them may compile as a tail call.
  Saved<bool> tail(c->tailPosition, false);
  if (Error* e = loadBuilder(c, builder)) return e;
  for (Value e : elems)
    if (Error* err = c->compileForm(e)) return wrapError(step, err);
  c->emitWithArg(vm::OP_INVOKE, static_cast<int64_t>(elems.size()));
  // INVOKE replaces the builder and its arguments with one result. For [a b c] the depth rises by
  // 1 + 3 and drops by 3, a net gain of one.
  c->decSP(static_cast<int>(elems.size()));
  return nullptr;
}


Error* compileVector(Context* c, Value form) {
  if (form.kind() != vm::Kind::MapEntry && form.kind() != vm::Kind::ArrayVector &&
      form.kind() != vm::Kind::PersistentVector)
    return c->compileError("expected vector form");
  FormElems elems(form, 0);
  return compileCall(c, "vector", elems, "compiling vector elements");
}

// Flattens the entries into alternating keys and values, so {:a 1 :b 2} becomes a call of
// array-map with four arguments.
Error* compileMap(Context* c, Value form) {
  vm::GcVector<Value> kvs;
  for (vm::Object* s = form->Seq(); !vm::SeqIsEmpty(s); s = s->Next()) {
    Value e = s->First();
    bool pair = e.kind() == vm::Kind::MapEntry || (e.kind() == vm::Kind::ArrayVector && e->RawCount() == 2);
    if (!pair) continue;
    kvs.push_back(e->ValueAt(vm::MakeInt(0)));
    kvs.push_back(e->ValueAt(vm::MakeInt(1)));
  }
  return compileCall(c, "array-map", kvs, "compiling map entry");
}

// "compiling arguments" and the argument's printed form (not printed for a
// failure that passes through unwrapped).
Error* argumentError(Value arg, Error* e) {
  if (passesUnwrapped(e)) return e;
  return wrapError("compiling arguments " + arg.String(), e);
}

// A call: the head and the arguments, then INVOKE (TAIL_CALL in tail
// position outside loops). A fast opcode needs no function value.
Error* compileInvocation(Context* c, Value head, vm::Args args) {
  // Read before the next line clears the flag: the head and arguments are not in tail position,
  // but the call itself may be.
  const bool tail = c->tailPosition;
  Saved<bool> notTail(c->tailPosition, false);
  const auto n = static_cast<int>(args.size());
  if (head.is<vm::Symbol>()) {
    if (vm::Opcode op = tryFastOpcode(c, head.as<vm::Symbol>(), args.size())) {
      for (Value a : args)
        if (Error* e = c->compileForm(a)) return argumentError(a, e);
      c->emit(op);
      // A binary opcode turns two operands into one result; a unary one replaces its operand, so
      // the depth already fits.
      if (n == 2) c->decSP(1);
      return nullptr;
    }
  }
  if (Error* e = c->compileForm(head)) return wrapError("compiling function position", e);
  for (Value a : args)
    if (Error* e = c->compileForm(a)) return argumentError(a, e);
  c->emitWithArg(tail && c->recurPoints.empty() ? vm::OP_TAIL_CALL : vm::OP_INVOKE, n);
  c->decSP(n);
  return nullptr;
}

Value listOf(vm::Args items) { return vm::NewListObj(items); }

Error* compileList(Context* c, Value form) {
  // Gives compileError a position to fall back on when the form inside this list, such as a
  // symbol, has none of its own.
  Saved<Value> list(c->currentList, form);
  if (form.asObject() == vm::EmptyList || (form.is<vm::List>() && form.as<vm::List>()->count == 0)) {
    c->emitConst(vm::EmptyList);
    return nullptr;
  }
  if (!form.is<vm::List>()) {
    // A cons cell or lazy sequence made by a macro.
    if (!form.has(vm::CAP_SEQ)) {
      c->emitConst(form);
      return nullptr;
    }
    FormElems elems(form, 0);
    // Copies the whole sequence into a real list and dispatches again, so the code below can rely
    // on the List layout.
    return c->compileForm(listOf(elems));
  }
  auto* l = form.as<vm::List>();
  Value head = l->first;
  if (head.is<vm::Symbol>()) {
    // Special forms are looked up before locals and macros, so neither can shadow them. They get
    // the whole form, head included.
    if (formCompilerFunc special = specialFormCompiler(head.as<vm::Symbol>()->view())) return special(c, form);
  }
  FormElems args(form, 1);
  if (head.is<vm::Symbol>()) {
    auto* sym = head.as<vm::Symbol>();
    std::string_view text = sym->view();
    // (Point. 1 2) is rewritten to (->Point 1 2) and compiled again.
    if (text.size() > 1 && text.back() == '.') {
      vm::GcVector<Value> items;
      items.push_back(vm::NewSymbol("->" + std::string(text.substr(0, text.size() - 1))));
      items.insert(items.end(), args.begin(), args.end());
      return c->compileForm(listOf(items));
    }
    // (.member target a) is rewritten to (. target (quote member) a); the target must exist, hence
    // the check for empty arguments.
    if (text.size() > 1 && text.front() == '.') {
      if (args.empty()) return NewCompileError("Malformed member expression, expecting (.member target ...)");
      Value quoteName[] = {specialSymbol(Sym::Quote), vm::NewSymbol(text.substr(1))};
      vm::GcVector<Value> items;
      items.push_back(specialSymbol(Sym::Dot));
      items.push_back(args[0]);
      items.push_back(listOf(quoteName));
      items.insert(items.end(), args.begin() + 1, args.end());
      return c->compileForm(listOf(items));
    }
    // A lexical binding hides a macro of the same name. Inside a function this lookup may also
    // record a capture, which the later compile of the head finds again.
    bool lexical = !sym->parts().hasNs && c->symbolLookup(text);
    if (!lexical) {
      Value var = CurrentNS()->Lookup(sym);
      if (var.is<vm::Var>() && var.as<vm::Var>()->IsMacro()) {
        Value fn = var.as<vm::Var>()->Deref();
        std::string what = vm::Sprintf("Executing macro %s (%s) failed", var, fn);
        if (!fn.has(vm::CAP_FN)) return NewCompileError(what);
        // The macro gets the argument forms unevaluated, and a host fault while it runs comes back
        // as an error to be wrapped.
        vm::Result expansion = vm::guardHostFaults([&] { return fn->Invoke(args); });
        if (expansion.err) return wrapError(what, expansion.err);
        // The expansion takes the place of the call: tailPosition is untouched, and a result that
        // is itself a macro call expands in turn.
        return c->compileForm(expansion.val);
      }
    }
  }
  return compileInvocation(c, head, args);
}

}  // namespace

Error* Context::compileForm(Value form) {
  Saved<Value> current(currentForm, form);
  // Nesting (and macro expansion) is recursion: stop before the thread's
  // stack runs out.
  if (vm::stackNearlyExhausted()) [[unlikely]] {
    CompileError* e = compileError("form nested too deeply to compile");
    e->tooDeep = true;
    return e;
  }
  // Names resolve in the current namespace (a macro may have changed it).
  if (!CurrentNS()) [[unlikely]]
    return compileError("no current namespace");
  if (form.is<vm::List>() || form.is<vm::ConsCell>()) {
    if (const vm::SourceInfo* at = vm::FormSource().Get(form)) chunk->AddSourceInfo(*at);
  }
  if (form.isImmediate()) {
    emitConst(form);
    return nullptr;
  }
  // An absent value still has to leave one value on the stack, so it compiles to nil.
  if (form.isAbsent()) {
    emitConst(vm::NIL);
    return nullptr;
  }
  vm::ValueType* t = form.Type();
  if (t == vm::SymbolType) return compileSymbol(this, form.as<vm::Symbol>());
  if (t == vm::ListType) return compileList(this, form);
  if (t == vm::ArrayVectorType || form.kind() == vm::Kind::PersistentVector) return compileVector(this, form);
  if (t == vm::MapType) return compileMap(this, form);
  if (t == vm::SetType) {
    FormElems elems(form, 0);
    return compileCall(this, "hash-set", elems, "compiling set element");
  }
  // Constants, and every other value a macro or eval may hand over (a regex,
  // a var, a record ...): each leaves itself.
  emitConst(form);
  return nullptr;
}

vm::Opcode tryFastOpcode(Context* c, vm::Symbol* sym, size_t n) {
  std::string_view name = sym->view();
  // A name qualified with core (what syntax-quote and the library's macros
  // write) is never a local, and takes the same opcode.
  const bool qualified = name.size() > 5 && name.starts_with("core/");
  if (qualified) name.remove_prefix(5);
  vm::Opcode op = vm::OP_NOOP;
  if (n == 1) {
    if (name == "inc") op = vm::OP_INC;
    else if (name == "dec") op = vm::OP_DEC;
  } else if (n == 2 && name.size() <= 2) {
    if (name == "+") op = vm::OP_ADD;
    else if (name == "-") op = vm::OP_SUB;
    else if (name == "*") op = vm::OP_MUL;
    else if (name == "<") op = vm::OP_LT;
    else if (name == "<=") op = vm::OP_LTE;
    else if (name == ">") op = vm::OP_GT;
    else if (name == ">=") op = vm::OP_GTE;
    else if (name == "=") op = vm::OP_EQ;
  }
  if (op == vm::OP_NOOP) return op;
  // A lexical binding of the name means the local function is called.
  if (!qualified && c->symbolLookup(name)) return vm::OP_NOOP;
  // A name that resolves to no var gets no opcode and is left to the ordinary call path.
  if (!CurrentNS()->Lookup(sym).is<vm::Var>()) return vm::OP_NOOP;
  return op;
}

}  // namespace qk::compiler
