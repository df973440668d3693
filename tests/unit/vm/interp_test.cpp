#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "support/chunk_asm.h"
#include "vm/data/lang_errors.h"
#include "vm/data/ex_info.h"
#include "vm/data/coll/list.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/profiler.h"
#include "vm/data/coll/sorted_map.h"
#include "vm/data/string.h"
#include "base/thread.h"
#include "vm/data/types.h"
#include "vm/engine/var.h"

using namespace qk;
using namespace qk::vm;
using qk::vm::testing::Asm;
using qk::vm::testing::run;

namespace {

Value I(int64_t i) { return MakeInt(i); }

// A chunk returning one instruction's result over the given constants.
CodeChunk* unary(Opcode o, Value a) {
  Asm m;
  m.op(OP_LOAD_CONST, {m.k(a)});
  m.op(o);
  m.op(OP_RETURN);
  return m.chunk(4);
}
CodeChunk* binary(Opcode o, Value a, Value b) {
  Asm m;
  m.op(OP_LOAD_CONST, {m.k(a)});
  m.op(OP_LOAD_CONST, {m.k(b)});
  m.op(o);
  m.op(OP_RETURN);
  return m.chunk(4);
}

// The same instruction inside try/catch: the catch returns what it receives.
CodeChunk* binaryInTry(Opcode o, Value a, Value b) {
  Asm m;
  int64_t t = m.op(OP_TRY_PUSH, {0, 0});
  m.op(OP_LOAD_CONST, {m.k(a)});
  m.op(OP_LOAD_CONST, {m.k(b)});
  m.op(o);
  m.op(OP_TRY_POP);
  m.op(OP_RETURN);
  m.patch(t, 0, static_cast<int32_t>(m.here() - t));
  m.op(OP_RETURN);
  return m.chunk(4);
}

std::string errText(const Result& r) { return r.err ? r.err->Text() : "<no error>"; }

Func* funcOf(CodeChunk* c, int arity, bool variadic = false, const char* name = "") {
  Func* f = MakeFunc(arity, variadic, c);
  if (*name) f->SetName(name);
  return f;
}

}  // namespace

TEST(Interp, ConstantsAndAnnotations) {
  Asm m;
  m.op(OP_LOAD_CONST, {m.k(I(42))});
  m.chunk(0)->Append32(MakeInstr(OP_RETURN, 65535));  // the annotation plays no part
  Result r = run(m.chunk(0));
  ASSERT_TRUE(r.ok()) << errText(r);
  EXPECT_EQ(r.val.asInt(), 42);
}

TEST(Interp, Truthiness) {
  struct Case {
    Value cond;
    bool jumps;
  } cases[] = {{I(0), false}, {NewString(""), false}, {EmptyList, false}, {NIL, true}, {FALSE_VALUE, true}};
  for (const auto& c : cases) {
    Asm m;
    m.op(OP_LOAD_CONST, {m.k(c.cond)});
    int64_t b = m.op(OP_BRANCH_FALSE, {0});
    m.op(OP_LOAD_CONST, {m.k(InternKeyword("fell"))});
    m.op(OP_RETURN);
    m.patch(b, 0, static_cast<int32_t>(m.here() - b));
    m.op(OP_LOAD_CONST, {m.k(InternKeyword("jumped"))});
    m.op(OP_RETURN);
    Result r = run(m.chunk(4));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.val.String(), c.jumps ? ":jumped" : ":fell") << c.cond.String();
  }
}

TEST(Interp, StackShuffles) {
  // POP_N 2 on 1 2 3 leaves 3; DUP_NTH 1 on 1 2 gives 1 2 1 (and MAKE_MULTI_ARITY-free check
  // of the order through SUB); DUP_NTH 0 copies the top.
  Asm m;
  for (int i = 1; i <= 3; i++) m.op(OP_LOAD_CONST, {m.k(I(i))});
  m.op(OP_POP_N, {2});  // 3
  m.op(OP_LOAD_CONST, {m.k(I(10))});
  m.op(OP_DUP_NTH, {1});  // 3 10 3
  m.op(OP_SUB);           // 3 7
  m.op(OP_DUP_NTH, {0});  // 3 7 7
  m.op(OP_MUL);           // 3 49
  m.op(OP_SUB);           // -46
  m.op(OP_RETURN);
  Result r = run(m.chunk(4));
  ASSERT_TRUE(r.ok()) << errText(r);
  EXPECT_EQ(r.val.asInt(), 3 - 49);
}

TEST(Interp, RecurReplacesLoopValues) {
  // a b x c d with RECUR off 5, n 2, k 1 leaves c d and continues 5 words back.
  // Here the loop counts a down from 3 while adding it into b.
  Asm n;
  n.op(OP_LOAD_CONST, {n.k(I(3))});                  // 0: a
  n.op(OP_LOAD_CONST, {n.k(I(0))});                  // 2: b
  int64_t top = n.op(OP_DUP_NTH, {1});               // 4: a
  n.op(OP_LOAD_CONST, {n.k(I(0))});                  // 6
  n.op(OP_GT);                                       // 8: a > 0
  int64_t br = n.op(OP_BRANCH_FALSE, {0});           // 9
  n.op(OP_LOAD_CONST, {n.k(InternKeyword("x"))});    // 11: x, one value between
  n.op(OP_DUP_NTH, {2});                             // 13: a
  n.op(OP_DEC);                                      // 15: c = a - 1
  n.op(OP_DUP_NTH, {2});                             // 16: b
  n.op(OP_DUP_NTH, {4});                             // 18: a
  n.op(OP_ADD);                                      // 20: d = b + a
  int64_t rec = n.op(OP_RECUR, {0, 2, 1});           // 21
  n.patch(rec, 0, static_cast<int32_t>(rec - top));
  n.patch(br, 0, static_cast<int32_t>(n.here() - br));
  n.op(OP_RETURN);  // b on top
  Result r = run(n.chunk(8));
  ASSERT_TRUE(r.ok()) << errText(r);
  EXPECT_EQ(r.val.asInt(), 3 + 2 + 1);
}

