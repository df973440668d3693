// Which reducing functions reduce runs over a transient: only a body that
// leaves its accumulator to the final assoc. Every refused chunk below
// would hand the transient to other code if it were taken (a spy sees it,
// or it is thrown), so each case also runs the reduce and checks that no
// one but assoc ever saw anything but a persistent map.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "rt/core/builtins.h"
#include "support/chunk_asm.h"
#include "support/rt_test_util.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/var.h"

namespace qk::rt {
namespace {

using vm::Kind;
using vm::OP_DUP_NTH;
using vm::OP_INVOKE;
using vm::OP_LOAD_ARG;
using vm::OP_LOAD_CONST;
using vm::OP_LOAD_VAR;
using vm::OP_RETURN;
using vm::OP_TAIL_CALL;
using vm::Value;
using vm::testing::Asm;

// The kinds of everything the spy was given that was not an Int.
std::vector<Kind> spied;

// Gives an Int argument back, anything else as 0.
Result spy(vm::Args args) {
  if (!args[0].isInt()) spied.push_back(args[0].kind());
  return args[0].isInt() ? args[0] : MakeInt(0);
}

// A body: its words after LOAD_VAR of assoc and LOAD_ARG 0.
using Body = std::function<void(Asm&, int32_t spyFn)>;

// (assoc m (spy <arg>) x), where <arg> is pushed by op with its operand.
Body spyKey(vm::Opcode op, int32_t operand) {
  return [=](Asm& a, int32_t s) {
    a.op(OP_LOAD_CONST, {s});
    a.op(op, {operand});
    a.op(OP_INVOKE, {1});
    a.op(OP_LOAD_ARG, {1});
    a.op(OP_TAIL_CALL, {3});
  };
}

vm::Var* assocVar() {
  auto* v = vm::NewVar(nullptr, "t", "assoc");
  v->SetRoot(Value(vm::Wrap(assoc)));
  return v;
}

Result reduceFrom(Value f, std::initializer_list<Value> items) {
  Value args[] = {f, vm::EmptyPersistentMap, vm::NewArrayVector(vm::Args(items.begin(), items.size()))};
  return reduce(vm::Args(args, 3));
}

TEST(ReduceLinear, OnlyABodyThatLeavesTheAccumulatorToAssocIsTaken) {
  vm::Var* var = assocVar();
  Value spyFn = vm::Wrap(spy);
  struct Case {
    const char* name;
    bool linear;
    Body body;
    const char* want;
  } cases[] = {
      {"key from a call", true, spyKey(OP_LOAD_ARG, 1), "{2 2 1 1 3 3}"},
      {"a copy of the accumulator's slot", false, spyKey(OP_DUP_NTH, 1), "{0 3}"},
      {"argument 0 read again", false, spyKey(OP_LOAD_ARG, 0), "{0 3}"},
      {"INVOKE then RETURN, a copy of its own slot", true,
       [](Asm& a, int32_t) {
         a.op(OP_LOAD_ARG, {1});
         a.op(OP_DUP_NTH, {0});
         a.op(OP_INVOKE, {3});
         a.op(OP_RETURN);
       },
       "{2 2 1 1 3 3}"},
      {"the accumulator returned early", false, [](Asm& a, int32_t) { a.op(OP_RETURN); }, "{}"},
  };
  for (const Case& c : cases) {
    Asm a;
    a.op(OP_LOAD_VAR, {a.k(Value(var))});
    a.op(OP_LOAD_ARG, {0});
    c.body(a, a.k(spyFn));
    Value f = vm::MakeFunc(2, false, a.chunk());
    EXPECT_EQ(reducesLinearly(f, vm::EmptyPersistentMap), c.linear) << c.name;
    spied.clear();
    Result r = reduceFrom(f, {MakeInt(1), MakeInt(2), MakeInt(3)});
    ASSERT_FALSE(r.err) << c.name << ": " << r.err->Text();
    EXPECT_EQ(r.val.String(), c.want) << c.name;
    for (Kind k : spied) EXPECT_EQ(k, Kind::PersistentMap) << c.name;
  }
}

TEST(ReduceLinear, TheThrownAccumulatorIsTheMap) {
  // A body that throws its accumulator when the element is false: refused,
  // so what is thrown is the map built so far.
  Asm a;
  a.op(OP_LOAD_VAR, {a.k(Value(assocVar()))});
  a.op(OP_LOAD_ARG, {0});
  a.op(OP_LOAD_ARG, {1});
  int64_t br = a.op(vm::OP_BRANCH_FALSE, {0});
  a.op(OP_LOAD_ARG, {1});
  a.op(OP_LOAD_ARG, {1});
  a.op(OP_TAIL_CALL, {3});
  a.patch(br, 0, static_cast<int32_t>(a.here() - br));
  a.op(vm::OP_THROW);
  Value f = vm::MakeFunc(2, false, a.chunk());
  EXPECT_FALSE(reducesLinearly(f, vm::EmptyPersistentMap));
  Result r = reduceFrom(f, {MakeInt(1), vm::FALSE_VALUE});
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err->Text().find("{1 1}"), std::string::npos) << r.err->Text();
}

}  // namespace
}  // namespace qk::rt
