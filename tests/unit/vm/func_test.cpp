/*
 * Tests callables: functions assembled from bytecode, multi-arity functions that choose among
 * them, and native functions wrapped around lambdas. Functions built by echo return their tag and
 * the arguments they received, and call turns the outcome into text, so one string shows which
 * variant ran and how rest arguments were gathered. Failures arrive in Result.err, even when
 * native code throws. The recursion test shares selfVar with the threads it starts and waits for
 * each to finish before it changes the variable again.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <stdexcept>

#include "support/chunk_asm.h"
#include "vm/data/lang_errors.h"
#include "base/fmt.h"
#include "vm/host/host_func.h"
#include "vm/data/coll/list.h"
#include "vm/engine/multi_fn.h"
#include "vm/engine/native_fn.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/engine/protocol.h"
#include "vm/data/string.h"
#include "base/thread.h"
#include "vm/data/types.h"
#include "vm/engine/var.h"

using namespace qk;
using namespace qk::vm;
using qk::vm::testing::Asm;
using qk::vm::testing::run;

namespace {

// A function that returns its argument array's printed form.
Func* echo(int arity, bool variadic, const char* tag) {
  Asm m;
  // Builds (tag arg0 arg1 ...) through a native list builder.
  NativeFn* list = WrapNoErr([](Args a) -> Value { return NewListObj(a); });
  // The callee is pushed first, then the tag and the arguments, in the order in which they appear
  // in the list.
  m.op(OP_LOAD_CONST, {m.k(list)});
  m.op(OP_LOAD_CONST, {m.k(InternKeyword(tag))});
  // For a variadic function the last of these slots is the list of rest arguments: echo(2, true,
  // ...) called with 1 2 3 loads 1 and then (2 3).
  for (int i = 0; i < arity; i++) m.op(OP_LOAD_ARG, {i});
  // The tag is an argument of the list builder, hence one more than arity. Together with the
  // callee that makes arity + 2 values on the stack.
  m.op(OP_INVOKE, {arity + 1});
  m.op(OP_RETURN);
  return MakeFunc(arity, variadic, m.chunk(arity + 2));
}

// Errors and values are flattened into one text, so an expected failure is compared in the same
// way as a result.
std::string call(Value f, std::initializer_list<Value> args) {
  GcVector<Value> a(args);
  Result r = f->Invoke(Args(a.data(), a.size()));
  return r.err ? r.err->Text() : r.val.String();
}

Value I(int64_t i) { return MakeInt(i); }

}  // namespace

TEST(Func, ArityChecksAndRestArguments) {
  Func* two = echo(2, false, "two");
  // The printed form contains the object's address, so the expected message has to be put together
  // at run time.
  std::string p = Value(two).String();
  EXPECT_EQ(call(two, {I(1)}), "ExecutionError: function " + p + " expected 2 args, got 1");
  EXPECT_EQ(call(two, {I(1), I(2), I(3)}), "ExecutionError: function " + p + " expected 2 args, got 3");
  // The arity counts the rest parameter, so arity 2 requires only one argument. With none left
  // over the rest is an empty list, not nil.
  Func* rest = echo(2, true, "rest");
  std::string q = Value(rest).String();
  EXPECT_EQ(call(rest, {}), "ExecutionError: function " + q + " expected at least 1 args, got 0");
  EXPECT_EQ(call(rest, {I(1)}), "(:rest 1 ())");
  EXPECT_EQ(call(rest, {I(1), I(2), I(3)}), "(:rest 1 (2 3))");
}

TEST(Func, MultiArityDispatch) {
  Value zero = echo(0, false, "zero"), one = echo(1, false, "one"), rest2 = echo(2, true, "rest");
  Value v01[] = {zero, one};
  Result m = makeMultiArity(v01);
  ASSERT_TRUE(m.ok());
  std::string p = m.val.String();
  EXPECT_EQ(call(m.val, {I(1), I(2)}), "ExecutionError: function " + p + " doesn't have a 2-arity variant");
  // A fixed variant wins when its count matches exactly: one argument goes to :one although the
  // variadic function would accept it too. Two or more go to the variadic one.
  Value all[] = {zero, one, rest2};
  Result m2 = makeMultiArity(all);
  EXPECT_EQ(m2.val->Arity(), 2);
  EXPECT_EQ(call(m2.val, {I(9)}), "(:one 9)");
  EXPECT_EQ(call(m2.val, {I(1), I(2)}), "(:rest 1 (2))");
  EXPECT_EQ(call(m2.val, {I(1), I(2), I(3)}), "(:rest 1 (2 3))");
  // With no fixed variant for one argument, the variadic one takes it with an empty rest.
  Value zeroRest[] = {zero, rest2};
  Result m3 = makeMultiArity(zeroRest);
  EXPECT_EQ(call(m3.val, {I(1)}), "(:rest 1 ())");
  EXPECT_EQ(call(m3.val, {}), "(:zero)");

  // The last plain function names it, even with an empty name.
  Func* named = echo(0, false, "n");
  named->SetName("named");
  Value nv[] = {named, one};
  EXPECT_EQ(fnName(makeMultiArity(nv).val), "anonymous fn");
  Value vn[] = {one, named};
  Result mn = makeMultiArity(vn);
  EXPECT_EQ(fnName(mn.val), "named");
  EXPECT_EQ(mn.val.String(), Sprintf("<mfn named %p>", static_cast<const void*>(mn.val.asObject())));
}

TEST(Func, MakeMultiArityRefusesNonFunctions) {
  Value bad[] = {echo(0, false, "a"), I(3)};
  Result r = makeMultiArity(bad);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->Text(), "ExecutionError: making multi-arity function failed");
  // The same failure through the instruction: its operand is the number of functions taken from
  // the stack, and it wraps the error in a layer of its own.
  Asm m;
  m.op(OP_LOAD_CONST, {m.k(bad[0])});
  m.op(OP_LOAD_CONST, {m.k(I(3))});
  m.op(OP_MAKE_MULTI_ARITY, {2});
  m.op(OP_RETURN);
  Result rr = run(m.chunk(4));
  ASSERT_TRUE(rr.err);
  EXPECT_EQ(rr.err->Text(),
            "ExecutionError: MAKE_MULTI_ARITY failed\n\tcaused by ExecutionError: making multi-arity function failed");
}

TEST(Func, PrintedFormsNamesAndType) {
  Func* f = echo(0, false, "x");
  const void* id = f;
  EXPECT_EQ(Value(f).String(), Sprintf("<fn %p>", id));
  EXPECT_EQ(fnName(f), "anonymous fn");
  f->SetName("inc");
  EXPECT_EQ(Value(f).String(), Sprintf("<fn inc %p>", id));
  // A closure prints with the address and name of the function it was made from, so the two look
  // the same.
  Value c = f->MakeClosure();
  EXPECT_EQ(c.String(), Value(f).String());
  EXPECT_EQ(fnName(c), "inc");
  EXPECT_EQ(c.Type(), FuncType);
  EXPECT_EQ(Value(f).Type(), FuncType);
  NativeFn* n = Wrap([](Args) -> Result { return NIL; });
  EXPECT_EQ(Value(n).String(), Sprintf("<native-fn %p>", static_cast<const void*>(n)));
  EXPECT_EQ(fnName(n), "native fn");
  n->SetName("first");
  EXPECT_EQ(Value(n).String(), Sprintf("<native-fn first %p>", static_cast<const void*>(n)));
  EXPECT_EQ(Value(n).Type(), NativeFnType);
  // A value that is no function has no name to give and gets the fallback "fn", even a keyword.
  EXPECT_EQ(fnName(I(1)), "fn");
  EXPECT_EQ(fnName(InternKeyword("k")), "fn");
  Result boxed = FuncType->Box(HostValue::ofInt(1));
  ASSERT_TRUE(boxed.err);
  EXPECT_EQ(boxed.err->Text(), "TypeError: int64 can't be boxed as quenk.lang.Fn");
}

TEST(NativeFn, WrappedBuiltinsAndHostFaults) {
  // The same pointer must come back from Invoke, which shows that a returned error is not wrapped.
  Error* E = errors::New("E");
  NativeFn* failing = WrapFn([E](Args) -> Result { return E; });
  // -1 is the arity of a native function that was given none.
  EXPECT_EQ(failing->Arity(), -1);
  EXPECT_EQ(failing->Invoke({}).err, E);
  NativeFn* count = WrapNoErr([](Args a) -> Value { return MakeInt(static_cast<int64_t>(a.size())); });
  EXPECT_EQ(call(count, {I(1), I(2), I(3)}), "3");
  NativeFn* carries = Wrap([](Args) -> Result { raise(errors::New("carried")); });
  EXPECT_EQ(call(carries, {}), "carried");
  // The foreign exception is stopped at the call and becomes an error with the text of what(),
  // with an absent value.
  NativeFn* foreign = Wrap([](Args) -> Result { throw std::runtime_error("host broke"); });
  Result r = foreign->Invoke({});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->Text(), "host broke");
  EXPECT_TRUE(r.val.isAbsent());
  // The arity is set on the object itself, which is then returned, so no second function is made.
  EXPECT_EQ(foreign->WithArity(2, true), foreign);
  EXPECT_EQ(foreign->Arity(), 2);
  EXPECT_TRUE(foreign->IsVariadic());
}

TEST(Func, HostFormInstallsCallbacks) {
  // (fn [n] (* n n)) as the host function func(int64) int64.
  Asm m;
  m.op(OP_LOAD_ARG, {0});
  // Copies the top of the stack, so that both factors are the one loaded argument.
  m.op(OP_DUP_NTH, {0});
  m.op(OP_MUL);
  m.op(OP_RETURN);
  Func* square = MakeFunc(1, false, m.chunk(4));
  // The host form of a function is not the callback itself but an installer that writes a callback
  // into a slot it is given.
  HostValue installer = Value(square).Unbox();
  ASSERT_EQ(installer.type, hostCallbackInstallerType());
  HostFn<int64_t(int64_t)> cb;
  HostValue slot = HostValue::ofPtr(&cb.fn, hostPointerTo(hostTypeOf<HostFn<int64_t(int64_t)>>()));
  // Host code calls the installer (a host function) with the slot.
  auto* install = static_cast<const HostFunc*>(installer.ptr);
  // Host functions take an array of pointers to their arguments, so this holds the address of the
  // slot, not the slot.
  void* argv[] = {&slot};
  install->call(install, argv, nullptr);
  ASSERT_TRUE(cb.fn);
  EXPECT_EQ(cb(7), 49);
  // A failing function: the host gets the zero value, the error goes to stderr.
  ::testing::internal::CaptureStderr();
  // The square of INT64_MAX does not fit in an int64, and the callback's signature has no place
  // for an error.
  EXPECT_EQ(cb(INT64_MAX), 0);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("integer overflow"), std::string::npos);
}

// Callables that call back into themselves without a compiled function in
// the loop (a native function, a multimethod dispatching through its own
// var, a protocol function implemented by itself) fail with the error of an
// exhausted stack instead of overflowing it. Each runs on a thread with a
// small stack, so that the recursion ends quickly.
namespace {
Var* selfVar = nullptr;  // static data: scanned
}  // namespace

TEST(NativeFn, RunawayRecursionThroughOtherCallablesFails) {
  // The variable has to exist before the cases are built, since the multimethod keeps it as its
  // dispatch function. Its root is set later, in the loop.
  selfVar = NewVar(nullptr, "user", "self");
  Protocol* p = NewProtocol("user.P", Args{});
  ProtocolFn* again = NewProtocolFn(p, NewSymbol("again"));
  // The protocol function is its own implementation for strings, so calling it with "s" dispatches
  // back to itself.
  Value impl[] = {InternKeyword("again"), again};
  p->Extend(StringType, NewPersistentMap(impl));
  struct Case {
    const char* what;
    Value f;
    const char* prefix;  // the layer the callable puts around the failure
  };
  const Case cases[] = {
      {"native", Wrap([](Args a) -> Result { return selfVar->Invoke(a); }), ""},
      {"multimethod", NewMultiFn("m", selfVar, InternKeyword("default")), "multimethod m dispatch failed: "},
      {"protocol", again, ""},
  };
  for (const Case& c : cases) {
    // This closes the loop: from here on a call through the variable reaches the callable under
    // test again.
    selfVar->SetRoot(c.f);
    // The thread writes text first and sets done last, so once the loop below sees done, text is
    // complete and can be read. The wait also keeps these locals alive while the thread refers to
    // them.
    std::atomic<bool> done{false};
    std::string text;
    spawnThread(
        [&] {
          Value arg[] = {NewString("s")};
          Result r = c.f->Invoke(arg);
          text = r.err ? r.err->Text() : r.val.String();
          done = true;
        },
        4u << 20);
    while (!done.load()) sched_yield();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test,
    // and an empty prefix passes. The output is cut to 200 characters because nested layers can
    // make the text very long.
    EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << c.what << ": " << text.substr(0, 200);
    EXPECT_NE(text.find("ExecutionError: stack overflow: calls nested too deeply"), std::string::npos) << c.what;
  }
}