TEST(Interp, ArithmeticFastPathsAndOverflow) {
  struct Case {
    Opcode op;
    Value a, b;
    std::string want;  // printed result, or the error text
  } cases[] = {
      {OP_ADD, I(2), I(3), "5"},
      {OP_ADD, I(INT64_MAX), I(1), "ExecutionError: integer overflow"},
      {OP_SUB, I(INT64_MIN), I(1), "ExecutionError: integer overflow"},
      {OP_MUL, I(INT64_MIN), I(-1), "ExecutionError: integer overflow"},
      {OP_MUL, I(int64_t{1} << 32), I(int64_t{1} << 30), "4611686018427387904"},
      {OP_ADD, I(1), Value::MakeFloat(0.5), "1.5"},
      {OP_ADD, Value::MakeFloat32(1.5), I(1), "2.5"},
      {OP_LT, I(1), I(2), "true"},
      {OP_GTE, Value::MakeFloat(1.0), I(2), "false"},
      {OP_LT, Value::MakeFloat(NAN), I(2), "false"},
      {OP_EQ, InternKeyword("a"), InternKeyword("a"), "true"},
      {OP_EQ, I(1), I(2), "false"},
      {OP_ADD, NewString("a"), I(1), "cannot add quenk.lang.String and quenk.lang.Int"},
      {OP_LT, NIL, I(1), "cannot compare nil and quenk.lang.Int"},
  };
  for (const auto& c : cases) {
    Result r = run(binary(c.op, c.a, c.b));
    EXPECT_EQ(r.ok() ? r.val.String() : errText(r), c.want) << OpcodeToString(c.op);
  }
  struct Step {
    Opcode op;
    Value a;
    std::string want;
  } steps[] = {{OP_INC, I(INT64_MAX), "ExecutionError: integer overflow"},
               {OP_DEC, I(INT64_MIN), "ExecutionError: integer overflow"},
               {OP_INC, Value::MakeFloat(1.5), "2.5"},
               {OP_DEC, I(0), "-1"}};
  for (const auto& s : steps) {
    Result r = run(unary(s.op, s.a));
    EXPECT_EQ(r.ok() ? r.val.String() : errText(r), s.want);
  }
}

TEST(Interp, OverflowInsideTryReachesTheCatch) {
  Result r = run(binaryInTry(OP_ADD, I(INT64_MAX), I(1)));
  ASSERT_TRUE(r.ok()) << errText(r);
  ASSERT_TRUE(r.val.is<ExInfo>()) << r.val.String();
  EXPECT_EQ(r.val.as<ExInfo>()->message, "ExecutionError: integer overflow");
}

TEST(Interp, CallingANonFunctionIgnoresHandlers) {
  Asm m;
  int64_t t = m.op(OP_TRY_PUSH, {0, 0});
  m.op(OP_LOAD_CONST, {m.k(I(1))});
  m.op(OP_INVOKE, {0});
  m.op(OP_RETURN);
  m.patch(t, 0, static_cast<int32_t>(m.here() - t));
  m.op(OP_LOAD_CONST, {m.k(InternKeyword("caught"))});
  m.op(OP_RETURN);
  Result r = run(m.chunk(4));
  EXPECT_EQ(errText(r), "TypeError: quenk.lang.Int is not a function");
}

TEST(Interp, ThrowHandsTheValueToTheCatch) {
  Asm m;
  m.op(OP_LOAD_CONST, {m.k(I(7))});  // below the handler's depth
  int64_t t = m.op(OP_TRY_PUSH, {0, 0});
  m.op(OP_LOAD_CONST, {m.k(I(8))});
  m.op(OP_LOAD_CONST, {m.k(InternKeyword("boom"))});
  m.op(OP_THROW);
  m.patch(t, 0, static_cast<int32_t>(m.here() - t));
  // The catch finds the keyword at the saved depth: 7 beneath it.
  m.op(OP_POP_N, {1});
  m.op(OP_RETURN);
  Result r = run(m.chunk(4));
  ASSERT_TRUE(r.ok()) << errText(r);
  EXPECT_EQ(r.val.String(), ":boom");

  Result bare = run(unary(OP_THROW, InternKeyword("k")));
  ASSERT_TRUE(bare.err);
  EXPECT_EQ(bare.err->kind(), errors::ErrorKind::Thrown);
  EXPECT_EQ(bare.err->Text(), ":k");
}

