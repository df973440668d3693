// The module writer: what goes in, in which order, and what it refuses.
#include <gtest/gtest.h>

#include <gmp.h>

#include "bytecode/reader.h"
#include "bytecode/writer.h"
#include "support/module_bytes.h"
#include "vm/ref/atom.h"
#include "vm/engine/code_chunk.h"
#include "vm/engine/consts.h"
#include "vm/engine/func.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/num/ratio.h"
#include "vm/data/string.h"

using namespace qk;
using namespace qk::bytecode;
using namespace qk::bytecode::testing;
using vm::Value;

namespace {

// Makes a chunk from raw instruction words. Without a file name it has no source info and so adds
// no file name to the string table.
vm::CodeChunk* chunkOf(vm::Consts* pool, std::initializer_list<int32_t> words, const char* file = nullptr,
                       int line = 0) {
  vm::CodeChunk* c = vm::NewCodeChunk(pool);
  // Added before the words, so that it covers the code from offset 0, where the tests look it up.
  if (file) c->AddSourceInfo(vm::SourceInfo(file, line, 0, line, 3));
  c->Append(words);
  c->SetMaxStack(1);
  return c;
}

// Loads constant 0 and returns it, so the result is nil only if the pool starts with NIL. The
// tests here encode and decode this chunk but do not run it, so some use it with other pools.
vm::CodeChunk* retNil(vm::Consts* pool, const char* file = nullptr, int line = 0) {
  return chunkOf(pool, {vm::MakeInstr(vm::OP_LOAD_CONST), 0, vm::MakeInstr(vm::OP_RETURN, 1)}, file, line);
}

// Turns an error into its text after a "!", so a single string comparison can check either the
// bytes or the refusal.
std::string encodeCompilation(vm::Consts* pool, vm::CodeChunk* main) {
  std::string out;
  Error* e = EncodeCompilationToString(out, pool, main);
  return e ? "!" + e->Text() : out;
}

// The order list decides which of the named chunks are written and in what sequence; the sequence
// of chunks itself does not matter.
std::string encodeBundle(vm::Consts* pool, std::vector<NamedChunk> chunks, std::vector<std::string> order) {
  std::string out;
  Error* e = EncodeBundleOrderedToString(out, pool, chunks, order);
  return e ? "!" + e->Text() : out;
}

}  // namespace

TEST(Writer, EmptyPoolCompilation) {
  vm::Consts* pool = vm::NewConsts();
  vm::CodeChunk* main = chunkOf(pool, {vm::MakeInstr(vm::OP_NOOP)});
  // Header, no strings, one chunk, no constants, namespace count 0.
  EXPECT_EQ(encodeCompilation(pool, main),
            header() + uleb(0) + uleb(1) + chunk(1, {vm::MakeInstr(vm::OP_NOOP)}) + uleb(0) + uleb(0));
}

TEST(Writer, ChunksAndStringsInOrderOfFirstUse) {
  vm::Consts* pool = vm::NewConsts();
  pool->Append(vm::NewString("const text"));
  vm::CodeChunk* body = chunkOf(pool, {vm::MakeInstr(vm::OP_LOAD_CONST), 1, vm::MakeInstr(vm::OP_RETURN, 1)}, "lib.qk", 2);
  auto* f = vm::MakeFunc(0, false, body);
  f->SetName("f");
  pool->Append(f);
  vm::CodeChunk* main = retNil(pool, "main.qk", 0);
  std::string file = encodeCompilation(pool, main);
  // The main chunk's source names, then the strings of the constants in
  // pool order, the function's name before its chunk's source names.
  std::string strings = stringTable({"main.qk", "const text", "f", "lib.qk"});
  // The string table starts right after the header, which is 8 bytes long.
  EXPECT_EQ(file.substr(8, strings.size()), strings);
  DecodeResult r = DecodeToExecUnit(file, nullptr);
  ASSERT_EQ(r.err, nullptr) << r.err->Text();
  // Constant 1 is the function. Its chunk must still know its own file and line after decoding,
  // separate from those of the main chunk.
  const vm::SourceInfo* s = r.unit->Consts->get(1).as<vm::Func>()->Chunk()->LookupSource(0);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->File, "lib.qk");
  EXPECT_EQ(s->Line, 2);
}

