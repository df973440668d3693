// The "ir" namespace: the native ground of the optimizer written in the
// language. Four builtins read the op table, three make a constant pool, a
// chunk and a source position, eleven read and write a chunk word by word,
// and one names the function a chunk is for. Every check comes before the
// first change to a chunk.
//
// An instruction word the emitters write: the op's opcode in bits 0-7, the
// given stack height (modulo 65536) in bits 16-31, zero between.
#include "rt/builtin_util.h"
#include "rt/ir_op.h"
#include "rt/ns/disasm.h"
#include "rt/ns/installers.h"
#include "vm/data/source_info.h"
#include "vm/engine/code_chunk.h"
#include "vm/engine/consts.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/opcodes.h"
#include "vm/host/boxed.h"
#include "vm/host/host_func.h"

namespace qk::rt {

namespace {

// Lets code in the language build bytecode by hand. A caller makes a constant pool, then a chunk
// over it, and appends instructions; an emitter that leaves a slot open returns its address, which
// a later chunk-update! fills in. Pools, chunks and source positions travel as boxed host
// pointers, so successive calls work on one mutable chunk. Each builtin turns its arguments into
// C++ values through a Checker or a type test and returns the first error it meets.
const vm::HostType kSourceInfoType{
    .fullName = "vm.SourceInfo", .bareName = "SourceInfo", .kind = vm::HostKind::Struct, .size = sizeof(vm::SourceInfo)};

// %T of a builtin's argument: the host representation's type name.
std::string hostTypeOfArg(Value v) {
  // Used for error texts. A boxed value is named after what it wraps, not after the box, so a
  // wrong pointer type shows up in the message.
  if (v.isNil()) return "<nil>";
  if (v.is<vm::Boxed>()) return hostValueTypeName(v.as<vm::Boxed>()->HostVal());
  return vm::goTypeName(v);
}

// The height is made unsigned before the shift, so a negative or large one wraps instead of
// overflowing: -1 is stored as 0xffff and 65537 as 1. With height 3 and a bytecode of 0x12 the
// word is 0x00030012.
int32_t instrWord(Op op, int64_t height) {
  return static_cast<int32_t>((static_cast<uint32_t>(height) & 0xffffu) << 16 | (irOpToBytecode(op) & 0xff));
}

// Same layout as instrWord, but the opcode is already the machine's own and skips the op table.
// The dup-nth and recur emitters need this, as they take no op keyword.
int32_t rawWord(int opcode, int64_t height) {
  return static_cast<int32_t>((static_cast<uint32_t>(height) & 0xffffu) << 16 | (opcode & 0xff));
}

// Boxes the pointer itself, tagged with the chunk pointer type, so each builtin given this box
// reaches the same chunk.
Value boxChunk(vm::CodeChunk* c) { return Value(vm::NewBoxed(vm::HostValue::ofPtr(c, vm::hostTypeOf<vm::CodeChunk*>()))); }

// The checks every builtin makes in order; each gives the error text or null.
struct Checker {
  // The qualified name as callers write it, which starts the error texts.
  std::string_view name;
  Args args;

