// The compiler: forms to code words for the stack machine, in one pass.
//
// A Context is one compilation scope: the top level of a text, or one arity
// of one function (chained to its enclosing scope through `parent`). Every
// form is compiled straight into the chunk of the current context while the
// context tracks the compile-time stack depth (`sp`), which names are bound
// to stack slots, arguments or captured values, where `recur` may jump to,
// and whether the form being compiled is in tail position.
//
// Every form compiler leaves exactly one value on the stack: after one form
// `sp` is one more than before. Each instruction word records `sp` at the
// moment it is emitted in its top 16 bits.
//
// A top-level context belongs to one thread at a time: CompileMultiple,
// Compile and CompileFormChunk hold the context's lock, and a thread that
// already holds it gets an error instead of a deadlock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

#include "compiler/compile_errors.h"
#include "vm/engine/code_chunk.h"
#include "vm/engine/consts.h"
#include "vm/engine/opcodes.h"
#include "vm/data/value.h"

namespace qk::vm {
class Namespace;
class Symbol;
}  // namespace qk::vm

namespace qk::compiler {

class Context;

// A name that resolves to a value reachable without a var: a stack slot of a
// local, an argument, or a captured value.
struct cell {
  enum Kind : uint8_t { None, Local, Arg, Closure };
  Kind kind = None;
  Context* scope = nullptr;  // the context that declared or captured it
  int index = 0;             // stack slot, argument index or capture index

  explicit operator bool() const { return kind != None; }
  // Pushes the value in scope's chunk (one more on scope's stack).
  Error* emit() const;
};

struct recurPoint {
  int64_t address;  // where the loop body starts
  size_t locals;    // open scopes at that point, the loop's own included
  int argsc;        // loop bindings
};

// Either a chunk with the value of the last form, or an error (the value is
// then what the last form that ran gave).
struct CompileResult {
  vm::CodeChunk* chunk = nullptr;
  vm::Value value = vm::NIL;
  Error* err = nullptr;
};

class Context : public vm::GcObject {
 public:
  // A top-level context over the pool; the caller makes ns current first.
  Context(vm::Consts* consts, bool debug);

  // ---- Driving compilation (the top level). ----

  // Reads, compiles and runs every form of the text in turn; the chunk of
  // all forms (POP between them, one RETURN at the end) and the value of the
  // last one.
  CompileResult CompileMultiple(std::string_view text);
  // Reads and compiles the first form of the text into a chunk ending in
  // RETURN, without running it. A read error (end of input included) is
  // returned unchanged.
  CompileResult Compile(std::string_view text);
  // Compiles a form (a value, not text) into a new chunk ending in RETURN,
  // without running it (what eval needs).
  CompileResult CompileFormChunk(vm::Value form);

  Context* SetSource(std::string_view name);
  std::string_view Source() const { return source; }
  vm::Consts* Consts() const { return consts; }

  // ---- The form compiler. ----

  Error* compileForm(vm::Value form);

  // ---- Emission. ----

  void emit(vm::Opcode op) { chunk->Append32(vm::MakeInstr(op, static_cast<uint32_t>(sp))); }
  void emitWithArg(vm::Opcode op, int64_t arg) {
    emit(op);
    chunk->Append32(arg);
  }
  // Emits the instruction with an operand 0 and gives its address.
  int64_t emitWithArgPlaceholder(vm::Opcode op) {
    int64_t at = currentAddress();
    emitWithArg(op, 0);
    return at;
  }
  void updatePlaceholderArg(int64_t address, int64_t arg) {
    chunk->Update32(address + 1, static_cast<int32_t>(arg));
  }
  int64_t currentAddress() const { return chunk->Length(); }
  int64_t constant(vm::Value v) { return consts->Intern(v); }
  void emitConst(vm::Value v) {
    emitWithArg(vm::OP_LOAD_CONST, constant(v));
    incSP(1);
  }
  void incSP(int n) {
    sp += n;
    if (sp > spMax) spMax = sp;
  }
  void decSP(int n) { sp -= n; }
  void resetSP() { sp = spMax = 0; }

  // ---- Scopes. ----

  void pushLocals() { localSlotCounts.push_back(0); scopeStarts.push_back(locals.size()); }
  void popLocals() {
    locals.resize(scopeStarts.back());
    scopeStarts.pop_back();
    localSlotCounts.pop_back();
  }
  // Binds the name to the value on top of the stack (slot sp - 1).
  void addLocal(vm::Symbol* name);
  int lookupLocal(std::string_view name) const;
  int arg(std::string_view name) const;
  size_t openScopes() const { return scopeStarts.size(); }

