// The disassembler: listings of chunks for each opcode, the chunk lookup of
// functions, vars and boxed chunks, and the builtins' errors.
#include <gtest/gtest.h>

#include "rt/ns/disasm.h"
#include "rt/ns/installers.h"
#include "support/chunk_asm.h"
#include "vm/engine/consts.h"
#include "vm/engine/func.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/opcodes.h"
#include "vm/engine/var.h"
#include "vm/host/boxed.h"
#include "vm/host/host_func.h"

namespace qk::rt {
namespace {

using vm::Value;

// The words go in unchecked, so tests can build chunks that are cut short or hold unknown opcodes.
// Without a pool the chunk gets a fresh, empty one.
vm::CodeChunk* chunkOfWords(std::initializer_list<int32_t> words, vm::Consts* pool = nullptr) {
  vm::CodeChunk* c = vm::NewCodeChunk(pool ? pool : vm::NewConsts());
  c->Append(words);
  return c;
}

std::string listing(vm::CodeChunk* c) { return disassembleChunk(c).String(); }

// The host type stored beside the pointer is what lets chunkFromBoxed tell a boxed chunk from a
// boxed pointer of another type.
Value boxChunk(vm::CodeChunk* c) {
  return vm::NewBoxed(vm::HostValue::ofPtr(c, vm::hostTypeOf<vm::CodeChunk*>()));
}

TEST(Disasm, EveryOpcodeTakesItsWidth) {
  // Each opcode followed by as many operand words as it takes (1, 2, 3...),
  // then RETURN: the row shows exactly those operands.
  struct Case {
    int op;
    const char* row;
  } cases[] = {
      {0, "[:NOOP]"}, {1, "[:LOAD_CONST 1]"}, {2, "[:LOAD_ARG 1]"}, {3, "[:INVOKE 1]"}, {4, "[:RETURN]"},
      {5, "[:BRANCH_T 1]"}, {6, "[:BRANCH_F 1]"}, {7, "[:JUMP 1]"}, {8, "[:POP]"}, {9, "[:POP_N 1]"},
      {10, "[:DUP_NTH 1]"}, {11, "[:SET_VAR]"}, {12, "[:LOAD_VAR 1]"}, {13, "[:MAKE_CLOSURE]"},
      {14, "[:LOAD_CLOSEDOVER 1]"}, {15, "[:PUSH_CLOSEDOVER]"}, {16, "[:RECUR 1 2 3]"}, {17, "[:RECUR_FN 1]"},
      {18, "[:TRACE_ENABLE]"}, {19, "[:TRACE_DISABLE]"}, {20, "[:MAKE_MULTI_ARITY 1]"}, {21, "[:TAIL_CALL 1]"},
      {22, "[:TRY_PUSH 1 2]"}, {23, "[:TRY_POP]"}, {24, "[:THROW]"}, {25, "[:ADD]"}, {26, "[:SUB]"},
      {27, "[:MUL]"}, {28, "[:LT]"}, {29, "[:LTE]"}, {30, "[:GT]"}, {31, "[:GTE]"}, {32, "[:EQ]"},
      {33, "[:INC]"}, {34, "[:DEC]"}, {35, "[:???]"}, {255, "[:???]"},
  };
  for (const Case& c : cases) {
    vm::CodeChunk* ch = vm::NewCodeChunk(vm::NewConsts());
    ch->Append32(c.op);
    // The width includes the opcode word, so RECUR with three operands takes 4. Codes from
    // kOpcodeCount upward have no row in kOpInfo; the guard avoids reading past the table and
    // treats them as one word wide.
    int width = c.op < vm::kOpcodeCount ? 1 + vm::kOpInfo[c.op].operands : 1;
    for (int i = 1; i < width; i++) ch->Append32(i);
    // The closing RETURN exposes a wrong width. If the listing took too few operands, a leftover 1
    // would show up as a LOAD_CONST row; if it took too many, the RETURN would vanish into the
    // operands.
    ch->Append32(vm::OP_RETURN);
    EXPECT_EQ(listing(ch), std::string("[") + c.row + " [:RETURN]]") << c.op;
  }
}

TEST(Disasm, Listings) {
  EXPECT_EQ(listing(chunkOfWords({1, 7, 4})), "[[:LOAD_CONST 7] [:RETURN]]");
  // The stack depth in the top bits does not change the row.
  EXPECT_EQ(listing(chunkOfWords({vm::MakeInstr(vm::OP_LOAD_ARG, 3), 0})), "[[:LOAD_ARG 0]]");
  // An unknown opcode uses up only its own word, so the listing picks up again at the next one.
  EXPECT_EQ(listing(chunkOfWords({40, 4})), "[[:???] [:RETURN]]");
  // Cut short: the operands present only.
  EXPECT_EQ(listing(chunkOfWords({16, 5, 1})), "[[:RECUR 5 1]]");
  EXPECT_EQ(listing(chunkOfWords({16})), "[[:RECUR]]");
  EXPECT_EQ(listing(chunkOfWords({})), "[]");
  // Negative offsets stay as stored.
  EXPECT_EQ(listing(chunkOfWords({7, -3})), "[[:JUMP -3]]");
  EXPECT_EQ(opcodeMnemonic(vm::MakeInstr(vm::OP_TRY_PUSH, 9)), "TRY_PUSH");
  EXPECT_EQ(opcodeMnemonic(200), "???");
}

// The lookup follows var roots until it reaches something that is not a var: outer leads to inner,
// inner to f, and f to the chunk c. The error names the value at the end of that chain, so a var
// without a root is reported as nil. A closure is refused even though its type prints as
// quenk.lang.Fn, just like that of a plain Func.
TEST(Disasm, ChunkLookup) {
  vm::CodeChunk* c = chunkOfWords({4});
  vm::Func* f = vm::MakeFunc(0, false, c);
  vm::Var* inner = vm::NewVar(nullptr, "user", "f");
  inner->SetRoot(f);
  vm::Var* outer = vm::NewVar(nullptr, "user", "g");
  outer->SetRoot(inner);

  for (Value v : {Value(f), Value(inner), Value(outer), boxChunk(c)}) {
    ChunkResult r = chunkOf(v);
    EXPECT_EQ(r.err, nullptr);
    EXPECT_EQ(r.chunk, c);
  }
  vm::Var* nil = vm::NewVar(nullptr, "user", "n");
  EXPECT_EQ(chunkOf(nil).err->Text(), "disassemble: expected Func, Var-of-Func, or boxed *CodeChunk, got nil");
  EXPECT_EQ(chunkOf(f->MakeClosure()).err->Text(),
            "disassemble: expected Func, Var-of-Func, or boxed *CodeChunk, got quenk.lang.Fn");

  // Rings of vars end in an error.
  vm::Var* self = vm::NewVar(nullptr, "user", "self");
  self->SetRoot(self);
  EXPECT_NE(chunkOf(self).err, nullptr);
  // Three vars form the ring a, b, d, a, so a check for a var that points straight at itself would
  // not end this walk.
  vm::Var* a = vm::NewVar(nullptr, "user", "a");
  vm::Var* b = vm::NewVar(nullptr, "user", "b");
  vm::Var* d = vm::NewVar(nullptr, "user", "d");
  a->SetRoot(b);
  b->SetRoot(d);
  d->SetRoot(a);
  EXPECT_NE(chunkOf(a).err, nullptr);

  ChunkResult fromBox = chunkFromBoxed(boxChunk(c));
  EXPECT_EQ(fromBox.chunk, c);
  // Unlike chunkOf, chunkFromBoxed does not unwrap functions: f holds a chunk and is still
  // refused.
  EXPECT_EQ(chunkFromBoxed(Value(f)).err->Text(), "expected boxed *vm.CodeChunk, got quenk.lang.Fn");
  EXPECT_EQ(chunkFromBoxed(vm::NIL).err->Text(), "expected boxed *vm.CodeChunk, got nil");
  Value pool = vm::NewBoxed(vm::HostValue::ofPtr(vm::NewConsts(), vm::hostTypeOf<vm::Consts*>()));
  EXPECT_EQ(chunkFromBoxed(pool).err->Text(), "expected boxed *vm.CodeChunk, got boxed *vm.Consts");
  Value text = vm::NewBoxed(vm::HostValue::ofString("ab", 2));
  EXPECT_EQ(chunkFromBoxed(text).err->Text(), "expected boxed *vm.CodeChunk, got boxed string");
}

// SetUp runs before each test and its order matters: the registry is cleared first, then the
// builtins are installed, and only then is ns fetched, so that it points at the namespace just
// filled.
class DisasmNS : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::ResetNSRegistry();
    installDisasmNS();
    ns = vm::NS("disasm");
  }
  // Going through the var by name also checks that the builtin was registered under that name.
  // Args is built from the vector's pointer and length, so the vector must live until Invoke
  // returns.
  vm::Result call(const char* name, std::initializer_list<Value> args) {
    vm::GcVector<Value> a(args);
    return ns->LookupLocal(name)->Deref()->Invoke(vm::Args(a.data(), a.size()));
  }
  vm::Namespace* ns = nullptr;
};

