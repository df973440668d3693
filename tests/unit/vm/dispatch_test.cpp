// Protocols and multimethods.
#include <gtest/gtest.h>

#include "support/gc_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "support/test_fn.h"
#include "vm/engine/dtype.h"
#include "base/fmt.h"
#include "vm/engine/multi_fn.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/engine/protocol.h"
#include "vm/data/string.h"
#include "base/thread.h"

namespace qk::vm {
namespace {

using testing::fn;

// A function that answers its name, to see which implementation ran.
Value answering(const char* name) {
  return fn([name](Args) -> Result { return InternKeyword(name); });
}

// Implementations are keyed by keyword, although the protocol lists its methods as symbols.
Value implMap(const char* method, Value f) {
  Value kv[] = {InternKeyword(method), f};
  return NewPersistentMap(kv);
}

// The members are initialised in the order they are declared: p needs methods, and describe needs
// p, so they can't be reordered. The two point types share a name on purpose, to show that
// dispatch goes by type object and not by name.
struct ProtocolFixture : qk::testing::GcFixture {
  Value methods[1] = {NewSymbol("describe")};
  Protocol* p = NewProtocol("user.Describe", methods);
  ProtocolFn* describe = NewProtocolFn(p, NewSymbol("describe"));
  DType* point = NewDType("user.Point", {});
  DType* otherPoint = NewDType("user.Point", {});