  // Has to run before the other checks: they index args without testing its size.
  Error* count(size_t want, std::string_view sig) const {
    if (args.size() == want) return nullptr;
    return vm::Errorf("%s: expected (%s), got %d args", name, sig, args.size());
  }
  // Reads the chunk from argument 0. On failure out is left alone and the error is prefixed with
  // the builtin's name.
  Error* self(vm::CodeChunk*& out) const {
    ChunkResult c = chunkFromBoxed(args[0]);
    if (c.err) return vm::Errorf("%s: %v", name, c.err);
    out = c.chunk;
    return nullptr;
  }
  // The keyword test must precede the view of its text. Arguments are numbered from zero in the
  // messages, so the op of chunk-emit is arg 1.
  Error* op(size_t i, Op& out) const {
    Value v = args[i];
    if (!v.is<vm::Keyword>()) return vm::Errorf("%s: arg %d must be Keyword, got %s", name, i, typeName(v));
    std::string_view text = v.as<vm::Keyword>()->view();
    OpLookup l = OpByKeyword(text);
    if (!l.found) return vm::Errorf("%s: unknown op %s", name, text);
    out = l.op;
    return nullptr;
  }
  // Takes an Int and nothing else; there is no conversion from other numeric kinds. A range limit,
  // where one applies, is tested by the builtin afterwards.
  Error* integer(size_t i, int64_t& out) const {
    Value v = args[i];
    if (!v.isInt()) return vm::Errorf("%s: arg %d must be Int, got %s", name, i, typeName(v));
    out = v.asInt();
    return nullptr;
  }
};

// Returns from the enclosing builtin on error, so what follows may rely on the checked values. The
// if statement gives e_ its own scope, which lets one function use the macro many times.
#define QK_IR_CHECK(expr) \
  if (Error* e_ = (expr)) return e_

// Shared body of the op table queries. The answer is a plain function pointer, so the lambdas
// passed in must not capture anything.
Result opProperty(Args args, std::string_view name, Value (*answer)(Op)) {
  Checker c{name, args};
  QK_IR_CHECK(c.count(1, "OpKw"));
  Op op = 0;
  QK_IR_CHECK(c.op(0, op));
  return answer(op);
}

Result opTerminatorP(Args args) {
  return opProperty(args, "ir/op-terminator?", [](Op op) { return Value::Bool(irOpInfo(op).terminator); });
}
Result opPureP(Args args) {
  return opProperty(args, "ir/op-pure?", [](Op op) { return Value::Bool(irOpInfo(op).pure); });
}
Result opCheapLoadP(Args args) {
  // A range test on op numbers: it relies on the cheap loads being numbered together from OpConst
  // to OpLoadClosed. An op inserted between these two would count as cheap as well.
  return opProperty(args, "ir/op-cheap-load?", [](Op op) { return Value::Bool(op >= OpConst && op <= OpLoadClosed); });
}
Result opStackOut(Args args) {
  return opProperty(args, "ir/op-stack-out", [](Op op) { return Value(vm::MakeInt(irOpInfo(op).stackOut)); });
}

Result newConsts(Args args) {
  // The extra parentheses are needed: the comma inside the braces would otherwise split the
  // macro's argument in two.
  QK_IR_CHECK((Checker{"ir/new-consts", args}.count(0, "")));
  return Value(vm::NewBoxed(vm::HostValue::ofPtr(vm::NewConsts(), vm::hostTypeOf<vm::Consts*>())));
}

Result newChunk(Args args) {
  QK_IR_CHECK((Checker{"ir/new-chunk", args}.count(1, "BoxedAuxOrNil")));
  // Stays null for nil, for a box of another type and for a box holding a null pointer, so all of
  // these end in the one error below.
  vm::Consts* pool = nullptr;
  if (args[0].is<vm::Boxed>()) {
    const vm::HostValue& h = args[0].as<vm::Boxed>()->HostVal();
    // Both the kind and the type tag must match before the untyped pointer may be cast.
    if (h.k == vm::HostValue::K::Ptr && h.type == vm::hostTypeOf<vm::Consts*>()) pool = static_cast<vm::Consts*>(h.ptr);
  }
  if (!pool) return vm::Errorf("ir/new-chunk: arg 0 must be boxed *vm.Consts, got %s", std::string_view(hostTypeOfArg(args[0])));
  return boxChunk(new vm::CodeChunk(pool));
}

Result newSourceInfo(Args args) {
  Checker c{"ir/new-source-info", args};
  QK_IR_CHECK(c.count(5, "String Int Int Int Int"));
  if (!isString(args[0])) return vm::Errorf("ir/new-source-info: arg 0 must be String, got %s", typeName(args[0]));
  int64_t n[4] = {};
  // Arguments 1 to 4 go to n[0] to n[3]; i + 1 is also the number an error text shows.
  for (size_t i = 0; i < 4; i++) QK_IR_CHECK(c.integer(i + 1, n[i]));
  auto* info = new vm::SourceInfo(stringView(args[0]), static_cast<int>(n[0]), static_cast<int>(n[1]),
                                  static_cast<int>(n[2]), static_cast<int>(n[3]));
  // Tagged with the struct's own descriptor rather than a pointer type; chunkAddSourceInfo
  // compares against this same object by address.
  return Value(vm::NewBoxed(vm::HostValue::ofPtr(info, &kSourceInfoType)));
}

Result chunkLength(Args args) {
  Checker c{"ir/chunk-length", args};
  QK_IR_CHECK(c.count(1, "Self"));
  vm::CodeChunk* ch = nullptr;
  QK_IR_CHECK(c.self(ch));
  // Counted in words, so it is also the address the next emitted instruction will get.
  return Value(vm::MakeInt(ch->Length()));
}

Result chunkEmit(Args args) {
  Checker c{"ir/chunk-emit", args};
  QK_IR_CHECK(c.count(3, "Self OpKw Int"));
  vm::CodeChunk* ch = nullptr;
  QK_IR_CHECK(c.self(ch));
  Op op = 0;
  QK_IR_CHECK(c.op(1, op));
  int64_t height = 0;
  QK_IR_CHECK(c.integer(2, height));
  // Appends one word, so it suits ops that carry no operand.
  ch->Append({instrWord(op, height)});
  return Value(vm::NIL);
}

Result chunkEmitWithArg(Args args) {
  Checker c{"ir/chunk-emit-with-arg", args};
  QK_IR_CHECK(c.count(4, "Self OpKw Int Int"));
  vm::CodeChunk* ch = nullptr;
  QK_IR_CHECK(c.self(ch));
  Op op = 0;
  QK_IR_CHECK(c.op(1, op));
  int64_t height = 0, operand = 0;
  QK_IR_CHECK(c.integer(2, height));
  QK_IR_CHECK(c.integer(3, operand));
  // Both words go in with one append, the operand directly behind its instruction.
  ch->Append({instrWord(op, height), static_cast<int32_t>(operand)});
  return Value(vm::NIL);
}

Result chunkEmitPlaceholder(Args args) {
  Checker c{"ir/chunk-emit-placeholder", args};
  QK_IR_CHECK(c.count(3, "Self OpKw Int"));
  vm::CodeChunk* ch = nullptr;
  QK_IR_CHECK(c.self(ch));
  Op op = 0;
  QK_IR_CHECK(c.op(1, op));
  int64_t height = 0;
  QK_IR_CHECK(c.integer(2, height));
  // Must be read before the append moves the end. In a chunk of length 10 the instruction lands at
  // 10 and its operand at 11, so 11 is returned; the zero stays there until chunk-update! replaces
  // it.
  int64_t at = ch->Length() + 1;
  ch->Append({instrWord(op, height), 0});
  return Value(vm::MakeInt(at));
}

Result chunkEmitDupNth(Args args) {
  Checker c{"ir/chunk-emit-dup-nth", args};
  QK_IR_CHECK(c.count(3, "Self Int Int"));
  vm::CodeChunk* ch = nullptr;
  QK_IR_CHECK(c.self(ch));
  int64_t height = 0, n = 0;
  QK_IR_CHECK(c.integer(1, height));
  QK_IR_CHECK(c.integer(2, n));
  // With no op keyword to pass, the height is argument 1 here and not argument 2 as in chunk-emit.
  ch->Append({rawWord(vm::OP_DUP_NTH, height), static_cast<int32_t>(n)});
  return Value(vm::NIL);
}

Result chunkEmitRecur(Args args) {
  Checker c{"ir/chunk-emit-recur", args};
  QK_IR_CHECK(c.count(4, "Self Int Int Int"));
  vm::CodeChunk* ch = nullptr;
  QK_IR_CHECK(c.self(ch));
  int64_t height = 0, count = 0, drop = 0;
  QK_IR_CHECK(c.integer(1, height));
  QK_IR_CHECK(c.integer(2, count));
  QK_IR_CHECK(c.integer(3, drop));
  // Taken before the append, as for a placeholder. At length 20 the instruction is word 20, the
  // open slot 21, the count 22 and the drop 23; the caller gets 21 to patch.
  int64_t at = ch->Length() + 1;
  ch->Append({rawWord(vm::OP_RECUR, height), 0, static_cast<int32_t>(count), static_cast<int32_t>(drop)});
  return Value(vm::MakeInt(at));
}

Result chunkUpdate(Args args) {
  Checker c{"ir/chunk-update!", args};
  QK_IR_CHECK(c.count(3, "Self Int Int"));
  vm::CodeChunk* ch = nullptr;
  QK_IR_CHECK(c.self(ch));
  int64_t addr = 0, word = 0;
  QK_IR_CHECK(c.integer(1, addr));
  QK_IR_CHECK(c.integer(2, word));
  // Only existing words can be replaced, so an update never lengthens the chunk, and an empty
  // chunk refuses every address. The test is made on the full 64-bit address.
  if (addr < 0 || addr >= ch->Length())
    return vm::Errorf("ir/chunk-update!: address %d out of range [0,%d)", addr, ch->Length());
  ch->Update32(addr, static_cast<int32_t>(word));
  return Value(vm::NIL);
}

Result chunkMaxStack(Args args) {
  Checker c{"ir/chunk-max-stack", args};
  QK_IR_CHECK(c.count(1, "Self"));
  vm::CodeChunk* ch = nullptr;
  QK_IR_CHECK(c.self(ch));
  return Value(vm::MakeInt(ch->MaxStack()));
}

Result chunkSetMaxStack(Args args) {
  Checker c{"ir/chunk-set-max-stack!", args};
  QK_IR_CHECK(c.count(2, "Self Int"));
  vm::CodeChunk* ch = nullptr;
  QK_IR_CHECK(c.self(ch));
  int64_t n = 0;
  QK_IR_CHECK(c.integer(1, n));
  // Tested before the narrowing to int, which would turn 2147483648 into a negative height.
  if (n < 0 || n > INT32_MAX) return vm::Errorf("ir/chunk-set-max-stack!: %d out of range", n);
  ch->SetMaxStack(static_cast<int>(n));
  return Value(vm::NIL);
}

Result chunkInternConst(Args args) {
  Checker c{"ir/chunk-intern-const", args};
  QK_IR_CHECK(c.count(2, "Self Value"));
  vm::CodeChunk* ch = nullptr;
  QK_IR_CHECK(c.self(ch));
  // ir/new-chunk refuses to work without a pool, but a chunk may reach this builtin by another
  // way.
  if (!ch->Consts()) return vm::Errorf("ir/chunk-intern-const: chunk has no constant pool");
  return Value(vm::MakeInt(ch->Consts()->Intern(args[1])));
}

Result chunkAddSourceInfo(Args args) {
  Checker c{"ir/chunk-add-source-info!", args};
  QK_IR_CHECK(c.count(2, "Self BoxedAuxOrNil"));
  vm::CodeChunk* ch = nullptr;
  QK_IR_CHECK(c.self(ch));
  const vm::SourceInfo* info = nullptr;
  if (args[1].is<vm::Boxed>()) {
    const vm::HostValue& h = args[1].as<vm::Boxed>()->HostVal();
    // Accepts the tag that ir/new-source-info sets and also the pointer type derived from it. Any
    // other tag leaves info null and leads to the error.
    if (h.k == vm::HostValue::K::Ptr && (h.type == &kSourceInfoType || h.type == vm::hostPointerTo(&kSourceInfoType)))
      info = static_cast<const vm::SourceInfo*>(h.ptr);
  }
  if (!info)
    return vm::Errorf("ir/chunk-add-source-info!: arg 1 must be vm.SourceInfo, got %s",
                      std::string_view(hostTypeOfArg(args[1])));
  ch->AddSourceInfo(*info);
  return Value(vm::NIL);
}

// The name of the function the chunk is for: the function that chunk->fn
// makes over it takes it (printing and stack traces name it so).
Result chunkSetName(Args args) {
  Checker c{"ir/chunk-set-name!", args};
  QK_IR_CHECK(c.count(2, "Self String"));
  vm::CodeChunk* ch = nullptr;
  QK_IR_CHECK(c.self(ch));
  if (!isString(args[1])) return vm::Errorf("ir/chunk-set-name!: arg 1 must be String, got %s", typeName(args[1]));
  // An empty name is accepted but changes nothing, so a name noted earlier stays. The text is
  // copied first, so the chunk does not depend on the string argument's storage.
  if (!stringView(args[1]).empty()) ch->NoteName(vm::gcStrdup(stringView(args[1])));
  return Value(vm::NIL);
}

#undef QK_IR_CHECK

}  // namespace

// Called by core's installer before core is recorded, so "ir" refers
// nothing: the optimizer's code calls these qualified.
void installIRBridgeBuiltins() {
  // Names are defined here without the "ir/" that the error texts spell out; renaming a builtin
  // means changing both. The namespace is registered last, once its definitions are complete.
  vm::Namespace* ns = vm::NewNamespace("ir");
  ns->Def("op-terminator?", vm::Wrap(opTerminatorP));
  ns->Def("op-pure?", vm::Wrap(opPureP));
  ns->Def("op-cheap-load?", vm::Wrap(opCheapLoadP));
  ns->Def("op-stack-out", vm::Wrap(opStackOut));
  ns->Def("new-consts", vm::Wrap(newConsts));
  ns->Def("new-chunk", vm::Wrap(newChunk));
  ns->Def("new-source-info", vm::Wrap(newSourceInfo));
  ns->Def("chunk-length", vm::Wrap(chunkLength));
  ns->Def("chunk-emit", vm::Wrap(chunkEmit));
  ns->Def("chunk-emit-with-arg", vm::Wrap(chunkEmitWithArg));
  ns->Def("chunk-emit-placeholder", vm::Wrap(chunkEmitPlaceholder));
  ns->Def("chunk-emit-dup-nth", vm::Wrap(chunkEmitDupNth));
  ns->Def("chunk-emit-recur", vm::Wrap(chunkEmitRecur));
  ns->Def("chunk-update!", vm::Wrap(chunkUpdate));
  ns->Def("chunk-max-stack", vm::Wrap(chunkMaxStack));
  ns->Def("chunk-set-max-stack!", vm::Wrap(chunkSetMaxStack));
  ns->Def("chunk-intern-const", vm::Wrap(chunkInternConst));
  ns->Def("chunk-add-source-info!", vm::Wrap(chunkAddSourceInfo));
  ns->Def("chunk-set-name!", vm::Wrap(chunkSetName));
  vm::RegisterNS(ns);
}

}  // namespace qk::rt