// A callee that is not a compiled function may fail by a host fault (here a
// keyword looking up a key the sorted map cannot compare): the call fails
// like any other and is routed to the handler.
TEST(Interp, HostFaultOfACalleeReachesTheCatch) {
  Value kvs[] = {I(1), I(2)};
  SortedMap* m0 = NewSortedMap({}, kvs);
  Asm m;
  int64_t t = m.op(OP_TRY_PUSH, {0, 0});
  m.op(OP_LOAD_CONST, {m.k(InternKeyword("a"))});
  m.op(OP_LOAD_CONST, {m.k(m0)});
  m.at("f.qk", 3, 4);
  m.op(OP_INVOKE, {1});
  m.op(OP_RETURN);
  m.patch(t, 0, static_cast<int32_t>(m.here() - t));
  m.op(OP_RETURN);
  Result caught = run(m.chunk(4));
  ASSERT_TRUE(caught.ok()) << errText(caught);
  ASSERT_TRUE(caught.val.is<ExInfo>()) << caught.val.String();
  EXPECT_EQ(caught.val.as<ExInfo>()->message, "cannot compare quenk.lang.Keyword and quenk.lang.Int");

  // Without a handler: the "calling" layer at the call's position.
  Asm bare;
  bare.op(OP_LOAD_CONST, {bare.k(InternKeyword("a"))});
  bare.op(OP_LOAD_CONST, {bare.k(m0)});
  bare.at("f.qk", 3, 4);
  bare.op(OP_INVOKE, {1});
  bare.op(OP_RETURN);
  Result r = run(bare.chunk(4));
  ExecutionError* x = asExecutionError(r.err);
  ASSERT_TRUE(x) << errText(r);
  EXPECT_EQ(x->message, "calling fn");
  EXPECT_EQ(sourceString(x->source), "f.qk:4:5");
  ASSERT_TRUE(x->cause);
  EXPECT_EQ(x->cause->Text(), "cannot compare quenk.lang.Keyword and quenk.lang.Int");
}

// The error path of a finally (TRY_PUSH with a finally offset) THROWs the
// value it received: the run ends with the routed error itself; a THROW of
// any other value is a new thrown error.
TEST(Interp, FinallyPathThrowsTheRoutedErrorAgain) {
  Error* E = errors::New("E");
  NativeFn* h = WrapFn([E](Args) -> Result { return E; });
  h->SetName("h");
  auto chunk = [&](bool other) {
    Asm m;
    int64_t t = m.op(OP_TRY_PUSH, {0, 0});
    m.op(OP_LOAD_CONST, {m.k(h)});
    m.op(OP_INVOKE, {0});
    m.op(OP_TRY_POP);
    m.op(OP_RETURN);
    m.patch(t, 0, static_cast<int32_t>(m.here() - t));
    m.patch(t, 1, static_cast<int32_t>(m.here() - t));
    if (other) {
      m.op(OP_POP);
      m.op(OP_LOAD_CONST, {m.k(InternKeyword("other"))});
    }
    m.op(OP_THROW);
    return m.chunk(4);
  };
  Result again = run(chunk(false));
  ExecutionError* x = asExecutionError(again.err);
  ASSERT_TRUE(x) << errText(again);
  EXPECT_EQ(x->message, "calling h");
  EXPECT_EQ(x->cause, E);

  Result other = run(chunk(true));
  ASSERT_TRUE(other.err);
  EXPECT_EQ(other.err->kind(), errors::ErrorKind::Thrown);
  EXPECT_EQ(other.err->Text(), ":other");
}

TEST(Interp, CallingLayersCarryEachCallSite) {
  // top calls f, f calls g, g calls the native h, which fails with E.
  Error* E = errors::New("E");
  NativeFn* h = WrapFn([E](Args) -> Result { return E; });
  h->SetName("h");
  auto caller = [](const char* file, Value callee) {
    Asm m;
    m.op(OP_LOAD_CONST, {m.k(callee)});
    m.at(file, 2, 4);
    m.op(OP_INVOKE, {0});
    m.op(OP_RETURN);
    return m.chunk(4);
  };
  Func* g = funcOf(caller("g.qk", h), 0, false, "g");
  Func* f = funcOf(caller("f.qk", g), 0, false, "f");
  Result r = run(caller("top.qk", f));
  ASSERT_TRUE(r.err);
  const char* want[][2] = {{"calling f", "top.qk:3:5"}, {"calling g", "f.qk:3:5"}, {"calling h", "g.qk:3:5"}};
  Error* e = r.err;
  for (auto& w : want) {
    ExecutionError* x = asExecutionError(e);
    ASSERT_TRUE(x) << e->Text();
    EXPECT_EQ(x->message, w[0]);
    EXPECT_EQ(sourceString(x->source), w[1]);
    e = x->cause;
  }
  EXPECT_EQ(e, E);
}

