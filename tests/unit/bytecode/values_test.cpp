// Every value tag, byte for byte in both directions, and a round trip of
// every value kind the format carries.
#include <gtest/gtest.h>

#include <functional>

#include "bytecode/reader.h"
#include "bytecode/writer.h"
#include "support/module_bytes.h"
#include "rt/equality.h"
#include "vm/data/coll/array_vector.h"
#include "vm/ref/atom.h"
#include "vm/data/num/bigint.h"
#include "vm/engine/code_chunk.h"
#include "vm/engine/consts.h"
#include "vm/engine/func.h"
#include "vm/data/instant.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/engine/record.h"
#include "vm/data/regex.h"
#include "vm/data/string.h"
#include "vm/data/uuid.h"
#include "vm/engine/var.h"

using namespace qk;
using namespace qk::bytecode;
using namespace qk::bytecode::testing;
using vm::Value;

namespace {

// Builds a main chunk that loads constant k and returns it. At most one value is on the stack at a
// time, which is why the max stack is 1. The default k of 0 suits encodeOne, whose pool holds a
// single constant.
vm::CodeChunk* returnConstChunk(vm::Consts* pool, int k = 0) {
  vm::CodeChunk* c = vm::NewCodeChunk(pool);
  c->Append({vm::MakeInstr(vm::OP_LOAD_CONST), k, vm::MakeInstr(vm::OP_RETURN, 1)});
  c->SetMaxStack(1);
  return c;
}

// A function body that returns its argument 0. It refers to no constant, so the same words work
// whichever pool the chunk is encoded with. The round trip test runs the decoded copy and expects
// its argument back.
vm::CodeChunk* argChunk(vm::Consts* pool) {
  vm::CodeChunk* c = vm::NewCodeChunk(pool);
  c->Append({vm::MakeInstr(vm::OP_LOAD_ARG), 0, vm::MakeInstr(vm::OP_RETURN, 1)});
  c->SetMaxStack(1);
  return c;
}

Value kw(const char* s) { return vm::InternKeyword(s); }

// The module of one constant, as the writer writes it.
std::string encodeOne(Value v) {
  // The pool is new for each call, so v is constant 0, the one that the main chunk loads and
  // decodeOne reads.
  vm::Consts* pool = vm::NewConsts();
  pool->Append(v);
  std::string out;
  Error* e = EncodeCompilationToString(out, pool, returnConstChunk(pool));
  // The check is not fatal: after a failed encode the caller still gets whatever out holds, and
  // its own comparison is reported as well.
  EXPECT_EQ(e, nullptr) << (e ? e->Text() : "");
  return out;
}

// Constant 0 of a decoded module.
Value decodeOne(const std::string& file) {
  // After a decode error r.unit is not touched; the failure is recorded and an empty Value goes
  // back to the caller.
  DecodeResult r = DecodeToExecUnit(file, nullptr);
  EXPECT_EQ(r.err, nullptr) << (r.err ? r.err->Text() : "");
  return r.err ? Value() : r.unit->Consts->get(0);
}

// One row of the tag table: how to make a value, and the pieces of the module expected for it.
// make is a function so that the value is built only when its row runs, under that row's trace.
struct TagCase {
  const char* name;
  std::function<Value()> make;
  // The expected string table, in index order. Payload bytes refer to it by position: the var row
  // has user at 0 and x at 1, so its payload after the tag is 00 01.
  std::vector<std::string> strings;
  // The tag byte and its payload. Ints are zigzag varints: 300 doubles to 600, which is 4 * 128 +
  // 88, so the low group with its continuation bit is d8 and the high group is 04. INT64_MIN maps
  // to 2^64 - 1 and takes ten bytes.
  std::string constBytes;
  // Null leaves out the comparison of the text, as for the atom and function rows.
  const char* printed;  // of the value read back
  // Encoded chunks that come after the main chunk. nExtra must be the number of chunks in this
  // string.
  std::string extraChunks = "";
  int nExtra = 0;
};

}  // namespace