// A child pool is listed after its parent, which gives [10 11 12] for child, and the operand 2 in
// the listing stays an index and is not replaced by the constant. For grandchild the root's 10 and
// 11 are left out.
TEST_F(DisasmNS, Builtins) {
  vm::Consts* root = vm::NewConsts();
  root->Append(vm::MakeInt(10));
  root->Append(vm::MakeInt(11));
  vm::Consts* child = vm::NewChildConsts(root);
  child->Append(vm::MakeInt(12));
  vm::Consts* grandchild = vm::NewChildConsts(child);
  grandchild->Append(vm::MakeInt(13));

  vm::Func* f = vm::MakeFunc(0, false, chunkOfWords({1, 2, 4}, child));
  auto r = call("disassemble", {f});
  ASSERT_EQ(r.err, nullptr);
  EXPECT_EQ(r.val.String(), "[[:LOAD_CONST 2] [:RETURN]]");
  EXPECT_EQ(call("constants", {f}).val.String(), "[10 11 12]");
  EXPECT_EQ(call("constants", {boxChunk(chunkOfWords({}, root))}).val.String(), "[10 11]");
  // Only the direct parent is shown.
  EXPECT_EQ(call("constants", {boxChunk(chunkOfWords({}, grandchild))}).val.String(), "[12 13]");

  EXPECT_EQ(call("disassemble", {}).err->Text(), "disassemble: expected 1 arg, got 0");
  EXPECT_EQ(call("constants", {f, f}).err->Text(), "constants: expected 1 arg, got 2");
  // The constants builtin finds its chunk by the same lookup as disassemble, so this message
  // starts with "disassemble:" even here.
  EXPECT_EQ(call("constants", {vm::MakeInt(1)}).err->Text(),
            "disassemble: expected Func, Var-of-Func, or boxed *CodeChunk, got quenk.lang.Int");
}

}  // namespace
}  // namespace qk::rt