TEST(Interp, ArgumentsLocalsAndClosures) {
  // (fn [x] (fn [y] (- x y))) applied to 10, then the closure to 3.
  Asm inner;
  inner.op(OP_LOAD_CLOSEDOVER, {0});
  inner.op(OP_LOAD_ARG, {0});
  inner.op(OP_SUB);
  inner.op(OP_RETURN);
  Func* innerFn = funcOf(inner.chunk(4), 1);
  Asm outer;
  outer.op(OP_LOAD_CONST, {outer.k(innerFn)});
  outer.op(OP_MAKE_CLOSURE);
  outer.op(OP_LOAD_ARG, {0});
  outer.op(OP_PUSH_CLOSEDOVER);
  outer.op(OP_RETURN);
  Func* outerFn = funcOf(outer.chunk(4), 1);
  Value ten[] = {I(10)};
  Result c = outerFn->Invoke(ten);
  ASSERT_TRUE(c.ok()) << errText(c);
  ASSERT_TRUE(c.val.is<Closure>());
  EXPECT_EQ(c.val.String(), Value(innerFn).String());  // prints as its function
  Value three[] = {I(3)};
  Result r = c.val->Invoke(three);
  ASSERT_TRUE(r.ok()) << errText(r);
  EXPECT_EQ(r.val.asInt(), 7);

  struct Bad {
    Opcode op;
    int32_t idx;
    const char* want;
  } bad[] = {{OP_LOAD_ARG, 1, "ExecutionError: argument lookup out of bounds"},
             {OP_LOAD_ARG, -1, "ExecutionError: argument lookup out of bounds"},
             {OP_LOAD_CLOSEDOVER, 0, "ExecutionError: closed over lookup out of bounds"},
             {OP_LOAD_CONST, 5, "ExecutionError: const lookup out of bounds"}};
  for (const auto& b : bad) {
    Asm m;
    m.op(b.op, {b.idx});
    m.op(OP_RETURN);
    Value one[] = {I(1)};
    EXPECT_EQ(errText(run(m.chunk(4), one)), b.want);
  }
}

TEST(Interp, ClosureOperationsRefuseForeignValues) {
  Func* fn = funcOf(unary(OP_RETURN, NIL), 0);
  Value someClosure = fn->MakeClosure();  // made elsewhere, not by this run
  struct Case {
    Value top;
    Opcode op;
    const char* want;
  } cases[] = {{I(1), OP_MAKE_CLOSURE, "ExecutionError: MAKE_CLOSURE invalid func on stack"},
               {I(1), OP_PUSH_CLOSEDOVER, "ExecutionError: PUSH_CLOSEDOVER expected a Fn"},
               {fn, OP_PUSH_CLOSEDOVER, "ExecutionError: PUSH_CLOSEDOVER invalid closure on stack"},
               {someClosure, OP_PUSH_CLOSEDOVER, "ExecutionError: PUSH_CLOSEDOVER invalid closure on stack"}};
  for (const auto& c : cases) {
    Asm m;
    m.op(OP_LOAD_CONST, {m.k(c.top)});
    if (c.op == OP_PUSH_CLOSEDOVER) m.op(OP_LOAD_CONST, {m.k(I(5))});
    m.op(c.op);
    m.op(OP_RETURN);
    EXPECT_EQ(errText(run(m.chunk(4))), c.want);
  }
  EXPECT_EQ(someClosure.as<Closure>()->ClosedOvers().size(), 0u);

  Asm under;
  under.op(OP_MAKE_CLOSURE);
  under.op(OP_RETURN);
  EXPECT_EQ(errText(run(under.chunk(4))), "ExecutionError: MAKE_CLOSURE stack underflow");
  Asm over;
  over.op(OP_LOAD_CONST, {over.k(I(1))});
  over.op(OP_PUSH_CLOSEDOVER);
  over.op(OP_RETURN);
  EXPECT_EQ(errText(run(over.chunk(4))), "ExecutionError: PUSH_CLOSEDOVER stack overflow");
}

TEST(Interp, TailCalls) {
  // A plain function of arity 2 tail-called with one argument: the arity
  // error inside a "calling" wrapper, routed to the frame's caller.
  Asm two;
  two.op(OP_LOAD_ARG, {1});
  two.op(OP_RETURN);
  Func* f2 = funcOf(two.chunk(4), 2, false, "two");
  Asm call1;
  call1.op(OP_LOAD_CONST, {call1.k(f2)});
  call1.op(OP_LOAD_CONST, {call1.k(I(1))});
  call1.op(OP_TAIL_CALL, {1});
  Result r = run(call1.chunk(4));
  ASSERT_TRUE(r.err);
  EXPECT_EQ(std::string(asExecutionError(r.err)->message), "calling two");
  EXPECT_NE(r.err->Text().find("expected 2 args, got 1"), std::string::npos) << r.err->Text();

  // A variadic function of arity 1 tail-called with no arguments gets ().
  Asm rest;
  rest.op(OP_LOAD_ARG, {0});
  rest.op(OP_RETURN);
  Func* fr = funcOf(rest.chunk(4), 1, true);
  Asm call0;
  call0.op(OP_LOAD_CONST, {call0.k(fr)});
  call0.op(OP_TAIL_CALL, {0});
  Result e = run(call0.chunk(4));
  ASSERT_TRUE(e.ok()) << errText(e);
  EXPECT_EQ(e.val.asObject(), EmptyList);

  // A self tail call of a plain function runs in constant host stack: a
  // countdown from a million.
  Asm loop;
  loop.op(OP_LOAD_ARG, {0});
  int64_t br = loop.op(OP_BRANCH_FALSE, {0});  // nil ends it
  Func* self = loop.func(1);
  int32_t selfK = loop.k(self);
  loop.op(OP_LOAD_CONST, {selfK});
  loop.op(OP_LOAD_ARG, {0});
  loop.op(OP_DEC);
  loop.op(OP_DUP_NTH, {0});
  loop.op(OP_LOAD_CONST, {loop.k(I(0))});
  loop.op(OP_EQ);
  int64_t nz = loop.op(OP_BRANCH_FALSE, {0});
  loop.op(OP_POP);
  loop.op(OP_LOAD_CONST, {loop.k(NIL)});
  loop.patch(nz, 0, static_cast<int32_t>(loop.here() - nz));
  loop.op(OP_TAIL_CALL, {1});
  loop.patch(br, 0, static_cast<int32_t>(loop.here() - br));
  loop.op(OP_LOAD_CONST, {loop.k(InternKeyword("done"))});
  loop.op(OP_RETURN);
  loop.chunk(6);
  Value million[] = {I(1000000)};
  Result d = self->Invoke(million);
  ASSERT_TRUE(d.ok()) << errText(d);
  EXPECT_EQ(d.val.String(), ":done");
}

