#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "vm/data/num/arith.h"
#include "vm/engine/native_fn.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/string.h"
#include "base/thread.h"
#include "vm/data/types.h"
#include "vm/engine/var.h"

using namespace qk;
using namespace qk::vm;

namespace {

Value I(int64_t i) { return MakeInt(i); }

NativeFn* adder() {
  return Wrap([](Args a) -> Result {
    Value sum = MakeInt(0);
    for (Value v : a) {
      Result r = NumAdd(sum, v);
      if (r.err) return r;
      sum = r.val;
    }
    return sum;
  });
}

}  // namespace

TEST(Var, BindingStack) {
  Var* v = NewVar(nullptr, "user", "x");
  v->SetRoot(I(1));
  size_t before = activeVarCount();
  v->PushBinding(I(2));
  v->PushBinding(I(3));
  EXPECT_EQ(v->Deref().asInt(), 3);
  EXPECT_EQ(v->Root().asInt(), 1);
  EXPECT_EQ(activeVarCount(), before + 1);
  v->PopBinding();
  EXPECT_EQ(v->Deref().asInt(), 2);
  v->PopBinding();
  EXPECT_EQ(v->Deref().asInt(), 1);
  v->PopBinding();
  EXPECT_EQ(v->Deref().asInt(), 1);
  EXPECT_FALSE(v->HasBindings());
  EXPECT_EQ(activeVarCount(), before);
}

TEST(Var, ValueInterfaceFollowsTheRoot) {
  Var* v = NewVar(nullptr, "user", "x");
  EXPECT_EQ(Value(v).String(), "#'user/x");
  v->SetRoot(NewString("s"));
  EXPECT_EQ(v->Type(), StringType);
  Value args[] = {I(1), I(2)};
  Result r = v->Invoke(args);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->Text(), "\"s\" root does not implement Fn");
  EXPECT_EQ(v->Arity(), 0);
  // Invoke calls the root, never a binding.
  v->SetRoot(adder());
  v->PushBinding(Wrap([](Args) -> Result { return InternKeyword("binding"); }));
  Result sum = v->Invoke(args);
  v->PopBinding();
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ(sum.val.asInt(), 3);
  EXPECT_EQ(v->Arity(), -1);
  EXPECT_FALSE(v->IsMacro() || v->IsDynamic() || v->IsPrivate());
  v->SetMacro();
  v->SetDynamic();
  v->SetPrivate();
  EXPECT_TRUE(v->IsMacro() && v->IsDynamic() && v->IsPrivate());
  EXPECT_EQ(v->NS(), "user");
  EXPECT_EQ(v->VarName(), "x");
}

// A var whose root is a var stands for that var's root; a chain that leads
// back into itself answers instead of recursing without end.
TEST(Var, ChainsOfVars) {
  Var* a = NewVar(nullptr, "user", "a");
  Var* b = NewVar(nullptr, "user", "b");
  Var* c = NewVar(nullptr, "user", "c");
  Value args[] = {I(1), I(2)};
  auto invoked = [&](Var* v) {
    Result r = v->Invoke(args);
    return r.err ? "error: " + r.err->Text() : r.val.String();
  };
  // a -> b -> c -> the adder
  a->SetRoot(b);
  b->SetRoot(c);
  c->SetRoot(adder());
  EXPECT_EQ(invoked(a), "3");
  EXPECT_EQ(a->Arity(), -1);
  EXPECT_EQ(a->Type(), NativeFnType);
  c->SetRoot(NewString("s"));
  EXPECT_EQ(invoked(a), "error: \"s\" root does not implement Fn");
  EXPECT_EQ(a->Type(), StringType);
  // a var set to itself, and two vars set to each other
  a->SetRoot(a);
  b->SetRoot(c);
  c->SetRoot(b);
  for (Var* v : {a, b, c}) {
    EXPECT_EQ(invoked(v), "error: " + Value(v).String() + " root leads back to itself through vars");
    EXPECT_EQ(v->Arity(), 0);
    EXPECT_EQ(v->Type(), AnyType);
    EXPECT_EQ(v->Unbox().k, HostValue::K::None);
  }
  // A binding that leads into the loop counts for the value, not for calls.
  Var* d = NewVar(nullptr, "user", "d");
  d->SetRoot(adder());
  d->PushBinding(b);
  EXPECT_EQ(d->Type(), AnyType);
  EXPECT_EQ(invoked(d), "3");
  d->PopBinding();
}