  Result call(Value target) {
    // The first argument picks the implementation. The 9 is there to show that the remaining
    // arguments are passed on: with the target 3, the multiplying implementation below answers 27.
    Value args[] = {target, MakeInt(9)};
    return describe->Invoke(args);
  }
};

TEST_F(ProtocolFixture, DispatchesOnTheExactTypeObject) {
  p->Extend(point, implMap("describe", answering("point")));
  p->Extend(IntType, implMap("describe", answering("int")));
  EXPECT_EQ(call(NewDTypeInstance(point, {})).val.String(), ":point");
  EXPECT_EQ(call(MakeInt(3)).val.String(), ":int");

  // A type made with the same name is another type.
  Result r = call(NewDTypeInstance(otherPoint, {}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err->Text(), "no implementation of protocol user.Describe method describe for type user.Point");
  EXPECT_EQ(call(NewString("s")).err->Text(),
            "no implementation of protocol user.Describe method describe for type quenk.lang.String");
  EXPECT_TRUE(p->Satisfies(MakeInt(1)));
  EXPECT_FALSE(p->Satisfies(NewString("s")));
}

TEST_F(ProtocolFixture, TheImplementationGetsEveryArgument) {
  p->Extend(IntType, implMap("describe", fn([](Args a) -> Result { return MakeInt(a[0].asInt() * a[1].asInt()); })));
  EXPECT_EQ(call(MakeInt(3)).val.asInt(), 27);
  Error* boom = Errorf("boom");
  p->Extend(IntType, implMap("describe", fn([boom](Args) -> Result { return boom; })));
  // The implementation's error comes back as the same object, without a wrapper. A failing
  // multimethod dispatch function is treated differently and does get wrapped.
  EXPECT_EQ(call(MakeInt(3)).err, boom);
}

TEST_F(ProtocolFixture, Nil) {
  EXPECT_EQ(call(NIL).err->Text(), "no implementation of protocol user.Describe method describe for type nil");
  EXPECT_FALSE(p->Satisfies(NIL));
  // Nil has an entry of its own, set through ExtendNil and not through a type object. Until then
  // it fails like a type that was never extended.
  p->ExtendNil(implMap("describe", answering("nil")));
  EXPECT_EQ(call(NIL).val.String(), ":nil");
  EXPECT_TRUE(p->Satisfies(NIL));
}

TEST_F(ProtocolFixture, ExtensionReplacesTheWholeMap) {
  Value kv[] = {InternKeyword("describe"), answering("first"), InternKeyword("other"), answering("other")};
  p->Extend(IntType, NewPersistentMap(kv));
  p->Extend(IntType, implMap("other", answering("second")));
  // Satisfied, but the method is gone.
  EXPECT_TRUE(p->Satisfies(MakeInt(1)));
  EXPECT_EQ(call(MakeInt(1)).err->Text(),
            "no implementation of protocol user.Describe method describe for type quenk.lang.Int");
  // A method mapped to something that is not a function is not an implementation.
  p->Extend(IntType, implMap("describe", MakeInt(5)));
  EXPECT_FALSE(call(MakeInt(1)).ok());
}

TEST_F(ProtocolFixture, NoArguments) {
  // With no arguments there is no target whose type could be looked up.
  EXPECT_EQ(describe->Invoke({}).err->Text(), "protocol fn describe requires at least one argument");
}

TEST_F(ProtocolFixture, PrintedFormsAndTypes) {
  EXPECT_EQ(Value(p).String(), "<protocol user.Describe>");
  EXPECT_EQ(Value(describe).String(), "<protocol-fn user.Describe/describe>");
  EXPECT_EQ(Value(describe).Type(), FuncType);
  EXPECT_EQ(Value(p).Type(), ProtocolType);
  EXPECT_EQ(describe->Arity(), -1);
  // Protocols have no host form: the type unboxes to nothing and refuses to box a host value.
  EXPECT_EQ(ProtocolType->Unbox().k, HostValue::K::None);
  EXPECT_FALSE(ProtocolType->Box(HostValue::ofInt(1)).ok());
}

// Four threads keep calling the Int implementation while this one extends the protocol to 300 new
// types. No call may fail in the meantime, and no extension may be lost.
TEST_F(ProtocolFixture, ExtendingWhileOthersDispatch) {
  p->Extend(IntType, implMap("describe", answering("int")));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, done{0};
  for (int t = 0; t < 4; ++t)
    spawnThread([&, this] {
      while (!stop.load())
        if (!call(MakeInt(1)).ok()) bad.fetch_add(1);
      done.fetch_add(1);
    });
  GcVector<Value> types;
  for (int i = 0; i < 300; ++i) {
    DType* t = NewDType("user.T", {});
    // Kept so that the last loop can check every new type once the writing is over.
    types.push_back(t);
    p->Extend(t, implMap("describe", answering("t")));
  }
  stop = true;
  // The threads use this test's locals by reference, so it must wait for them before returning.
  // stop is set first, or they would never finish. The wait is bounded at 5000 sleeps of a
  // millisecond or more, so a stuck thread shows up as a failed count and not as a hang.
  for (int i = 0; i < 5000 && done.load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(done.load(), 4);
  EXPECT_EQ(bad.load(), 0);
  for (Value t : types) EXPECT_TRUE(p->Satisfies(NewDTypeInstance(t.as<DType>(), {})));
}

struct MultiFixture : qk::testing::GcFixture {
  // The dispatch function answers its first argument, so a call chooses its method by the keyword
  // it passes. It is declared before m because m is built from it.
  Value first = fn([](Args a) -> Result { return a[0]; });
  // AddMethod returns another multimethod and leaves its receiver as it was, so the result of the
  // chain is what must be kept.
  MultiFn* m = NewMultiFn("area", first, InternKeyword("default"))
                   ->AddMethod(InternKeyword("a"), answering("a-method"))
                   ->AddMethod(InternKeyword("default"), answering("default-method"));

  static Result call(MultiFn* f, const char* dispatch) {
    Value args[] = {InternKeyword(dispatch), MakeInt(1)};
    return f->Invoke(args);
  }
};

TEST_F(MultiFixture, DispatchAndDefault) {
  EXPECT_EQ(call(m, "a").val.String(), ":a-method");
  EXPECT_EQ(call(m, "b").val.String(), ":default-method");
  // Without a default entry, an unknown dispatch value is an error that names the value.
  MultiFn* without = m->RemoveMethod(InternKeyword("default"));
  Result r = call(without, "b");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err->Text(), "no method in multimethod 'area' for dispatch value: :b");
  // The receiver is unchanged.
  EXPECT_EQ(call(m, "b").val.String(), ":default-method");
  // Both entries, a and default, are still in m after the removal above.
  EXPECT_EQ(m->Methods().as<PersistentMap>()->count, 2);
}

TEST_F(MultiFixture, ACustomDefaultValue) {
  // The third argument says which key is the fallback. Here it is :other, so the entry under
  // :default is an ordinary one and :zzz does not reach it.
  MultiFn* other = NewMultiFn("area", first, InternKeyword("other"))
                       ->AddMethod(InternKeyword("default"), answering("default-method"))
                       ->AddMethod(InternKeyword("other"), answering("other-method"));
  EXPECT_EQ(call(other, "zzz").val.String(), ":other-method");
}

TEST_F(MultiFixture, Failures) {
  Error* boom = Errorf("bad dispatch");
  MultiFn* failing = NewMultiFn("f", fn([boom](Args) -> Result { return boom; }), InternKeyword("default"));
  Result r = failing->Invoke({});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err->Text(), "multimethod f dispatch failed: bad dispatch");
  // The message is extended with the multimethod's name, and the original error stays reachable as
  // the cause.
  EXPECT_EQ(r.err->Unwrapped(), boom);

  // AddMethod accepts a value that is not a function, and the error appears only when the call
  // selects it. The default method does not step in, as it does for nil below.
  MultiFn* notFn = m->AddMethod(InternKeyword("n"), MakeInt(3));
  EXPECT_EQ(call(notFn, "n").err->Text(), "multimethod 'area' method is not a function");
  // A method registered as nil counts as absent: the default answers.
  EXPECT_EQ(call(m->AddMethod(InternKeyword("a"), NIL), "a").val.String(), ":default-method");
}

TEST_F(MultiFixture, PrintedFormAndType) {
  EXPECT_EQ(Value(m).String(), "<multifn area>");
  EXPECT_EQ(Value(m).Type(), MultiFnType);
  EXPECT_EQ(m->Arity(), -1);
}

}  // namespace
}  // namespace qk::vm