TEST(Interp, TailCallInsideTryNestsInsteadOfReusingTheFrame) {
  Error* E = errors::New("nope");
  NativeFn* failing = WrapFn([E](Args) -> Result { return E; });
  Asm callee;
  callee.op(OP_LOAD_CONST, {callee.k(failing)});
  callee.op(OP_TAIL_CALL, {0});
  Func* plain = funcOf(callee.chunk(4), 0, false, "plain");
  Asm m;
  int64_t t = m.op(OP_TRY_PUSH, {0, 0});
  m.op(OP_LOAD_CONST, {m.k(plain)});
  m.op(OP_TAIL_CALL, {0});
  m.patch(t, 0, static_cast<int32_t>(m.here() - t));
  m.op(OP_RETURN);
  Result r = run(m.chunk(4));
  ASSERT_TRUE(r.ok()) << errText(r);
  ASSERT_TRUE(r.val.is<ExInfo>());
  EXPECT_EQ(r.val.as<ExInfo>()->message, "nope");
}

TEST(Interp, BorrowedArgumentsStayUnchanged) {
  // RECUR_FN from a borrowed argument array, and a variadic call over it.
  Asm m;
  m.op(OP_LOAD_ARG, {0});
  m.op(OP_LOAD_CONST, {m.k(I(0))});
  m.op(OP_GT);
  int64_t br = m.op(OP_BRANCH_FALSE, {0});
  m.op(OP_LOAD_ARG, {0});
  m.op(OP_DEC);
  m.op(OP_LOAD_ARG, {1});
  m.op(OP_RECUR_FN, {2});
  m.patch(br, 0, static_cast<int32_t>(m.here() - br));
  m.op(OP_LOAD_ARG, {1});
  m.op(OP_RETURN);
  Func* f = funcOf(m.chunk(4), 2);
  Value args[] = {I(3), I(9)};
  Result r = f->Invoke(args);
  ASSERT_TRUE(r.ok()) << errText(r);
  EXPECT_EQ(args[0].asInt(), 3);
  Asm v;
  v.op(OP_LOAD_ARG, {1});
  v.op(OP_RETURN);
  Func* variadic = funcOf(v.chunk(4), 2, true);
  Value three[] = {I(1), I(2), I(3)};
  Result rest = variadic->Invoke(three);
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(rest.val.String(), "(2 3)");
  EXPECT_EQ(three[1].asInt(), 2);
  EXPECT_EQ(three[2].asInt(), 3);
}

TEST(Interp, UnknownInstructionsAndFaults) {
  for (int32_t w : {35, 0x123, 255}) {
    Asm m;
    m.chunk(4)->Append32(w);
    EXPECT_EQ(errText(run(m.chunk(4))), "ExecutionError: unknown instruction");
  }
  // Faults of malformed chunks are errors of the protected run, never a crash.
  struct Case {
    const char* what;
    std::initializer_list<int32_t> words;
  } cases[] = {
      {"runs off the end", {MakeInstr(OP_NOOP)}},
      {"pops from an empty stack", {MakeInstr(OP_POP), MakeInstr(OP_RETURN)}},
      {"jumps outside", {MakeInstr(OP_JUMP), 100}},
      {"jumps backwards outside", {MakeInstr(OP_JUMP), -5}},
      {"reads a slot below the stack", {MakeInstr(OP_DUP_NTH), 3, MakeInstr(OP_RETURN)}},
      {"recurs with counts that do not fit", {MakeInstr(OP_RECUR), 0, 2, 1}},
      {"misses an operand", {MakeInstr(OP_LOAD_ARG)}},
  };
  for (const auto& c : cases) {
    Asm m;
    m.chunk(4)->Append(c.words);
    Result r = run(m.chunk(4));
    EXPECT_TRUE(r.err) << c.what;
  }
  // Pushing past the stack.
  Asm deep;
  int32_t one = deep.k(I(1));
  for (int i = 0; i < 5; i++) deep.op(OP_LOAD_CONST, {one});
  deep.op(OP_RETURN);
  Result r = run(deep.chunk(2));
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err->Text().find("stack overflow"), std::string::npos);
  // A LOAD_VAR constant that is not a var.
  Asm lv;
  lv.op(OP_LOAD_VAR, {lv.k(I(1))});
  lv.op(OP_RETURN);
  EXPECT_TRUE(run(lv.chunk(4)).err);
}