TEST(Var, Snapshots) {
  Var* x = NewVar(nullptr, "user", "x");
  Var* y = NewVar(nullptr, "user", "y");
  x->SetRoot(I(0));
  y->SetRoot(I(0));
  BindingSnapshot* none = SnapshotBindings();
  x->PushBinding(I(7));
  y->PushBinding(I(8));
  Result r = RunWithBindings(none, [&]() -> Result {
    EXPECT_EQ(x->Deref().asInt(), 0);
    EXPECT_EQ(y->Deref().asInt(), 0);
    return NIL;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(x->Deref().asInt(), 7);
  EXPECT_EQ(y->Deref().asInt(), 8);

  // A snapshot holding x = 5 while x has its own binding 7.
  y->PopBinding();
  x->PopBinding();
  x->PushBinding(I(5));
  BindingSnapshot* five = SnapshotBindings();
  x->PopBinding();
  x->PushBinding(I(7));
  r = RunWithBindings(five, [&]() -> Result { return x->Deref(); });
  EXPECT_EQ(r.val.asInt(), 5);
  EXPECT_EQ(x->Deref().asInt(), 7);
  // Later pushes do not change a snapshot taken before them.
  x->PushBinding(I(9));
  r = RunWithBindings(five, [&]() -> Result { return x->Deref(); });
  EXPECT_EQ(r.val.asInt(), 5);
  // The state comes back when the function raises a host fault too.
  EXPECT_THROW((void)RunWithBindings(none, [&]() -> Result { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(x->Deref().asInt(), 9);
  x->PopBinding();
  x->PopBinding();
  EXPECT_FALSE(x->HasBindings());
}

TEST(Var, AlterRootAndWatches) {
  Var* v = NewVar(nullptr, "user", "x");
  v->SetRoot(I(1));
  GcVector<Value> seen;
  v->AddWatch(InternKeyword("w"), WrapFn([&seen](Args a) -> Result {
                seen.assign(a.begin(), a.end());
                return NIL;
              }));
  Value ten[] = {I(10)};
  Result r = v->AlterRootArgs(adder(), ten);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.val.asInt(), 11);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].String(), ":w");
  EXPECT_EQ(seen[1].asObject(), v);
  EXPECT_EQ(seen[2].asInt(), 1);
  EXPECT_EQ(seen[3].asInt(), 11);
  // The same keyword replaces the watch; a failing watch is reported after the change.
  Error* E = errors::New("watch failed");
  v->AddWatch(InternKeyword("w"), WrapFn([E](Args) -> Result { return E; }));
  r = v->AlterRoot(adder());
  EXPECT_EQ(r.err, E);
  EXPECT_EQ(v->Root().asInt(), 11);
  v->RemoveWatch(InternKeyword("w"));
  EXPECT_TRUE(v->AlterRoot(adder()).ok());
  // A failing function leaves the root.
  r = v->AlterRoot(Wrap([](Args) -> Result { return errors::New("no"); }));
  EXPECT_EQ(r.err->Text(), "no");
  EXPECT_EQ(v->Root().asInt(), 11);
}

TEST(Var, ConcurrentAlterRootLosesNoUpdate) {
  Var* v = NewVar(nullptr, "user", "counter");
  v->SetRoot(I(0));
  NativeFn* inc = Wrap([](Args a) -> Result { return NumAdd(a[0], MakeInt(1)); });
  constexpr int kThreads = 4, kEach = 2000;
  std::atomic<int> running{kThreads};
  for (int t = 0; t < kThreads; t++)
    spawnThread([&] {
      for (int i = 0; i < kEach; i++) (void)v->AlterRoot(inc);
      running--;
    });
  // Readers meanwhile never see a torn value.
  while (running.load() > 0) ASSERT_TRUE(v->Deref().isInt());
  EXPECT_EQ(v->Root().asInt(), kThreads * kEach);
}
