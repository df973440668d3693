// The module reader: headers of both versions, every error text, the
// namespace table and the choice of the main chunk, var resolution, source
// maps, and the verifier standing between a file and the interpreter.
#include <gtest/gtest.h>

#include "bytecode/format.h"
#include "bytecode/reader.h"
#include "support/module_bytes.h"
#include "vm/engine/code_chunk.h"
#include "vm/engine/consts.h"
#include "vm/engine/func.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/source_map.h"
#include "vm/engine/var.h"

using namespace qk;
using namespace qk::bytecode;
using namespace qk::bytecode::testing;

namespace {

const std::string kChunk = returnConst();
const std::string kNoNS = std::string(1, '\0');

// A module whose only constant has these bytes.
// A module whose only constant has these bytes, ending right after them.
std::string withConst(const std::string& constBytes, const std::vector<std::string>& strings = {}) {
  return module(strings, 1, returnConst(), 1, constBytes, "");
}

// The bytes of a namespace table: (string index, chunk index) pairs.
std::string nsTable(std::initializer_list<std::pair<int, int64_t>> entries) {
  std::string out = uleb(entries.size());
  for (auto [name, chunk] : entries) out += uleb(static_cast<uint64_t>(name)) + uleb(static_cast<uint64_t>(chunk));
  return out;
}

std::string nChunks(int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += kChunk;
  return out;
}

}  // namespace

