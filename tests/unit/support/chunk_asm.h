// A small assembler for hand-written chunks in tests.
#pragma once

#include <initializer_list>

#include "vm/engine/code_chunk.h"
#include "vm/engine/consts.h"
#include "vm/engine/frame.h"
#include "vm/engine/func.h"
#include "vm/engine/opcodes.h"

namespace qk::vm::testing {

class Asm {
 public:
  explicit Asm(Consts* pool = nullptr) : pool_(pool ? pool : NewConsts()), chunk_(NewCodeChunk(pool_)) {}

  // Appends an instruction with its operands; returns its address.
  int64_t op(Opcode o, std::initializer_list<int32_t> operands = {}) {
    int64_t at = chunk_->Length();
    chunk_->Append32(MakeInstr(o));
    for (int32_t w : operands) chunk_->Append32(w);
    return at;
  }
  int32_t k(Value v) { return static_cast<int32_t>(pool_->Intern(v)); }
  int64_t here() const { return chunk_->Length(); }
  // Patches operand i (0-based) of the instruction at addr.
  void patch(int64_t addr, int i, int32_t w) { chunk_->Update32(addr + 1 + i, w); }
  // A source position for the words that follow.
  void at(const char* file, int line, int col) { chunk_->AddSourceInfo(SourceInfo(file, line, col, line, col)); }

  CodeChunk* chunk(int maxStack = 16) {
    chunk_->SetMaxStack(maxStack);
    return chunk_;
  }
  Consts* pool() const { return pool_; }
  // A function over the chunk being built (for self calls).
  Func* func(int arity, bool variadic = false) { return MakeFunc(arity, variadic, chunk_); }

 private:
  Consts* pool_;
  CodeChunk* chunk_;
};

// Runs a chunk with arguments in a fresh frame, protected.
inline Result run(CodeChunk* c, Args args = {}) {
  Frame* f = NewFrame(c, args);
  Result r = f->RunProtected();
  ReleaseFrame(f);
  return r;
}

}  // namespace qk::vm::testing
