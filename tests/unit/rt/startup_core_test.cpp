// The builtins of this library as the core installer defines them. (Runs
// after the runtime start-up tests, which start the runtime once.)
#include <gtest/gtest.h>

#include "rt/runtime.h"
#include "support/rt_test_util.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/var.h"

namespace qk::rt::testing {
namespace {

// An unresolved name gives an absent Value, which the tests must rule out before they use the
// object.
Value coreValue(const char* name) {
  Value v = vm::CoreNS->Lookup(vm::NewSymbol(name));
  return v.is<vm::Var>() ? v->Deref() : Value();
}

TEST(CoreInstall, SharedFunctionValuesCarryTheLastName) {
  initRuntime();
  // The second name of each pair is the one the shared function prints under.
  const char* pairs[][2] = {{"int-array", "long-array"}, {"double-array", "float-array"}, {"ints", "longs"},
                            {"macroexpand", "macroexpand-1"}, {">!", ">!!"}, {"<!", "<!!"}};
  for (auto& p : pairs) {
    Value a = coreValue(p[0]), b = coreValue(p[1]);
    ASSERT_TRUE(a.isPresent() && b.isPresent()) << p[0];
    // Identity, not equal behaviour: both vars hold one function object, so it can carry a single
    // name, and (p[1]) is the one that sticks.
    EXPECT_EQ(a.asObject(), b.asObject()) << p[0];
    EXPECT_TRUE(a.String().starts_with(std::string("<native-fn ") + p[1] + " ")) << a.String();
  }
  for (const char* name : {"map*", "sort", "transformer-seq*", "future*", "isa?", "derive", "chunk->fn", "."})
    EXPECT_EQ(coreValue(name).kind(), vm::Kind::NativeFn) << name;
}

TEST(CoreInstall, MapvHoldsMapAndVec) {
  initRuntime();
  Value args[] = {coreValue("+"), vec({lit("1"), lit("2")}), vec({lit("3"), lit("4")})};
  // + is applied across both vectors position by position: 1+3 and 2+4 give 4 and 6, returned as a
  // vector.
  EXPECT_EQ(shown(coreValue("mapv")->Invoke(vm::Args(args, 3))), "[4 6]");
}

}  // namespace
}  // namespace qk::rt::testing