// Checks the writer and the reader separately against the same handmade module. The reader is
// given the expected bytes, not the writer's output, so matching mistakes on both sides cannot
// cancel out.
TEST(Values, EveryTagByteForByte) {
  vm::Consts* scratch = vm::NewConsts();
  // Shared by the record type and record rows. In the record row its name is string 0 and its one
  // field is string 1; then 00 is the nil for the absent x, 01 counts the remaining entries, and
  // 06 02 03 04 is :y with 2.
  vm::RecordType* point = vm::NewRecordType("user.P", std::vector<Value>{kw("x")});
  // Fixed-width payloads are little-endian, as in the float and char rows, but a bigint magnitude
  // is big-endian: 2^64 is sign 00, length 09, then 01 and eight zero bytes. The function payload
  // is chunk index 1, arity 2, variadic flag 0 and name string 0.
  TagCase cases[] = {
      {"nil", [] { return vm::NIL; }, {}, bytes({0x00}), "nil"},
      {"true", [] { return vm::TRUE_VALUE; }, {}, bytes({0x01}), "true"},
      {"false", [] { return vm::FALSE_VALUE; }, {}, bytes({0x02}), "false"},
      {"int", [] { return vm::MakeInt(300); }, {}, bytes({0x03, 0xd8, 0x04}), "300"},
      {"int min", [] { return vm::MakeInt(INT64_MIN); }, {},
       bytes({0x03, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}), "-9223372036854775808"},
      {"float", [] { return Value::MakeFloat(1.5); }, {}, bytes({0x04, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f}), "1.5"},
      {"string", [] { return vm::NewString("hi"); }, {"hi"}, bytes({0x05, 0x00}), "\"hi\""},
      {"empty string", [] { return vm::NewString(""); }, {""}, bytes({0x05, 0x00}), "\"\""},
      {"keyword", [] { return kw("core/none"); }, {"core/none"}, bytes({0x06, 0x00}), ":core/none"},
      {"symbol", [] { return vm::NewSymbol("a/b"); }, {"a/b"}, bytes({0x07, 0x00}), "a/b"},
      {"char", [] { return Value::MakeChar(0x1f600); }, {}, bytes({0x08, 0x00, 0xf6, 0x01, 0x00}), "\\\xf0\x9f\x98\x80"},
      {"bigint zero", [] { return vm::NewBigIntFromInt64(0); }, {}, bytes({0x09, 0x00, 0x00}), "0N"},
      {"bigint minus one", [] { return vm::NewBigIntFromInt64(-1); }, {}, bytes({0x09, 0x01, 0x01, 0x01}), "-1N"},
      {"bigint 2^64", [] { return vm::NewBigIntFromString("18446744073709551616"); }, {},
       bytes({0x09, 0x00, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}), "18446744073709551616N"},
      {"void", [] { return vm::VOID; }, {}, bytes({0x0a}), ""},
      {"uuid", [] { return vm::ParseUUID("0a1b2c3d-0000-4000-8000-00000000000f"); },
       {"0a1b2c3d-0000-4000-8000-00000000000f"}, bytes({0x0b, 0x00}),
       "#uuid \"0a1b2c3d-0000-4000-8000-00000000000f\""},
      {"instant", [] { return vm::ParseInstant("2020-01-02T03:04:05.120Z"); }, {"2020-01-02T03:04:05.12Z"},
       bytes({0x0c, 0x00}), "#inst \"2020-01-02T03:04:05.12Z\""},
      {"var", [] { return vm::NewVar(nullptr, "user", "x"); }, {"user", "x"}, bytes({0x11, 0x00, 0x01}),
       "#'user/x"},
      {"empty list", [] { return Value(vm::EmptyList); }, {}, bytes({0x20}), "()"},
      {"list", [] { return Value(vm::NewListObj(std::vector<Value>{vm::MakeInt(1), vm::MakeInt(2)})); }, {},
       bytes({0x21, 0x02, 0x03, 0x02, 0x03, 0x04}), "(1 2)"},
      {"vector", [] { return Value(vm::NewArrayVector(std::vector<Value>{vm::MakeInt(1)})); }, {},
       bytes({0x22, 0x01, 0x03, 0x02}), "[1]"},
      {"map", [] { return Value(vm::NewPersistentMap(std::vector<Value>{kw("a"), vm::MakeInt(1)})); }, {"a"},
       bytes({0x23, 0x01, 0x06, 0x00, 0x03, 0x02}), "{:a 1}"},
      {"set", [] { return Value(vm::NewPersistentSet(std::vector<Value>{vm::MakeInt(1)})); }, {},
       bytes({0x24, 0x01, 0x03, 0x02}), "#{1}"},
      {"record type", [=] { return Value(point); }, {"user.P", "x"}, bytes({0x30, 0x00, 0x01, 0x01}), "user.P"},
      // An absent field is written as nil; the other keys follow as a map body.
      {"record",
       [=] { return Value(vm::NewRecord(point, vm::NewPersistentMap(std::vector<Value>{kw("y"), vm::MakeInt(2)}))); },
       {"user.P", "x", "y"}, bytes({0x31, 0x00, 0x01, 0x01, 0x00, 0x01, 0x06, 0x02, 0x03, 0x04}),
       "#user.P{:x nil, :y 2}"},
      {"regex", [] { return vm::NewRegex("a+").val; }, {"a+"}, bytes({0x32, 0x00}), "#\"a+\""},
      {"atom", [] { return Value(vm::NewAtom(vm::MakeInt(5))); }, {}, bytes({0x33, 0x03, 0x0a}), nullptr},
      // A function: its chunk follows the main chunk; the empty name is a string too.
      {"function", [=] { return Value(vm::MakeFunc(2, false, argChunk(scratch))); }, {""},
       bytes({0x10, 0x01, 0x02, 0x00, 0x00}), nullptr,
       chunk(1, {vm::MakeInstr(vm::OP_LOAD_ARG), 0, vm::MakeInstr(vm::OP_RETURN, 1)}), 1},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = oneConst(c.strings, c.constBytes, c.extraChunks, c.nExtra);
    EXPECT_EQ(encodeOne(c.make()), expected);
    Value back = decodeOne(expected);
    // The guard avoids printing the empty Value that decodeOne returns after it has reported an
    // error.
    if (c.printed && back.isPresent()) {
      EXPECT_EQ(back.String(), c.printed);
    }
  }
}

