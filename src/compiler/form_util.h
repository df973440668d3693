// Small helpers shared by the form compilers.
#pragma once

#include <string_view>

#include "compiler/compiler.h"
#include "compiler/compile_errors.h"
#include "vm/engine/frame.h"
#include "vm/data/value.h"

namespace qk::compiler {

// Sets a context field for a scope and puts the old value back on every way
// out.
template <class T>
class Saved {
 public:
  Saved(T& ref, T v) : ref_(ref), old_(ref) { ref_ = v; }
  ~Saved() { ref_ = old_; }
  Saved(const Saved&) = delete;
  Saved& operator=(const Saved&) = delete;
  const T& old() const { return old_; }

 private:
  T& ref_;
  T old_;
};

// Whether a failure passes through the compiler's wrappers as it is: one
// that began with exhausting the stack (in the compiler, or in a macro that
// recursed) would otherwise gather one layer per level of nesting.
inline bool passesUnwrapped(Error* inner) {
  if (const CompileError* ce = asCompileError(inner); ce && ce->tooDeep) return true;
  return !vm::wrapsOverflow(inner);
}

// A CompileError without a position naming the step, caused by inner.
inline Error* wrapError(std::string_view step, Error* inner) {
  if (passesUnwrapped(inner)) return inner;
  return vm::noteOverflowLayer(inner, NewCompileError(step)->Wrap(inner));
}

// Forms in order with POP between them, the last one in lastTail position
// and the others not; no forms give nil. A form's error is wrapped in a
// CompileError naming step, or returned as it is when step is empty.
Error* compileSequence(Context* c, vm::Args forms, bool lastTail, std::string_view step);

// The special-form compilers, each given the whole list form.
Error* ifCompiler(Context* c, vm::Value form);
Error* doCompiler(Context* c, vm::Value form);
Error* defCompiler(Context* c, vm::Value form);
Error* setBangCompiler(Context* c, vm::Value form);
Error* fnCompiler(Context* c, vm::Value form);
Error* quoteCompiler(Context* c, vm::Value form);
Error* varCompiler(Context* c, vm::Value form);
Error* letCompiler(Context* c, vm::Value form);
Error* loopCompiler(Context* c, vm::Value form);
Error* recurCompiler(Context* c, vm::Value form);
Error* traceCompiler(Context* c, vm::Value form);
Error* tryCompiler(Context* c, vm::Value form);

// The compile-time effects of namespace forms inside a do: the in-ns call
// as its first member, and use, core/alias, core/refer, core/import-var.
void tryDetectInNS(Context* c, vm::Value form);
Error* trySimulateNsHelper(Context* c, vm::Value form);

// The var of this name in the core namespace (found through the registry),
// or absent.
vm::Value coreVar(std::string_view name);

}  // namespace qk::compiler