TEST(Interp, FramePool) {
  Asm m;
  m.op(OP_LOAD_CONST, {m.k(NIL)});
  m.op(OP_RETURN);
  CodeChunk* c = m.chunk(0);
  Frame* f = NewFrame(c, {});
  EXPECT_EQ(f->stackLen, 4);
  ReleaseFrame(f);
  GcVector<Frame*> frames;  // scanned: the frames are alive only through it
  for (int i = 0; i < 300; i++) frames.push_back(NewFrame(c, {}));
  for (Frame* x : frames) ReleaseFrame(x);
  EXPECT_EQ(framePoolSize(), framePoolCap);
}

TEST(Interp, DebugTrace) {
  Asm m;
  m.op(OP_LOAD_ARG, {1});
  m.op(OP_RETURN);
  CodeChunk* c = m.chunk(4);
  Value args[] = {I(1), I(2)};
  ::testing::internal::CaptureStdout();
  Frame* f = NewDebugFrame(c, args);
  Result r = f->Run();
  ReleaseFrame(f);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(out.substr(0, 9), "run[1 2]\n");
  EXPECT_NE(out.find(";   stack [0/4]:\n\n# 0 0/LOAD_ARG        \n"), std::string::npos) << out;
  EXPECT_NE(out.find(";   stack [1/4]:\n;      0: 2\n\n# 2 0/RETURN"), std::string::npos) << out;
}

namespace {

// (fn count [n] (if (= n 0) 0 (inc (count (dec n))))): a non-tail recursion;
// without the base case, a runaway one.
Func* counter(bool withBase) {
  Asm m;
  Func* self = m.func(1);
  if (withBase) {
    m.op(OP_LOAD_ARG, {0});
    m.op(OP_LOAD_CONST, {m.k(I(0))});
    m.op(OP_EQ);
    int64_t br = m.op(OP_BRANCH_FALSE, {0});
    m.op(OP_LOAD_CONST, {m.k(I(0))});
    m.op(OP_RETURN);
    m.patch(br, 0, static_cast<int32_t>(m.here() - br));
  }
  m.op(OP_LOAD_CONST, {m.k(self)});
  m.op(OP_LOAD_ARG, {0});
  m.op(OP_DEC);
  m.at("count.qk", 0, 0);
  m.op(OP_INVOKE, {1});
  m.op(OP_INC);
  m.op(OP_RETURN);
  m.chunk(4);
  self->SetName("count");
  return self;
}

}  // namespace

TEST(Interp, DeepRecursionWorksAndRunawayRecursionFails) {
  Value n[] = {I(100000)};
  Result r = counter(true)->Invoke(n);
  ASSERT_TRUE(r.ok()) << errText(r);
  EXPECT_EQ(r.val.asInt(), 100000);

  // The runaway recursion's error is routed like any other: the catch gets it.
  Asm m;
  int64_t t = m.op(OP_TRY_PUSH, {0, 0});
  m.op(OP_LOAD_CONST, {m.k(counter(false))});
  m.op(OP_LOAD_CONST, {m.k(I(1))});
  m.op(OP_INVOKE, {1});
  m.op(OP_TRY_POP);
  m.op(OP_RETURN);
  m.patch(t, 0, static_cast<int32_t>(m.here() - t));
  m.op(OP_RETURN);
  Result caught = run(m.chunk(4));
  ASSERT_TRUE(caught.ok()) << errText(caught);
  ASSERT_TRUE(caught.val.is<ExInfo>());
  EXPECT_NE(std::string(caught.val.as<ExInfo>()->message).find("stack overflow"), std::string::npos);

  // Uncaught, it carries a bounded number of "calling" layers.
  Result raw = counter(false)->Invoke(n);
  ASSERT_TRUE(raw.err);
  int layers = 0;
  for (Error* e = raw.err; e; e = e->GetCause()) layers++;
  EXPECT_GT(layers, 10);
  EXPECT_LT(layers, 1000);
}

namespace {

// Runs a chunk in the checked loop (profiling on forces it) and in the
// unchecked one, where pairs of instructions run as superinstructions.
struct TwinResults {
  std::string checked, unchecked;
};
TwinResults runBothLoops(CodeChunk* c, Args args) {
  auto once = [&] {
    Result r = run(c, args);
    return r.ok() ? r.val.String() : errText(r);
  };
  TwinResults t;
  ProfilingEnabled.store(1);
  t.checked = once();
  ProfilingEnabled.store(0);
  ResetProfile();
  t.unchecked = once();
  return t;
}

// Ends a chunk with a branch on the value on top: :yes when it is true, :no
// when it is false.
void branchToYesOrNo(Asm& m) {
  int64_t br = m.op(OP_BRANCH_FALSE, {0});
  m.op(OP_LOAD_CONST, {m.k(InternKeyword("yes"))});
  m.op(OP_RETURN);
  m.patch(br, 0, static_cast<int32_t>(m.here() - br));
  m.op(OP_LOAD_CONST, {m.k(InternKeyword("no"))});
  m.op(OP_RETURN);
}

}  // namespace