TEST(Values, VersionOneReadsTheSamePayloads) {
  // Version 1: the tag byte is the ID itself and there is no capability mask,
  // whatever the flags say.
  std::string v1 = module({"hi"}, 1, returnConst(), 1, bytes({0x22, 0x02, 0x05, 0x00, 0x23, 0x01, 0x03, 0x02, 0x01}),
                          std::string(1, '\0'), header(1, FlagCapabilities));
  // The payload is a vector of two: 05 00 is string 0, and 23 01 opens a map of one entry whose
  // key 03 02 is the int 1 and whose value 01 is true.
  EXPECT_EQ(decodeOne(v1).String(), "[\"hi\" {1 true}]");
}

// The modules here are put together by hand, so the reader can be shown forms that do not come
// from encoding a value, such as a negative zero or a map with a repeated key.
TEST(Values, ReadBackDetails) {
  // A BigInt with sign byte 1 and no magnitude reads as zero.
  Value negZero = decodeOne(oneConst({}, bytes({0x09, 0x01, 0x00})));
  EXPECT_EQ(negZero.String(), "0N");
  // A map body with a repeated key keeps the later value.
  Value m = decodeOne(oneConst({"a"}, bytes({0x23, 0x02, 0x06, 0x00, 0x03, 0x02, 0x06, 0x00, 0x03, 0x04})));
  // Both entries have string 0 as their key; the values 03 02 and 03 04 are 1 and 2, and the
  // second one stays.
  EXPECT_EQ(m.String(), "{:a 2}");
  // A UUID is parsed leniently, an instant with an offset is taken to UTC.
  EXPECT_EQ(decodeOne(oneConst({"A-B-C-D-E"}, bytes({0x0b, 0x00}))).String(),
            "#uuid \"0000000a-000b-000c-000d-00000000000e\"");
  EXPECT_EQ(decodeOne(oneConst({"2020-01-02T03:04:05+01:00"}, bytes({0x0c, 0x00}))).String(),
            "#inst \"2020-01-02T02:04:05Z\"");
  // Two records of one type name get two distinct type objects.
  std::string two = module({"user.P", "x"}, 1, returnConst(), 2,
                           bytes({0x31, 0x00, 0x01, 0x01, 0x03, 0x02, 0x00, 0x31, 0x00, 0x01, 0x01, 0x03, 0x04, 0x00}));
  // Each record carries its type name and field list inline. The two payloads differ only in the
  // value of x, 03 02 against 03 04, and both end in 00 for no further entries.
  DecodeResult r = DecodeToExecUnit(two, nullptr);
  ASSERT_EQ(r.err, nullptr);
  Value a = r.unit->Consts->get(0), b = r.unit->Consts->get(1);
  EXPECT_EQ(a.String(), "#user.P{:x 1}");
  // The types are compared as objects, since by name the two are the same.
  EXPECT_NE(a.Type(), b.Type());
  // A function constant runs the chunk it names, with its arity, flag and name.
  std::string fn = module({"twice"}, 2, returnConst() + chunk(1, {vm::MakeInstr(vm::OP_LOAD_ARG), 0,
                                                                   vm::MakeInstr(vm::OP_RETURN, 1)}),
                          1, bytes({0x10, 0x01, 0x02, 0x01, 0x00}));
  // After the tag come chunk index 1, arity 2, variadic flag 1 and name string 0. Chunk 0 is the
  // main chunk.
  Value f = decodeOne(fn);
  ASSERT_TRUE(f.is<vm::Func>());
  EXPECT_EQ(f.as<vm::Func>()->FuncName(), "twice");
  EXPECT_EQ(f.as<vm::Func>()->arity(), 2);
  EXPECT_TRUE(f.as<vm::Func>()->IsVariadic());
}