TEST(Writer, EqualChunksShareTheFirstIndex) {
  vm::Consts* pool = vm::NewConsts();
  pool->Append(vm::NIL);
  // The words of a and b are the same; only their source files differ.
  vm::CodeChunk* a = retNil(pool, "a.qk");
  vm::CodeChunk* b = retNil(pool, "b.qk");
  pool->Append(vm::MakeFunc(0, false, a));
  pool->Append(vm::MakeFunc(0, false, b));
  pool->Append(vm::MakeFunc(0, false, a));  // the same chunk object is added once
  // It loads constant 1 where a and b load constant 0, so main is not equal to them and stays a
  // chunk of its own.
  vm::CodeChunk* main = chunkOf(pool, {vm::MakeInstr(vm::OP_LOAD_CONST), 1, vm::MakeInstr(vm::OP_RETURN, 1)});
  std::string file = encodeCompilation(pool, main);
  DecodeResult r = DecodeToExecUnit(file, nullptr);
  ASSERT_EQ(r.err, nullptr) << r.err->Text();
  vm::CodeChunk* ca = r.unit->Consts->get(1).as<vm::Func>()->Chunk();
  vm::CodeChunk* cb = r.unit->Consts->get(2).as<vm::Func>()->Chunk();
  // Both functions name the first of the equal chunks (with its source map);
  // the second chunk is still in the file.
  EXPECT_EQ(ca, cb);
  EXPECT_EQ(r.unit->Consts->get(3).as<vm::Func>()->Chunk(), ca);
  EXPECT_STREQ(ca->LookupSource(0)->File, "a.qk");
  // The empty string is the name of the unnamed functions. It comes before a.qk and is stored once
  // for all three.
  EXPECT_NE(file.find(stringTable({"", "a.qk", "b.qk"})), std::string::npos);
  // The three are main, a and b. A count this small takes one byte, so it can be read directly.
  EXPECT_EQ(file[8 + stringTable({"", "a.qk", "b.qk"}).size()], 3);  // chunk count
}

TEST(Writer, BundleNamespaceTable) {
  vm::Consts* pool = vm::NewConsts();
  pool->Append(vm::NIL);
  // The three chunks have the same words, yet each namespace keeps its own chunk index in the
  // table below; sharing an index is what function constants do.
  vm::CodeChunk* core = retNil(pool, "<embedded:core>");
  vm::CodeChunk* walk = retNil(pool, "<embedded:walk>", 1);
  vm::CodeChunk* b = retNil(pool, "<embedded:b>", 2);
  // The chunks are passed out of order on purpose. The order list also has a name without a chunk,
  // which is skipped, and walk a second time, which adds nothing, so three namespaces remain.
  std::string file =
      encodeBundle(pool, {{"walk", walk}, {"core", core}, {"b", b}}, {"core", "missing", "walk", "b", "walk"});
  // Names in order, each followed by its chunk's source names.
  std::string strings = stringTable({"core", "<embedded:core>", "walk", "<embedded:walk>", "b", "<embedded:b>"});
  EXPECT_EQ(file.substr(8, strings.size()), strings);
  // The table is sorted by name: b (string 4, chunk 2), core (0, 0), walk (2, 1).
  EXPECT_EQ(file.substr(file.size() - 7), uleb(3) + bytes({4, 2, 0, 0, 2, 1}));
  DecodeResult r = DecodeToExecUnit(file, nullptr);
  ASSERT_EQ(r.err, nullptr) << r.err->Text();
  // The table is sorted by name, so this order does not follow the table; it matches the chunk
  // indices 0, 1, 2.
  EXPECT_EQ(r.unit->NSOrder(), (std::vector<std::string>{"core", "walk", "b"}));
  EXPECT_EQ(r.unit->MainChunk, r.unit->ChunkOf("core"));

  // An order naming no chunk: no table; chunk 0 is the first function chunk.
  vm::Consts* fns = vm::NewConsts();
  fns->Append(vm::NIL);
  fns->Append(vm::MakeFunc(0, false, retNil(fns)));
  std::string noTable = encodeBundle(fns, {}, {"nothing"});
  // The last byte is the namespace count, here zero.
  EXPECT_EQ(noTable.back(), '\0');
  EXPECT_EQ(decodeError(noTable), "ok");
  vm::Consts* empty = vm::NewConsts();
  // With no named chunk and no function there is nothing to write as a chunk. The writer accepts
  // that, and it is the reader that refuses the module.
  EXPECT_EQ(decodeError(encodeBundle(empty, {}, {})), "no chunks in module");
}

