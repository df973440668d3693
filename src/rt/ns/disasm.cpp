// The "disasm" namespace: a compiled function's instructions and constant
// pool as data, and the lookup of the chunk behind a function, a var or a
// boxed chunk that the "ir" namespace shares.
#include "rt/ns/disasm.h"

#include "rt/builtin_util.h"
#include "rt/ns/installers.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/engine/consts.h"
#include "vm/engine/func.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/opcodes.h"
#include "vm/engine/var.h"
#include "vm/host/boxed.h"
#include "vm/host/host_func.h"

namespace qk::rt {

// An object's type name comes from the object itself through goTypeName, the other kinds go
// through their host type, and a null host type reads as "<nil>".
std::string hostValueTypeName(const vm::HostValue& h) {
  if (h.k == vm::HostValue::K::Object) return vm::goTypeName(Value(h.obj));
  const vm::HostType* t = vm::hostTypeOfValue(h);
  return t ? t->fullName : "<nil>";
}

namespace {

// The chunk a boxed host value points at, or null.
vm::CodeChunk* boxedChunk(Value v) {
  const vm::HostValue& h = v.as<vm::Boxed>()->HostVal();
  // Kind and type are both compared before the cast, because h.ptr alone can't tell a CodeChunk
  // from another pointee. The caller must already know that v is a Boxed.
  if (h.k != vm::HostValue::K::Ptr || h.type != vm::hostTypeOf<vm::CodeChunk*>()) return nullptr;
  return static_cast<vm::CodeChunk*>(h.ptr);
}

}  // namespace

ChunkResult chunkFromBoxed(Value v) {
  if (!v.is<vm::Boxed>()) return {nullptr, vm::Errorf("expected boxed *vm.CodeChunk, got %s", typeName(v))};
  if (vm::CodeChunk* c = boxedChunk(v)) return {c, nullptr};
  return {nullptr, vm::Errorf("expected boxed *vm.CodeChunk, got boxed %s",
                              std::string_view(hostValueTypeName(v.as<vm::Boxed>()->HostVal())))};
}

ChunkResult chunkOf(Value v) {
  // Vars are followed to the value at the end of their chain; a ring of vars
  // (found by the tortoise falling behind the hare) has no end.
  Value tortoise = v;
  bool step = false;
  while (v.is<vm::Var>()) {
    // The tortoise moves on every second round and stands on values v has already passed, which
    // were vars, so its as<vm::Var>() holds. With A and B pointing at each other, v goes B, A, B
    // and the tortoise A, B, B: they meet on the third round, and the var left in v falls through
    // to the error.
    v = v.as<vm::Var>()->Deref();
    if (step) tortoise = tortoise.as<vm::Var>()->Deref();
    step = !step;
    if (v.is<vm::Var>() && v.asObject() == tortoise.asObject()) break;
  }
  if (v.is<vm::Func>()) return {v.as<vm::Func>()->Chunk(), nullptr};
  if (v.is<vm::Boxed>())
    if (vm::CodeChunk* c = boxedChunk(v)) return {c, nullptr};
  return {nullptr, vm::Errorf("disassemble: expected Func, Var-of-Func, or boxed *CodeChunk, got %s", typeName(v))};
}

std::string opcodeMnemonic(int32_t word) {
  std::string s = vm::OpcodeToString(word);
  size_t slash = s.find('/');
  if (slash == std::string::npos) return s;
  // What precedes the first slash is dropped and the blanks around the rest are trimmed, so "x/
  // ADD " gives "ADD". m is a view into s, hence the copy on return.
  std::string_view m = std::string_view(s).substr(slash + 1);
  while (!m.empty() && (m.front() == ' ' || m.front() == '\t')) m.remove_prefix(1);
  while (!m.empty() && (m.back() == ' ' || m.back() == '\t')) m.remove_suffix(1);
  return std::string(m);
}

Value disassembleChunk(const vm::CodeChunk* chunk) {
  const vm::GcVector<int32_t>& code = chunk->Code();
  size_t n = code.size();
  vm::GcVector<Value> rows, row;
  for (size_t pc = 0; pc < n;) {
    int32_t word = code[pc];
    uint8_t op = vm::opcodeOf(word);
    // A word outside the opcode table has no operand count, so it forms a row of width 1 and the
    // walk still advances. With two operands the width is 3, and pc goes from 4 to 7.
    size_t width = op < vm::kOpcodeCount ? 1 + vm::kOpInfo[op].operands : 1;
    row.clear();
    row.push_back(vm::InternKeyword(opcodeMnemonic(word)));
    // The bound on pc + i cuts the row short when the code ends before its operands do.
    for (size_t i = 1; i < width && pc + i < n; i++) row.push_back(vm::MakeInt(code[pc + i]));
    rows.push_back(vm::NewPersistentVector(Args(row.data(), row.size())));
    pc += width;
  }
  return vm::NewPersistentVector(Args(rows.data(), rows.size()));
}

namespace {

Result disassemble(Args args) {
  if (args.size() != 1) return vm::Errorf("disassemble: expected 1 arg, got %d", args.size());
  ChunkResult c = chunkOf(args[0]);
  if (c.err) return c.err;
  return disassembleChunk(c.chunk);
}

Result constants(Args args) {
  if (args.size() != 1) return vm::Errorf("constants: expected 1 arg, got %d", args.size());
  ChunkResult c = chunkOf(args[0]);
  if (c.err) return c.err;
  vm::Consts* pool = c.chunk->Consts();
  vm::GcVector<Value> out;
  if (pool) {
    // The parent's values come first: with three of them and two own, the own ones get indexes 3
    // and 4. Without a pool the vector is empty.
    if (vm::Consts* parent = pool->Parent()) out = parent->Values();
    vm::GcVector<Value> own = pool->Values();
    out.insert(out.end(), own.begin(), own.end());
  }
  return vm::NewPersistentVector(Args(out.data(), out.size()));
}

}  // namespace

void installDisasmNS() {
  vm::Namespace* ns = vm::NewNamespace("disasm");
  ns->Def("disassemble", vm::Wrap(disassemble));
  ns->Def("constants", vm::Wrap(constants));
  vm::RegisterNS(ns);
}

}  // namespace qk::rt