TEST(Interp, SuperinstructionsAgreeWithTheCheckedLoop) {
  Value nums[] = {I(10), I(3), Value::MakeFloat(2.5), I(INT64_MAX)};
  Opcode pushes[] = {OP_DUP_NTH, OP_LOAD_ARG, OP_LOAD_CONST, OP_LOAD_VAR};
  Opcode cmps[] = {OP_LT, OP_LTE, OP_GT, OP_GTE, OP_EQ};
  auto check = [&](CodeChunk* c, Args args, const char* what) {
    ASSERT_TRUE(c->runsUnchecked()) << what;
    TwinResults t = runBothLoops(c, args);
    EXPECT_EQ(t.checked, t.unchecked) << what;
  };
  // The operand of a push: a stack slot, an argument (in range or not), a constant.
  auto push = [](Asm& m, Opcode p, int which, Value konst) {
    if (p == OP_DUP_NTH) m.op(p, {which});  // 0: the value just below, 1: the one below that
    else if (p == OP_LOAD_ARG) m.op(p, {which});
    else if (p == OP_LOAD_CONST) m.op(p, {m.k(konst)});
    else m.op(p, {m.k(NewVar(nullptr, "user", "v")->SetRoot(konst))});
  };
  for (Value a : nums)
    for (Value b : nums) {
      Value args[] = {a, b};
      for (Opcode p1 : pushes)
        for (Opcode p2 : pushes)
          for (int arg2 : {1, 2}) {  // 2: an argument out of range
            // Two pushes and a SUB: every pair of push kinds.
            Asm m;
            m.op(OP_LOAD_ARG, {0});
            m.op(OP_LOAD_ARG, {1});
            push(m, p1, 0, a);
            push(m, p2, p2 == OP_LOAD_ARG ? arg2 : 1, b);
            m.op(OP_SUB);
            m.op(OP_RETURN);
            check(m.chunk(6), args, "push2");
          }
      for (Opcode c : cmps) {
        // A comparison and its branch.
        Asm m;
        m.op(OP_LOAD_ARG, {0});
        m.op(OP_LOAD_ARG, {1});
        m.op(c);
        branchToYesOrNo(m);
        check(m.chunk(4), args, "compare and branch");
      }
      for (Opcode p : pushes)
        for (Opcode step : {OP_INC, OP_DEC, OP_RETURN, OP_ADD, OP_SUB, OP_JUMP}) {
          Asm m;
          m.op(OP_LOAD_ARG, {0});
          push(m, p, p == OP_LOAD_ARG ? 1 : 0, b);
          if (step == OP_JUMP) {
            // A jump to a RETURN: it returns at once.
            int64_t j = m.op(OP_JUMP, {0});
            m.op(OP_LOAD_CONST, {m.k(InternKeyword("skipped"))});
            m.patch(j, 0, static_cast<int32_t>(m.here() - j));
          } else {
            m.op(step);
          }
          if (step != OP_RETURN) m.op(OP_RETURN);
          check(m.chunk(4), args, "push and step, arithmetic or return");
        }
      for (Opcode op : {OP_ADD, OP_SUB, OP_MUL}) {
        // An operation whose result is returned.
        Asm m;
        m.op(OP_LOAD_ARG, {0});
        m.op(OP_LOAD_ARG, {1});
        m.op(op);
        m.op(OP_RETURN);
        check(m.chunk(4), args, "operation and return");
      }
    }
  ResetProfile();
}

namespace {

// A builtin negating one Int or subtracting two, and its shortcut, which
// declines anything but Ints and faults where the builtin fails.
Error* subProblem(Args a) {
  for (const Value& v : a) {
    if (!v.isInt()) return errors::New("not an Int");
    if (v.asInt() == INT64_MIN) return errors::New("too small");
  }
  return nullptr;
}
// a - b - c, wrapping around.
Value wrappingSub(Value a, Value b, Value c) {
  auto u = [](Value v) { return static_cast<uint64_t>(v.asInt()); };
  return I(static_cast<int64_t>(u(a) - u(b) - u(c)));
}
Result subBuiltin(Args a) {
  if (Error* e = subProblem(a)) return Result(e);
  if (a.size() == 1) return I(-a[0].asInt());
  return wrappingSub(a[0], a[1], a.size() == 3 ? a[2] : I(0));
}
Value subFast1(Value a) {
  if (!a.isInt()) return Value();
  if (Error* e = subProblem(Args(&a, 1))) raise(e);
  return I(-a.asInt());
}
Value subFast2(Value a, Value b) {
  Value both[] = {a, b};
  if (!a.isInt() || !b.isInt()) return Value();
  if (Error* e = subProblem(both)) raise(e);
  return wrappingSub(a, b, I(0));
}
Value subFast3(Value a, Value b, Value c) {
  Value all[] = {a, b, c};
  if (!a.isInt() || !b.isInt() || !c.isInt()) return Value();
  if (Error* e = subProblem(all)) raise(e);
  return wrappingSub(a, b, c);
}

}  // namespace