TEST(Writer, BaseOfAChildPool) {
  vm::Consts* parent = vm::NewConsts();
  parent->Append(vm::MakeInt(1));
  parent->Append(vm::MakeInt(2));
  vm::Consts* child = vm::NewChildConsts(parent);
  child->Append(vm::MakeInt(7));
  std::string file = encodeCompilation(child, retNil(child));
  // Flag bit 0 and the base; only the child's own constants are written.
  EXPECT_EQ(file.substr(0, 8), header(2, FlagConstsBase));
  // One own constant, then the base 2 for the parent's two constants, then the int 7 as 03 0e
  // (zigzag 14), and a namespace count of 0.
  EXPECT_EQ(file.substr(file.size() - 5), uleb(1) + uleb(2) + bytes({0x03, 0x0e}) + uleb(0));
}

TEST(Writer, Refusals) {
  mpq_t q;
  mpq_init(q);
  mpq_set_si(q, 1, 3);
  // A cycle cannot be made in one step, so the atom starts with nil and is then reset to a list
  // that contains it.
  vm::Atom* selfish = vm::NewAtom(vm::NIL);
  (void)selfish->Reset(vm::NewListObj(std::vector<Value>{vm::MakeInt(1), selfish}));
  Value deep = vm::NIL;
  // Ten levels past the limit, so the nesting check must trip.
  for (int i = 0; i < kMaxValueDepth + 10; i++) deep = vm::NewListObj(std::vector<Value>{deep});
  struct Case {
    const char* name;
    Value v;
    std::string err;
  } cases[] = {
      {"ratio", vm::NewRatio(q), "unsupported value type for serialization: *vm.Ratio"},
      {"float32", Value::MakeFloat32(0.5), "unsupported value type for serialization: vm.Float32"},
      {"trie vector", vm::NewPersistentVector(std::vector<Value>{vm::MakeInt(1)}),
       "unsupported value type for serialization: *vm.PersistentVector"},
      {"inside a list", vm::NewListObj(std::vector<Value>{vm::MakeInt(1), Value::MakeFloat32(1)}),
       "unsupported value type for serialization: vm.Float32"},
      {"closure", vm::MakeFunc(0, false, nullptr)->MakeClosure(),
       "unsupported value type for serialization: *vm.Closure"},
      {"atom holding itself", selfish, "an atom that holds itself cannot be serialized"},
      {"nesting", deep, "value nested deeper than 10000 levels cannot be serialized"},
  };
  for (const Case& c : cases) {
    // Each value gets a pool of its own, so one refusal cannot hide another. The list case shows
    // that the error names the inner value's type, not the list's.
    vm::Consts* pool = vm::NewConsts();
    pool->Append(c.v);
    EXPECT_EQ(encodeCompilation(pool, retNil(pool)), "!" + c.err) << c.name;
  }
}