// Encodes one pool with all the values, decodes it, and compares constant by constant. Unlike the
// tag table it checks no bytes, only that the values survive the trip.
TEST(Values, RoundTripOfEveryWritableKind) {
  vm::Consts* pool = vm::NewConsts();
  // The record below sets x and an undeclared z but not y, so it covers a present field, an absent
  // one and an extra key together.
  vm::RecordType* point = vm::NewRecordType("user.Point", std::vector<Value>{kw("x"), kw("y")});
  vm::GcVector<Value> values = {
      vm::NIL,
      vm::TRUE_VALUE,
      vm::FALSE_VALUE,
      vm::VOID,
      vm::MakeInt(-7),
      vm::MakeInt(INT64_MAX),
      Value::MakeFloat(-2.25),
      Value::MakeFloat(INFINITY),
      vm::NewString("t\xc3\xa9xt with \"quotes\"\n"),
      kw("plain"),
      kw("ns/qualified"),
      vm::NewSymbol("sym"),
      Value::MakeChar('x'),
      vm::NewBigIntFromString("-123456789012345678901234567890"),
      vm::ParseUUID("123e4567-e89b-12d3-a456-426614174000"),
      vm::ParseInstant("1969-12-31T23:59:59.999Z"),
      vm::NewVar(nullptr, "user", "v"),
      Value(vm::EmptyList),
      vm::NewListObj(std::vector<Value>{kw("a"), vm::NewListObj(std::vector<Value>{vm::NIL})}),
      vm::NewArrayVector(std::vector<Value>{}),
      vm::NewArrayVector(std::vector<Value>(40, vm::MakeInt(3))),
      vm::NewPersistentMap(std::vector<Value>{kw("a"), vm::MakeInt(1), vm::NewString("b"),
                                              vm::NewArrayVector(std::vector<Value>{vm::MakeInt(2)}), vm::NIL,
                                              vm::FALSE_VALUE}),
      vm::EmptyPersistentMap,
      vm::NewPersistentSet(std::vector<Value>{vm::MakeInt(1), kw("k"), vm::NewString("s")}),
      point,
      vm::NewRecord(point, vm::NewPersistentMap(std::vector<Value>{kw("x"), vm::MakeInt(1), kw("z"), kw("extra")})),
      vm::NewRegex("^[a-z]+(\\d*)$").val,
  };
  // These go in first and in order, because the loop below takes values[i] to be constant i. The
  // atom and the function come later and are found by their returned indices.
  for (Value v : values) pool->Append(v);
  vm::Atom* atom = vm::NewAtom(vm::NewArrayVector(std::vector<Value>{vm::MakeInt(9)}));
  int64_t atomIndex = pool->Append(atom);
  vm::CodeChunk* body = argChunk(pool);
  int64_t fnIndex = pool->Append(vm::MakeFunc(1, false, body));

  std::string file;
  ASSERT_EQ(EncodeCompilationToString(file, pool, returnConstChunk(pool)), nullptr);
  DecodeResult r = DecodeToExecUnit(file, nullptr);
  ASSERT_EQ(r.err, nullptr) << r.err->Text();
  // The lookups below rely on the decoded pool having as many constants as the written one.
  ASSERT_EQ(r.unit->Consts->count(), pool->count());
  for (size_t i = 0; i < values.size(); i++) {
    Value back = r.unit->Consts->get(static_cast<int64_t>(i));
    SCOPED_TRACE(values[i].String());
    EXPECT_EQ(back.kind(), values[i].kind());
    // Values of these kinds are compared by their printed form instead of valueEquals.
    if (values[i].kind() == vm::Kind::Var || values[i].kind() == vm::Kind::RecordType ||
        values[i].kind() == vm::Kind::Regex) {
      EXPECT_EQ(back.String(), values[i].String());
    } else if (values[i].kind() == vm::Kind::Record) {
      EXPECT_EQ(back.String(), values[i].String());
      // Decoding builds a new type object for the record, so the text has to match while the type
      // must differ.
      EXPECT_NE(back.Type(), values[i].Type());
    } else {
      EXPECT_TRUE(rt::valueEquals(back, values[i])) << back.String();
    }
  }
  Value a = r.unit->Consts->get(atomIndex);
  ASSERT_TRUE(a.is<vm::Atom>());
  // The atom is checked through its content, which must have been written along with it.
  EXPECT_EQ(a->Deref().String(), "[9]");
  Value f = r.unit->Consts->get(fnIndex);
  ASSERT_TRUE(f.is<vm::Func>());
  EXPECT_EQ(f.as<vm::Func>()->Chunk()->Code().size(), body->Code().size());
  Value arg = vm::MakeInt(41);
  // Running the decoded function shows that its chunk is usable: the body returns argument 0, so
  // 41 must come back.
  vm::Result called = f->Invoke(vm::Args(&arg, 1));
  ASSERT_EQ(called.err, nullptr);
  EXPECT_EQ(called.val.asInt(), 41);
}