TEST(Reader, ErrorTexts) {
  const std::string h = header();
  const std::string v1 = header(1);
  struct Case {
    const char* name;
    std::string file;
    std::string err;
  } cases[] = {
      {"empty file", "", "reading magic: EOF"},
      {"zero magic", bytes({0, 0, 0, 0}), "invalid magic bytes: 00000000"},
      {"short magic", "QK", "reading magic: unexpected EOF"},
      {"no version", "QKB\x01", "reading version: EOF"},
      {"half version", std::string("QKB\x01\x02", 5), "reading version: unexpected EOF"},
      {"no flags", std::string("QKB\x01\x02\x00", 6), "reading flags: EOF"},
      {"version 3", header(3), "unsupported QKB version 3"},
      {"version 0", header(0), "unsupported QKB version 0"},
      {"no mask", header(2, FlagCapabilities), "reading capability mask: EOF"},
      {"mask 1", header(2, FlagCapabilities) + le32(1),
       "unsupported capability mask 0x00000001 (supported: 0x00000000)"},
      {"no string count", h, "reading string count: EOF"},
      {"no string length", h + uleb(1), "reading string length: EOF"},
      {"short string", h + uleb(1) + uleb(5) + "ab", "reading string data: unexpected EOF"},
      {"no chunk count", h + uleb(0), "reading chunk count: EOF"},
      {"no max_stack", h + uleb(0) + uleb(1), "reading max_stack: EOF"},
      {"no code_len", h + uleb(0) + uleb(1) + uleb(1), "reading code_len: EOF"},
      {"short code", h + uleb(0) + uleb(1) + uleb(1) + uleb(2) + le32(1) + "ab", "reading code[1]: unexpected EOF"},
      {"huge code_len", h + uleb(0) + uleb(1) + uleb(1) + uleb(UINT64_MAX >> 1), "reading code[0]: EOF"},
      {"no source_map count", h + uleb(0) + uleb(1) + uleb(1) + uleb(0), "reading source_map count: EOF"},
      {"source file ref", h + uleb(0) + uleb(1) + uleb(1) + uleb(0) + uleb(1) + uleb(0) + uleb(3),
       "string ref 3 out of range (have 0)"},
      {"source entry cut", h + stringTable({"f"}) + uleb(1) + uleb(1) + uleb(0) + uleb(1) + uleb(0) + uleb(0), "EOF"},
      {"no const count", h + uleb(0) + uleb(1) + kChunk, "reading const count: EOF"},
      {"no base", header(2, FlagConstsBase) + uleb(0) + uleb(1) + kChunk + uleb(1), "reading consts base: EOF"},
      {"no tag", h + uleb(0) + uleb(1) + kChunk + uleb(1), "reading const[0]: reading tag: EOF"},
      {"tag version 1", withConst(bytes({0x43, 0x02})), "reading const[0]: unsupported tag version 1 for tag ID 0x03"},
      {"tag version 3 of a reserved ID", withConst(bytes({0xf4})), "reading const[0]: unknown tag ID 0x34"},
      {"unknown ID", withConst(bytes({0x4d})), "reading const[0]: unknown tag ID 0x0d"},
      {"reserved ID", withConst(bytes({0x3f})), "reading const[0]: unknown tag ID 0x3f"},
      {"version 1 unknown tag", module({}, 1, kChunk, 1, bytes({0x43}), kNoNS, v1),
       "reading const[0]: unknown tag 0x43"},
      {"string ref", withConst(bytes({0x05, 0x07})), "reading const[0]: string ref 7 out of range (have 0)"},
      {"negative string ref", withConst(bytes({0x05}) + uleb(UINT64_MAX)),
       "reading const[0]: string ref -1 out of range (have 0)"},
      {"bad uuid", withConst(bytes({0x0b, 0x00}), {"nope"}), "reading const[0]: invalid UUID in bytecode: \"nope\""},
      {"bad inst", withConst(bytes({0x0c, 0x00}), {"2020-13-01T00:00:00Z"}),
       "reading const[0]: invalid #inst in bytecode: \"2020-13-01T00:00:00Z\""},
      // The chunk index is checked before the rest of the function is read.
      {"chunk index", module({}, 5, nChunks(5), 1, bytes({0x10, 0x05})),
       "reading const[0]: chunk index 5 out of range (have 5)"},
      {"negative chunk index", withConst(bytes({0x10}) + uleb(UINT64_MAX)),
       "reading const[0]: chunk index -1 out of range (have 1)"},
      {"no float", withConst(bytes({0x04, 0x01})), "reading const[0]: unexpected EOF"},
      {"bad char", withConst(bytes({0x08}) + le32(0xffffffff)),
       "reading const[0]: invalid character code point -1 in bytecode"},
      {"char past the last code point", withConst(bytes({0x08}) + le32(0x110000)),
       "reading const[0]: invalid character code point 1114112 in bytecode"},
      {"vector count", withConst(bytes({0x22})), "reading const[0]: reading vector count: EOF"},
      {"map count", withConst(bytes({0x23})), "reading const[0]: reading map count: EOF"},
      {"map key", withConst(bytes({0x23, 0x01, 0x4d})), "reading const[0]: reading map key[0]: unknown tag ID 0x0d"},
      {"map value", withConst(bytes({0x23, 0x01, 0x00})), "reading const[0]: reading map value[0]: reading tag: EOF"},
      {"set count", withConst(bytes({0x24})), "reading const[0]: reading set count: EOF"},
      {"set item", withConst(bytes({0x24, 0x02, 0x00, 0x4d})), "reading const[0]: reading set item[1]: unknown tag ID 0x0d"},
      // Version 1 collections name no item.
      {"version 1 vector item", module({}, 1, kChunk, 1, bytes({0x22, 0x01, 0x4d}), kNoNS, v1),
       "reading const[0]: unknown tag 0x4d"},
      {"list item", withConst(bytes({0x21, 0x01, 0x4d})), "reading const[0]: unknown tag ID 0x0d"},
      {"record map body", withConst(bytes({0x31, 0x00, 0x00}), {"user.R"}), "reading const[0]: reading map count: EOF"},
      {"huge nesting",
       withConst(std::string(kMaxValueDepth + 5, '\x33') + bytes({0x00})),
       "reading const[0]: value nested deeper than 10000 levels"},
      {"ns name", module({}, 1, kChunk, 0, "", uleb(1)), "reading NS table name[0]: EOF"},
      {"ns name ref", module({"a"}, 1, kChunk, 0, "", uleb(1) + uleb(9)),
       "reading NS table name[0]: string ref 9 out of range (have 1)"},
      {"ns chunk index", module({"a"}, 1, kChunk, 0, "", uleb(1) + uleb(0)), "reading NS table chunk index[0]: EOF"},
      {"ns index range", module({"a"}, 1, kChunk, 1, bytes({0x00}), nsTable({{0, 4}})),
       "NS table chunk index 4 out of range for \"a\""},
      {"no chunks", module({}, 0, "", 0, ""), "no chunks in module"},
      {"negative max_stack", module({}, 1, uleb(UINT64_MAX) + uleb(0) + uleb(0), 0, ""),
       "chunk 0: max_stack -1 out of range"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeError(c.file), c.err) << c.name;

  // A bad pattern reports the regex compiler's own text after the prefix.
  std::string re = decodeError(withConst(bytes({0x32, 0x00}), {"("}));
  EXPECT_EQ(re.rfind("reading const[0]: recompiling regex \"(\": ", 0), 0u) << re;
  // The wraps nest: item 2 of a vector held by constant 5.
  std::string nested = module({}, 1, kChunk, 6,
                              std::string(5, '\0') + bytes({0x22, 0x03, 0x00, 0x00, 0x4d}));
  EXPECT_EQ(decodeError(nested), "reading const[5]: reading vector item[2]: unknown tag ID 0x0d");
}

TEST(Reader, HeadersOfBothVersions) {
  std::string body = stringTable({}) + uleb(1) + kChunk + uleb(1) + bytes({0x03, 0x02});
  // The smallest headers: eight bytes, twelve with the capability mask.
  EXPECT_EQ(decodeError(header(1) + body), "ok");
  EXPECT_EQ(decodeError(header(2) + body), "ok");
  EXPECT_EQ(decodeError(header(2, FlagCapabilities) + le32(0) + body), "ok");
  // Version 1 has no mask field whatever its flags say, and unknown flag bits
  // are not looked at.
  EXPECT_EQ(decodeError(header(1, FlagCapabilities | 0x8000) + body), "ok");
  // The stored base is read and has no effect: constant 0 is still index 0.
  std::string based =
      header(2, FlagConstsBase) + stringTable({}) + uleb(1) + kChunk + uleb(1) + uleb(500) + bytes({0x03, 0x02});
  DecodeResult r = DecodeToExecUnit(based, nullptr);
  ASSERT_EQ(r.err, nullptr);
  EXPECT_EQ(r.unit->Consts->Base(), 0);
  EXPECT_EQ(r.unit->Consts->get(0).asInt(), 1);
}

TEST(Reader, NamespaceTableAndMainChunk) {
  struct Case {
    const char* name;
    std::vector<std::string> strings;
    std::string tail;
    const char* mainNS;  // null: chunk 0 is the main chunk
    std::vector<std::string> order;
  } cases[] = {
      {"file ends after the constants", {}, "", nullptr, {}},
      {"count 0", {}, kNoNS, nullptr, {}},
      {"bytes after the table are ignored", {}, kNoNS + "garbage", nullptr, {}},
      // Without "core": the highest chunk index; the order is by chunk index.
      {"no core", {"b", "a"}, nsTable({{0, 2}, {1, 1}}), "b", {"a", "b"}},
      {"core wins", {"core", "zz"}, nsTable({{0, 0}, {1, 2}}), "core", {"core", "zz"}},
      {"a name met twice keeps the later index", {"a", "b"}, nsTable({{0, 2}, {1, 1}, {0, 0}}), "b", {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three chunks; constant 0 is a function over chunk 0, to tell chunk 0 apart.
    std::vector<std::string> strings = c.strings;
    strings.push_back("");
    std::string fn = bytes({0x10, 0x00, 0x00, 0x00}) + uleb(strings.size() - 1);
    DecodeResult r = DecodeToExecUnit(module(strings, 3, nChunks(3), 1, fn, c.tail), nullptr);
    ASSERT_EQ(r.err, nullptr) << r.err->Text();
    EXPECT_EQ(r.unit->NSOrder(), c.order);
    EXPECT_EQ(r.unit->HasNSTable(), !c.order.empty());
    vm::CodeChunk* chunk0 = r.unit->Consts->get(0).as<vm::Func>()->Chunk();
    EXPECT_EQ(r.unit->MainChunk, c.mainNS ? r.unit->ChunkOf(c.mainNS) : chunk0);
  }
}

// The same whether the words and entries are taken in as the module is read
// or, for a module whose bytes outlive the process, left in the bytes until
// they are first asked for.
TEST(Reader, SourceEntriesLandAtTheirStoredStart) {
  std::string words;
  std::vector<int32_t> code = {vm::MakeInstr(vm::OP_LOAD_CONST), 0, vm::MakeInstr(vm::OP_POP, 1),
                               vm::MakeInstr(vm::OP_LOAD_CONST), 0, vm::MakeInstr(vm::OP_RETURN, 1)};
  std::string c = uleb(1) + uleb(code.size());
  for (int32_t w : code) c += le32(static_cast<uint32_t>(w));
  // Two entries: from 0 and from 3 (file index, line, column, end line, end
  // column), the second with numbers too long for a short varint.
  c += uleb(2) + uleb(0) + uleb(0) + uleb(4) + uleb(2) + uleb(4) + uleb(9) + uleb(3) + uleb(1) + uleb(300000000) +
       uleb(1) + uleb(2000000000) + uleb(5);
  static const std::string kept = module({"src/a.qk", "src/b.qk"}, 1, c, 1, bytes({0x00}));
  for (bool trusted : {false, true}) {
    DecodeResult r = DecodeToExecUnitWithParent(kept, nullptr, nullptr, trusted);
    ASSERT_EQ(r.err, nullptr) << r.err->Text();
    vm::CodeChunk* ch = r.unit->MainChunk;
    // The words too: left in the bytes until first read when trusted.
    EXPECT_EQ(ch->Length(), static_cast<int64_t>(code.size()));
    EXPECT_EQ(std::vector<int32_t>(ch->Code().begin(), ch->Code().end()), code);
    EXPECT_EQ(ch->Length(), static_cast<int64_t>(code.size()));
    struct {
      int addr;
      const char* file;
      int line, col;
    } looks[] = {{0, "src/a.qk", 4, 2}, {2, "src/a.qk", 4, 2}, {3, "src/b.qk", 300000000, 1}, {5, "src/b.qk", 300000000, 1}};
    for (auto l : looks) {
      const vm::SourceInfo* s = ch->LookupSource(l.addr);
      ASSERT_NE(s, nullptr) << trusted;
      EXPECT_STREQ(s->File, l.file);
      EXPECT_EQ(s->Line, l.line);
      EXPECT_EQ(s->Column, l.col);
    }
    EXPECT_EQ(ch->LookupSource(3)->EndLine, 2000000000);
    ASSERT_NE(ch->GetSourceMap(), nullptr);
    EXPECT_EQ(ch->GetSourceMap()->Entries().size(), 2u);
  }
  // A number beyond 32 bits is refused while the module is read, either way.
  std::string bad = c.substr(0, c.size() - 1) + uleb(uint64_t{1} << 33);
  static const std::string badKept = module({"src/a.qk", "src/b.qk"}, 1, bad, 1, bytes({0x00}));
  for (bool trusted : {false, true}) {
    DecodeResult r = DecodeToExecUnitWithParent(badKept, nullptr, nullptr, trusted);
    ASSERT_NE(r.err, nullptr);
    EXPECT_NE(r.err->Text().find("source map end column 8589934592 out of range"), std::string::npos) << r.err->Text();
  }
}

TEST(Reader, VarResolution) {
  // Without a resolver every reference gets a fresh var in no namespace.
  std::string twoRefs = module({"modtest.alpha", "x"}, 1, kChunk, 2, bytes({0x11, 0x00, 0x01, 0x11, 0x00, 0x01}));
  DecodeResult bare = DecodeToExecUnit(twoRefs, nullptr);
  ASSERT_EQ(bare.err, nullptr);
  vm::Value a = bare.unit->Consts->get(0), b = bare.unit->Consts->get(1);
  EXPECT_EQ(a.String(), "#'modtest.alpha/x");
  EXPECT_NE(a.asObject(), b.asObject());
  EXPECT_EQ(vm::FindNS("modtest.alpha"), nullptr);

  // The system's resolver: the namespace is made without the loader, a
  // missing var becomes a stub in it, an existing var is used as it is.
  DecodeResult sys = DecodeToExecUnit(twoRefs, SystemVarResolver);
  ASSERT_EQ(sys.err, nullptr);
  vm::Namespace* ns = vm::FindNS("modtest.alpha");
  ASSERT_NE(ns, nullptr);
  vm::Var* stub = ns->LookupLocal("x");
  ASSERT_NE(stub, nullptr);
  EXPECT_EQ(sys.unit->Consts->get(0).asObject(), stub);
  EXPECT_EQ(sys.unit->Consts->get(1).asObject(), stub);
  stub->SetRoot(vm::MakeInt(3));
  DecodeResult again = DecodeToExecUnit(twoRefs, SystemVarResolver);
  ASSERT_EQ(again.err, nullptr);
  EXPECT_EQ(again.unit->Consts->get(0).asObject(), stub);
  EXPECT_EQ(stub->Root().asInt(), 3);

  // A resolver that answers null gets the fallback; it is asked once per
  // reference, and a failure later in the file keeps what it was asked.
  int asked = 0;
  VarResolver counting = [&](std::string_view, std::string_view) -> vm::Var* {
    asked++;
    return nullptr;
  };
  std::string failing = module({"modtest.alpha", "x"}, 1, kChunk, 2, bytes({0x11, 0x00, 0x01, 0x4d}));
  EXPECT_EQ(decodeError(failing, counting), "reading const[1]: unknown tag ID 0x0d");
  EXPECT_EQ(asked, 1);
}

TEST(Reader, ParentPoolAndGlobalIndices) {
  vm::Consts* parent = vm::NewConsts();
  for (int i = 0; i < 3; i++) parent->Append(vm::MakeInt(i));
  // The chunk addresses constant 3: the first of the module's own.
  std::string file = module({}, 1, returnConst(3), 1, bytes({0x03, 0x54}));
  DecodeResult r = DecodeToExecUnitWithParent(file, nullptr, parent);
  ASSERT_EQ(r.err, nullptr) << r.err->Text();
  EXPECT_EQ(r.unit->Consts->Base(), 3);
  EXPECT_EQ(r.unit->Consts->get(3).asInt(), 42);
  // Read alone, the same code names a constant the pool does not have.
  EXPECT_EQ(decodeError(file),
            "ExecutionError: invalid bytecode in chunk 0 at address 0: constant index outside the pool");
}

TEST(Reader, NothingRunsWithoutPassingTheVerifier) {
  using vm::MakeInstr;
  struct Case {
    const char* name;
    std::string chunks;
    int n;
    std::string consts;
    int nConsts;
    std::string err;
  } cases[] = {
      {"unknown opcode", chunk(1, {0x63, MakeInstr(vm::OP_RETURN)}), 1, "", 0,
       "invalid bytecode in chunk 0 at address 0: unknown opcode"},
      {"operand past the end", chunk(1, {MakeInstr(vm::OP_LOAD_CONST)}), 1, bytes({0x00}), 1,
       "invalid bytecode in chunk 0 at address 0: operand past the end of the chunk"},
      {"LOAD_VAR of a non-var", chunk(1, {MakeInstr(vm::OP_LOAD_VAR), 0, MakeInstr(vm::OP_RETURN, 1)}), 1,
       bytes({0x03, 0x02}), 1, "invalid bytecode in chunk 0 at address 0: LOAD_VAR constant is not a var"},
      {"jump into an operand",
       chunk(1, {MakeInstr(vm::OP_JUMP), 3, MakeInstr(vm::OP_LOAD_CONST), 0, MakeInstr(vm::OP_RETURN, 1)}), 1,
       bytes({0x00}), 1, "invalid bytecode in chunk 0 at address 0: jump target inside an instruction"},
      {"maxStack below the code's depth",
       chunk(1, {MakeInstr(vm::OP_LOAD_CONST), 0, MakeInstr(vm::OP_LOAD_CONST, 1), 0, MakeInstr(vm::OP_POP, 2),
                 MakeInstr(vm::OP_RETURN, 1)}),
       1, bytes({0x00}), 1, "invalid bytecode in chunk 0: stack depth 2 exceeds maxStack 1"},
      {"runs off the end", chunk(1, {MakeInstr(vm::OP_LOAD_CONST), 0}), 1, bytes({0x00}), 1,
       "invalid bytecode in chunk 0 at address 0: execution runs off the end of the chunk"},
      // A function's chunk is checked as well as the main chunk.
      {"function chunk", kChunk + chunk(1, {MakeInstr(vm::OP_POP), MakeInstr(vm::OP_RETURN)}), 2,
       bytes({0x10, 0x01, 0x00, 0x00, 0x00}), 1, "invalid bytecode in chunk 1 at address 0: stack underflow"},
      {"empty chunk", chunk(0, {}), 1, "", 0, "invalid bytecode in chunk 0 at address 0: empty chunk"},
      // A frame of maxStack slots is made for a chunk: no more than its words.
      {"huge maxStack", chunk(INT32_MAX, {MakeInstr(vm::OP_LOAD_CONST), 0, MakeInstr(vm::OP_RETURN, 1)}), 1,
       bytes({0x00}), 1, "invalid bytecode in chunk 0: maxStack 2147483647 exceeds its 3 words"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> strings = {""};
    EXPECT_EQ(decodeError(module(strings, c.n, c.chunks, c.nConsts, c.consts)), "ExecutionError: " + c.err) << c.name;
  }
}