  void pushRecurPoint(int n) { recurPoints.push_back(recurPoint{currentAddress(), openScopes(), n}); }
  void popRecurPoint() { recurPoints.pop_back(); }
  const recurPoint* currentRecurPoint() const { return recurPoints.empty() ? nullptr : &recurPoints.back(); }

  // A function scope for these parameters.
  Error* enterFn(vm::Args params, Context*& fn);
  // Loads the function made of fn's chunk here (a closure when it captured
  // names).
  void leaveFn(Context* fn);

  // The cell a name resolves to lexically; captures it from enclosing
  // scopes on the way.
  cell symbolLookup(std::string_view name);

  // A CompileError at the position of the form being compiled, else of the
  // innermost list being compiled.
  CompileError* compileError(std::string_view message);

  // ---- State, in the order the compiler's documentation gives it. ----

  struct NameSlot {
    vm::Symbol* name;
    int slot;
  };
  struct ClosedOver {
    const char* text;  // the captured name (collector text)
    size_t len;
    cell self;  // the closure cell in this context
    cell src;   // the cell captured from the enclosing scope
  };

  Context* parent = nullptr;
  vm::Consts* consts;
  vm::CodeChunk* chunk;
  vm::GcVector<NameSlot> formalArgs;
  int argCount = 0;
  const char* source = "<default>";
  bool variadric = false;
  vm::GcVector<NameSlot> locals;  // every open scope's names, innermost last
  vm::GcVector<int> localSlotCounts;
  vm::GcVector<size_t> scopeStarts;  // where each open scope begins in locals
  int sp = 0;
  int spMax = 0;
  bool isFunction = false;
  bool isClosure = false;
  int closedOversC = 0;
  vm::GcVector<ClosedOver> closedOvers;  // in capture order
  vm::GcVector<recurPoint> recurPoints;
  bool tailPosition = false;
  bool debug = false;
  const char* defName = "";
  vm::Value currentForm;
  vm::Value currentList;

 private:
  // Clears what a failed compilation may have left open.
  void resetForTopLevel();
  CompileResult compileMultipleLocked(std::string_view text);
  CompileResult CompileFormChunkLocked(vm::Value form);

  class Busy;
  std::mutex mu_;
  std::atomic<std::thread::id> owner_{};
};

// Makes ns the current namespace and gives a top-level context over the pool.
Context* NewCompiler(vm::Consts* consts, vm::Namespace* ns);
// The same, running every form's frame with the instruction trace on.
Context* NewDebugCompiler(vm::Consts* consts, vm::Namespace* ns);

// The current namespace (core *ns*) and setting its root.
vm::Namespace* CurrentNS();
void SetCurrentNS(vm::Namespace* ns);

// The compiler's start-up: the reader tables and the special forms.
void compilerInit();

// The special form of this name, or null.
using formCompilerFunc = Error* (*)(Context* c, vm::Value form);
formCompilerFunc specialFormCompiler(std::string_view name);

// The opcode that replaces a call of this symbol with n arguments, or 0.
vm::Opcode tryFastOpcode(Context* c, vm::Symbol* sym, size_t n);

// The elements of a sequence (or of anything that gives one) after the
// first `skip` of them: for a list form with skip 1, its arguments. Short
// forms need no allocation (the inline buffer is on the stack, which the
// collector scans), and an array vector's elements are used in place.
class FormElems {
 public:
  FormElems(vm::Value coll, size_t skip);
  FormElems(const FormElems&) = delete;
  FormElems& operator=(const FormElems&) = delete;

  vm::Args span() const { return vm::Args(data_, n_); }
  operator vm::Args() const { return span(); }  // NOLINT: used as an argument array
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  vm::Value operator[](size_t i) const { return data_[i]; }
  vm::Value back() const { return data_[n_ - 1]; }
  const vm::Value* begin() const { return data_; }
  const vm::Value* end() const { return data_ + n_; }

 private:
  void push(vm::Value v);

  static constexpr size_t kInline = 8;
  vm::Value inline_[kInline];
  vm::GcVector<vm::Value> heap_;
  const vm::Value* data_ = inline_;
  size_t n_ = 0;
};

}  // namespace qk::compiler
