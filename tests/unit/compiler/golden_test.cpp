// The code words, depth fields included, of the compiler's worked examples
// and of the shapes every other form builds on.
#include <gtest/gtest.h>

#include "support/compiler_env.h"
#include "vm/engine/code_chunk.h"
#include "vm/engine/consts.h"
#include "vm/engine/func.h"
#include "vm/engine/verifier.h"

namespace qk::compiler {
namespace {

using testing::listing;

// The chunk Compile gives for the first form of the text, in a fresh
// namespace over a fresh pool.
vm::CodeChunk* compiled(std::string_view text, Context** ctx = nullptr) {
  Context* c = testing::newContext();
  if (ctx) *ctx = c;
  CompileResult r = c->Compile(text);
  EXPECT_EQ(r.err, nullptr) << (r.err ? r.err->Text() : "");
  return r.chunk;
}

TEST(Golden, LoopWithRecur) {
  vm::CodeChunk* ch = compiled("(loop* [i 0] (if (< i 3) (recur (inc i)) i))");
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(listing(ch),
            "0:LOAD_CONST 0/0 2:DUP_NTH 0/1 4:LOAD_CONST 1/2 6:LT/3 7:BRANCH_F 11/2 9:DUP_NTH 0/1 11:INC/2 "
            "12:RECUR 10,1,0/2 16:JUMP 4/1 18:DUP_NTH 0/1 20:POP_N 1/2 22:RETURN/1");
  EXPECT_EQ(ch->MaxStack(), 3);
  EXPECT_EQ(ch->Consts()->get(0).String(), "0");
  EXPECT_EQ(ch->Consts()->get(1).String(), "3");
}

TEST(Golden, ClosureOverALetBinding) {
  Context* c;
  vm::CodeChunk* ch = compiled("(let* [y 1] (fn* [x] (+ x y)))", &c);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(listing(ch),
            "0:LOAD_CONST 0/0 2:LOAD_CONST 1/1 4:MAKE_CLOSURE/2 5:DUP_NTH 1/2 7:PUSH_CLOSEDOVER/3 8:POP_N 1/2 "
            "10:RETURN/1");
  vm::Value fn = c->Consts()->get(1);
  ASSERT_TRUE(fn.is<vm::Func>());
  EXPECT_EQ(listing(fn.as<vm::Func>()->Chunk()), "0:LOAD_ARG 0/0 2:LOAD_CLOSEDOVER 0/1 4:ADD/2 5:RETURN/1");
  EXPECT_EQ(fn.as<vm::Func>()->Chunk()->MaxStack(), 2);
}

TEST(Golden, CallsAndFastOpcodes) {
  struct {
    const char* text;
    const char* words;
  } cases[] = {
      {"(inc 1)", "0:LOAD_CONST 0/0 2:INC/1 3:RETURN/1"},
      {"(+ 1 2)", "0:LOAD_CONST 0/0 2:LOAD_CONST 1/1 4:ADD/2 5:RETURN/1"},
      {"(+ 1 2 3)", "0:LOAD_VAR 0/0 2:LOAD_CONST 1/1 4:LOAD_CONST 2/2 6:LOAD_CONST 3/3 8:INVOKE 3/4 10:RETURN/1"},
      {"(- 5)", "0:LOAD_VAR 0/0 2:LOAD_CONST 1/1 4:INVOKE 1/2 6:RETURN/1"},
      {"(let* [+ (fn* [a b] a)] (+ 1 2))",
       "0:LOAD_CONST 0/0 2:DUP_NTH 0/1 4:LOAD_CONST 1/2 6:LOAD_CONST 2/3 8:INVOKE 2/4 10:POP_N 1/2 12:RETURN/1"},
      {"[1 (inc 1)]", "0:LOAD_CONST 0/0 2:LOAD_CONST 1/1 4:LOAD_CONST 1/2 6:INC/3 7:INVOKE 2/3 9:RETURN/1"},
      {"{:a 1}", "0:LOAD_CONST 0/0 2:LOAD_CONST 1/1 4:LOAD_CONST 2/2 6:INVOKE 2/3 8:RETURN/1"},
      {"()", "0:LOAD_CONST 0/0 2:RETURN/1"},
      {"(quote (a b))", "0:LOAD_CONST 0/0 2:RETURN/1"},
      {"(if 1 2)", "0:LOAD_CONST 0/0 2:BRANCH_F 6/1 4:LOAD_CONST 1/0 6:JUMP 4/0 8:LOAD_CONST 2/0 10:RETURN/1"},
      {"(do 1 2)", "0:LOAD_CONST 0/0 2:POP/1 3:LOAD_CONST 1/0 5:RETURN/1"},
      {"(fn* ([x] 1) ([x y] 2))", "0:LOAD_CONST 1/0 2:LOAD_CONST 3/1 4:MAKE_MULTI_ARITY 2/2 6:RETURN/1"},
      {"(trace)", "0:TRACE_ENABLE/0 1:LOAD_CONST 0/0 3:TRACE_DISABLE/1 4:RETURN/1"},
      {"(trace 1 2)", "0:TRACE_ENABLE/0 1:LOAD_CONST 0/0 3:POP/1 4:LOAD_CONST 1/0 6:TRACE_DISABLE/1 7:RETURN/1"},
  };
  for (auto& c : cases) {
    vm::CodeChunk* ch = compiled(c.text);
    ASSERT_NE(ch, nullptr) << c.text;
    EXPECT_EQ(listing(ch), c.words) << c.text;
  }
}

TEST(Golden, EquivalentConstantsShareASlot) {
  vm::CodeChunk* ch = compiled("(do :k :k 1 1)");
  EXPECT_EQ(listing(ch), "0:LOAD_CONST 0/0 2:POP/1 3:LOAD_CONST 0/0 5:POP/1 6:LOAD_CONST 1/0 8:POP/1 "
                         "9:LOAD_CONST 1/0 11:RETURN/1");
}

TEST(Golden, TailCallsAndLoops) {
  // Constants are interned as they are met: a function's own constants come
  // before the function itself.
  auto fnListing = [](const char* text, int64_t index) {
    Context* c;
    compiled(text, &c);
    vm::Value fn = c->Consts()->get(index);
    EXPECT_TRUE(fn.is<vm::Func>()) << text;
    return fn.is<vm::Func>() ? listing(fn.as<vm::Func>()->Chunk()) : std::string();
  };
  EXPECT_EQ(fnListing("(fn* [f] (f 1))", 1), "0:LOAD_ARG 0/0 2:LOAD_CONST 0/1 4:TAIL_CALL 1/2 6:RETURN/1");
  EXPECT_EQ(fnListing("(fn* [f] (loop* [] (f 1)))", 1), "0:LOAD_ARG 0/0 2:LOAD_CONST 0/1 4:INVOKE 1/2 6:RETURN/1");
  // Inside a try nothing is a tail call.
  EXPECT_EQ(fnListing("(fn* [f] (try (f) 2))", 1), "0:LOAD_ARG 0/0 2:INVOKE 0/1 4:POP/1 5:LOAD_CONST 0/0 7:RETURN/1");
  EXPECT_EQ(fnListing("(fn* [f] (try (f) (catch e 2)))", 1),
            "0:TRY_PUSH 10,0/0 3:LOAD_ARG 0/0 5:INVOKE 0/1 7:TRY_POP/1 8:JUMP 6/1 10:LOAD_CONST 0/1 "
            "12:POP_N 1/2 14:RETURN/1");
  // The recur of an inner function re-enters that function, not the loop
  // of the outer one.
  EXPECT_EQ(fnListing("(fn* [x] (loop* [i 0] (fn* [] (recur))))", 1), "0:RECUR_FN 0/0 2:RETURN/1");
  // A recur with a let* binding inside the loop drops that slot too.
  vm::CodeChunk* ch = compiled("(loop* [i 0] (let* [j (inc i)] (recur j)))");
  EXPECT_EQ(listing(ch),
            "0:LOAD_CONST 0/0 2:DUP_NTH 0/1 4:INC/2 5:DUP_NTH 0/2 7:RECUR 5,1,1/3 11:POP_N 1/3 13:POP_N 1/2 "
            "15:RETURN/1");
}

TEST(Golden, TryShapes) {
  // A catch clause alone: one handler.
  EXPECT_EQ(listing(compiled("(try (throw 1) (catch e (inc e)))")),
            "0:TRY_PUSH 12,0/0 3:LOAD_VAR 0/0 5:LOAD_CONST 1/1 7:INVOKE 1/2 9:TRY_POP/1 10:JUMP 7/1 "
            "12:DUP_NTH 0/1 14:INC/2 15:POP_N 1/2 17:RETURN/1");
  // Finally forms: the normal path, then the error path that throws again.
  EXPECT_EQ(listing(compiled("(try 1 (finally 2))")),
            "0:TRY_PUSH 11,6/0 3:LOAD_CONST 0/0 5:TRY_POP/1 6:LOAD_CONST 1/1 8:POP/2 9:JUMP 6/1 "
            "11:LOAD_CONST 1/1 13:POP/2 14:THROW/1 15:RETURN/1");
  // Both: the catch handler inside the finally handler.
  EXPECT_EQ(listing(compiled("(try 1 (catch e 2) (finally 3))")),
            "0:TRY_PUSH 21,16/0 3:TRY_PUSH 8,0/0 6:LOAD_CONST 0/0 8:TRY_POP/1 9:JUMP 6/1 11:LOAD_CONST 1/1 "
            "13:POP_N 1/2 15:TRY_POP/1 16:LOAD_CONST 2/1 18:POP/2 19:JUMP 6/1 21:LOAD_CONST 2/1 23:POP/2 "
            "24:THROW/1 25:RETURN/1");
  // Without clauses a try is a do.
  EXPECT_EQ(listing(compiled("(try 1 (finally))")), "0:LOAD_CONST 0/0 2:RETURN/1");
}

TEST(Golden, AccumulatedChunkOfATextRepeatsEveryForm) {
  Context* c = testing::newContext();
  CompileResult r = c->CompileMultiple("(def x 1) (inc x)");
  ASSERT_EQ(r.err, nullptr) << r.err->Text();
  EXPECT_EQ(r.value.String(), "2");
  EXPECT_EQ(listing(r.chunk),
            "0:LOAD_CONST 0/0 2:LOAD_CONST 1/1 4:SET_VAR/2 5:POP/0 6:LOAD_VAR 0/0 8:INC/1 9:RETURN/1");
  // An empty text gives RETURN alone.
  CompileResult empty = testing::newContext()->CompileMultiple("");
  ASSERT_EQ(empty.err, nullptr);
  EXPECT_EQ(listing(empty.chunk), "0:RETURN/0");
  EXPECT_TRUE(empty.value.isNil());
}

}  // namespace
}  // namespace qk::compiler

