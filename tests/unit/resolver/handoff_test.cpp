// Hand-off of a fresh lazy sequence to the call right after the one that
// made it: which calls receive their last argument owned, and at what depth,
// seen through a native with an owned entry.
#include <gtest/gtest.h>

#include "base/fmt.h"
#include "compiler/compiler.h"
#include "qk/cli.h"
#include "support/frontend_env.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/string.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/var.h"

namespace {

using namespace qk;
using vm::Args;
using vm::Result;
using vm::Value;

// [depth & args]: 0 through the entry; :raise as the first argument raises
// a host fault, :fail returns an error.
Result probeWith(Args args, int depth) {
  if (!args.empty() && args[0].is<vm::Keyword>()) {
    std::string_view k = args[0].as<vm::Keyword>()->view();
    if (k == "raise") vm::raise(vm::Errorf("probe raised"));
    if (k == "fail") return vm::Errorf("probe failed");
  }
  vm::GcVector<Value> out{vm::MakeInt(depth)};
  out.insert(out.end(), args.begin(), args.end());
  return Value(vm::NewArrayVector(Args(out.data(), out.size())));
}
Result probeEntry(Args args) { return probeWith(args, 0); }

compiler::Context* handoffContext() {
  static compiler::Context* ctx = [] {
    fetest::startFrontEnd();
    compiler::Context* c = cli::initCompiler(false);
    vm::NativeFn* probe = vm::Wrap(probeEntry);
    probe->SetName("probe");
    probe->SetOwned(probeWith);
    compiler::CurrentNS()->Def("probe", probe);
    return c;
  }();
  return ctx;
}

std::string run(const std::string& text) { return fetest::eval(handoffContext(), text); }

TEST(Handoff, DepthOfTheLastArgument) {
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      // The natives and core's compiled transformations, chained.
      {"(probe (map* inc [1 2]))", "[1 (2 3)]"},
      {"(probe (take* 2 (filter* odd? (map* inc [0 1 2 3]))))", "[3 (1 3)]"},
      {"(probe (map inc [1 2]))", "[1 (2 3)]"},
      {"(probe (remove odd? (take 3 (keep identity [1 2 nil 4]))))", "[3 (2 4)]"},
      {"(probe (take-while pos? (filter some? (map inc [1 -5 2]))))", "[3 (2)]"},
      {"(probe :a (map inc [1]))", "[1 :a (2)]"},
      {"(probe (map + [1 2] [10 20]))", "[1 (11 22)]"},
      // A call in tail position consumes as well.
      {"((fn [xs] (probe (map inc xs))) [1])", "[1 (2)]"},
      // Anything but a fresh producer's value straight from its call.
      {"(probe (identity (map inc [1])))", "[0 (2)]"},
      {"(probe (filter odd? (identity (map inc [0 1]))))", "[1 (1)]"},
      {"(let [s (map inc [1])] (probe s))", "[0 (2)]"},
      {"((fn [s] (probe s)) (map inc [1]))", "[0 (2)]"},
      {"(let [c true] (probe (if c (map inc [1]) (filter odd? [1]))))", "[0 (2)]"},
      {"(let [c false] (probe (if c (map inc [1]) (filter odd? [1]))))", "[0 (1)]"},
      {"(let [map (fn [f c] (map* f c))] (probe (map inc [1])))", "[0 (2)]"},
      {"(probe (map inc [1]) [2])", "[0 (2) [2]]"},
      // A grouped builtin call after a producer in the same frame leaves no
      // depth behind, nor does a producer that failed.
      {"((fn [] (probe (map inc [1])) (probe (rem 7 4))))", "[0 3]"},
      {"((fn [] (try (probe (map* 5 [1])) (catch Exception e nil)) (probe (rem 7 4))))", "[0 3]"},
      {"((fn [] (try (probe (map* 5 [1])) (catch Exception e nil)) (probe (identity [1]))))", "[0 [1]]"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.src), c.want) << c.src;
}

// The owned entry fails as the entry does: an error result and a host fault
// both become the call's error, with the same layers.
TEST(Handoff, OwnedEntryFailsAsTheEntry) {
  for (const char* k : {":fail", ":raise"}) {
    std::string owned = run(vm::Sprintf("(probe %s (map inc [1]))", std::string_view(k)));
    std::string plain = run(vm::Sprintf("(probe %s (vec (map inc [1])))", std::string_view(k)));
    EXPECT_EQ(owned.rfind("error: ", 0), 0u) << owned;
    EXPECT_EQ(owned, plain);
  }
  EXPECT_EQ(run("(try (probe :fail (map inc [1])) (catch Exception e (ex-message e)))"),
            run("(try (probe :fail [1]) (catch Exception e (ex-message e)))"));
}

// A var redefined by the program, or one a compiled producer reaches its
// native step through, makes nothing fresh; putting the value back does.
TEST(Handoff, RedefinedProducersAreNotFresh) {
  EXPECT_EQ(run("(def handoff-map* map*)"), "#'user/handoff-map*");
  EXPECT_EQ(run("(def handoff-map map)"), "#'user/handoff-map");
  struct Case {
    const char* setup;
    const char* want;
  } cases[] = {
      {"(alter-var-root #'map* (fn [_] (fn [f c] (handoff-map* f c))))", "[0 (2)]"},
      {"(alter-var-root #'map* (fn [_] handoff-map*))", "[1 (2)]"},
      {"(alter-var-root #'map (fn [_] (fn [f c] (handoff-map f c))))", "[0 (2)]"},
      {"(alter-var-root #'map (fn [_] handoff-map))", "[1 (2)]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.setup).rfind("error", 0), std::string::npos) << c.setup;
    EXPECT_EQ(run("(probe (map inc [1]))"), c.want) << c.setup;
  }
  EXPECT_EQ(run("(def handoff-filter* filter*)"), "#'user/handoff-filter*");
  EXPECT_EQ(run("(alter-var-root #'filter* (fn [_] (fn [p c] c)))").rfind("error", 0), std::string::npos);
  EXPECT_EQ(run("(probe (remove odd? (map inc [1])))"), "[0 (2)]");
  EXPECT_EQ(run("(probe (filter odd? (map inc [1])))"), "[0 (2)]");
  EXPECT_EQ(run("(alter-var-root #'filter* (fn [_] handoff-filter*))").rfind("error", 0), std::string::npos);
}

}  // namespace