// Runs of several instructions in one dispatch: two pushes and an operation
// or a compare-and-branch, an operation and RECUR, a builtin's call with its
// argument pushes. Each must give what the instructions give one by one,
// also when it falls back (other operands, an argument out of range, a var
// holding something else, a declined or faulting shortcut).
TEST(Interp, InstructionGroupsAgreeWithTheCheckedLoop) {
  Value nums[] = {I(10), I(3), Value::MakeFloat(2.5), I(INT64_MAX), I(INT64_MIN)};
  auto check = [&](CodeChunk* c, Args args, const char* what) {
    ASSERT_TRUE(c->runsUnchecked()) << what;
    TwinResults t = runBothLoops(c, args);
    EXPECT_EQ(t.checked, t.unchecked) << what << " " << args[0].String() << " " << args[1].String();
  };
  // A push of a slot (0: the top at the group's start, 1: the one below,
  // which a slot push at the second position reads as 0 and 1), an
  // argument (2 is out of range) or a constant.
  auto push = [](Asm& m, Opcode p, int which, Value konst) {
    if (p == OP_LOAD_CONST) m.op(p, {m.k(konst)});
    else m.op(p, {which});
  };
  NativeFn* fast = Wrap(subBuiltin);
  fast->SetFast(subFast1);
  fast->SetFast(subFast2);
  fast->SetFast(subFast3);
  // A compiled function giving its last argument (of three at most).
  Value lastOf[3];
  for (int n : {1, 2, 3}) {
    Asm f;
    f.op(OP_LOAD_ARG, {n - 1});
    f.op(OP_RETURN);
    lastOf[n - 1] = MakeFunc(n, false, f.chunk(2));
  }
  Value callees[] = {fast, Wrap(subBuiltin), InternKeyword("k"), lastOf[0], lastOf[1], lastOf[2]};
  for (Value a : nums)
    for (Value b : nums) {
      Value args[] = {a, b};
      for (Opcode p1 : {OP_DUP_NTH, OP_LOAD_ARG})
        for (Opcode p2 : {OP_DUP_NTH, OP_LOAD_ARG, OP_LOAD_CONST})
          for (int which : {0, 1, 2}) {
            if (p2 == OP_DUP_NTH && which == 2) continue;
            for (Opcode op : {OP_ADD, OP_SUB, OP_MUL, OP_LT, OP_LTE, OP_GT, OP_GTE, OP_EQ}) {
              Asm m;
              m.op(OP_LOAD_ARG, {0});
              m.op(OP_LOAD_ARG, {1});
              push(m, p1, 1, a);
              push(m, p2, which, b);
              m.op(op);
              if (op == OP_ADD || op == OP_SUB || op == OP_MUL) {
                m.op(OP_RETURN);
              } else {
                branchToYesOrNo(m);
              }
              check(m.chunk(6), args, "two pushes and an operation");
            }
          }
      for (Opcode op : {OP_ADD, OP_SUB, OP_MUL})
        for (bool step : {true, false}) {
          // [count acc]: while count > 0, recur with (dec count) and acc op
          // (inc count), or acc op count.
          Asm m;
          m.op(OP_LOAD_CONST, {m.k(I(3))});
          m.op(OP_LOAD_ARG, {0});
          int64_t top = m.op(OP_DUP_NTH, {1});
          m.op(OP_LOAD_CONST, {m.k(I(0))});
          m.op(OP_GT);
          int64_t br = m.op(OP_BRANCH_FALSE, {0});
          m.op(OP_DUP_NTH, {1});
          m.op(OP_DEC);
          m.op(OP_DUP_NTH, {1});
          m.op(OP_DUP_NTH, {3});
          if (step) m.op(OP_INC);
          m.op(op);
          int64_t rc = m.op(OP_RECUR, {0, 2, 0});
          m.patch(rc, 0, static_cast<int32_t>(rc - top));
          m.patch(br, 0, static_cast<int32_t>(m.here() - br));
          m.op(OP_DUP_NTH, {0});
          m.op(OP_RETURN);
          check(m.chunk(8), args, "an operation and recur");
        }
      for (Value callee : callees)
        for (Opcode p1 : {OP_DUP_NTH, OP_LOAD_ARG, OP_LOAD_CONST})
          for (Opcode p2 : {OP_DUP_NTH, OP_LOAD_ARG, OP_LOAD_CONST})
            for (int which : {0, 1, 2}) {
              // A slot push reads the arguments below the callee (which: 1
              // and 2 at the second position, 2 and 3 at the third, 3 and 4
              // at the fourth).
              // The callee from a var (a call group) or a constant (the last
              // push and the call, as after an argument that is computed).
              for (int n : {1, 2, 3})
                for (Opcode call : {OP_INVOKE, OP_TAIL_CALL})
                  for (bool fromVar : {true, false}) {
                  Asm m;
                  m.op(OP_LOAD_ARG, {0});
                  m.op(OP_LOAD_ARG, {1});
                  if (fromVar) m.op(OP_LOAD_VAR, {m.k(NewVar(nullptr, "user", "f")->SetRoot(callee))});
                  else m.op(OP_LOAD_CONST, {m.k(callee)});
                  push(m, p1, p1 == OP_DUP_NTH ? 1 + which % 2 : which, a);
                  if (n >= 2) push(m, p2, p2 == OP_DUP_NTH ? 2 + which % 2 : which, b);
                  if (n == 3) push(m, p1, p1 == OP_DUP_NTH ? 4 - which % 2 : which, a);
                  m.op(call, {n});
                  if (call == OP_INVOKE) m.op(OP_RETURN);
                  check(m.chunk(6), args, "a builtin's call");
                }
            }
    }
  ResetProfile();
}