namespace qk::compiler {
namespace {

// Every chunk the compiler makes passes the engine's verifier: the depth
// bookkeeping agrees with what the code does on every path, and maxStack
// covers it.
TEST(Golden, EveryChunkPassesTheVerifier) {
  const char* texts[] = {
      "(loop* [i 0] (if (< i 3) (recur (inc i)) i))",
      "(let* [y 1] (fn* [x] (+ x y)))",
      "(fn* ([x] 1) ([x & r] (if x (recur nil r) 2)))",
      "(let* [a 1 b 2] (fn* [] (fn* [c] [a b c])))",
      "(loop* [i 0] (let* [j (inc i)] (if (< j 5) (recur j) j)))",
      "(fn* [f] (try (f) (catch e e) (finally (f))))",
      "(fn* [f] (try (f) (finally (f) (f))))",
      "(try (try 1 (catch e 2)) (catch e 3) (finally 4))",
      "(do (def v (fn* [x] (if (= x 0) x (v (dec x))))) (v 3))",
      "{:a [1 #{2}] :b (quote c)}",
      "(trace 1 (inc 2))",
      "(if 1 (do) (let* []))",
  };
  for (const char* text : texts) {
    Context* c;
    vm::CodeChunk* top = compiled(text, &c);
    ASSERT_NE(top, nullptr) << text;
    vm::VerifyOutcome v = vm::checkChunk(top);
    EXPECT_TRUE(v.ok) << text << ": " << (v.why ? v.why : "") << " at " << v.addr;
    EXPECT_LE(v.depth, top->MaxStack()) << text;
    for (vm::Value k : c->Consts()->AllValues()) {
      if (!k.is<vm::Func>()) continue;
      vm::VerifyOutcome f = vm::checkChunk(k.as<vm::Func>()->Chunk());
      EXPECT_TRUE(f.ok) << text << " (function " << k.String() << "): " << (f.why ? f.why : "") << " at " << f.addr;
    }
  }
}

}  // namespace
}  // namespace qk::compiler
