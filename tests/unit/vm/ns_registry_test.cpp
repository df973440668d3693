// The namespace registry: lookup, creation, the loader hook, the alias
// table, completion, and loads seen from several threads.
#include <gtest/gtest.h>

#include "support/gc_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "vm/data/string.h"
#include "base/thread.h"
#include "vm/engine/var.h"

namespace qk::vm {
namespace {

// A loader that answers through a test's function and counts its calls.
struct TestLoader final : NSLoader {
  // Left empty, it makes Load return null, which stands for a loader that cannot provide the name.
  std::function<Namespace*(std::string_view)> load;
  // Atomic because the thread tests call Load from threads other than the one that reads the
  // count.
  std::atomic<int> calls{0};
  Namespace* Load(std::string_view name) override {
    calls.fetch_add(1);
    return load ? load(name) : nullptr;
  }
};

// Gives each test its own core namespace and starts it with no loader, then restores the previous
// core. SetUp and TearDown do not empty the registry, so tests take unique names from fresh()
// where a leftover would disturb them.
struct RegistryFixture : qk::testing::GcFixture {
  Namespace* savedCore = CoreNS;
  TestLoader loader;
  Namespace* core = NewNamespace("core");
  void SetUp() override {
    core->Def("map", NIL);
    core->Def("max", NIL);
    // A private core name starting with "ma", which the completion test expects not to be offered.
    Var* hidden = core->Def("mangle", NIL);
    hidden->SetPrivate();
    CoreNS = core;
    SetNSLoader(nullptr);
  }
  void TearDown() override {
    SetNSLoader(nullptr);
    CoreNS = savedCore;
  }
  // A name no other test uses.
  static std::string fresh(const char* base) {
    static std::atomic<int> n{0};
    return std::string(base) + "." + std::to_string(n.fetch_add(1));
  }
  // A refer of selected names does not count; the whole of the current core must be referred.
  static bool refersCore(Namespace* ns) {
    for (const auto& r : ns->Refers())
      if (r.refer->ns == CoreNS && r.refer->all) return true;
    return false;
  }
};

TEST_F(RegistryFixture, AliasTable) {
  // The last row shows that the mapping is a table and not a stripped prefix: clojure.other has no
  // entry and comes back unchanged.
  struct Case {
    const char* in;
    const char* internal;
  } cases[] = {{"clojure.core", "core"}, {"clojure.string", "string"}, {"clojure.pprint", "pprint"},
               {"user", "user"},         {"clojure.other", "clojure.other"}};
  for (const auto& c : cases) EXPECT_EQ(resolveNSAlias(c.in), c.internal);
  EXPECT_EQ(externalNSName("core"), "clojure.core");
  EXPECT_EQ(externalNSName("zip"), "clojure.zip");
  EXPECT_EQ(externalNSName("user"), "user");
}

TEST_F(RegistryFixture, ExternalNamesMapOnlyWhereAsked) {
  Namespace* str = NewNamespace("string");
  RegisterNS(str);
  Result r = RequireNS("clojure.string");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.val.asObject(), str);
  EXPECT_EQ(NS("clojure.string"), str);
  // Unlike RequireNS and NS, this function takes the name literally, so it creates a second
  // namespace beside the one registered as "string".
  Namespace* exact = LookupOrRegisterNS("clojure.string");
  EXPECT_NE(exact, str);
  EXPECT_EQ(exact->Name(), "clojure.string");
  EXPECT_TRUE(refersCore(str));
}

TEST_F(RegistryFixture, WithoutALoaderNamesAreCreated) {
  std::string name = fresh("nothing");
  Result r = RequireNS(name);
  ASSERT_TRUE(r.ok());
  auto* ns = r.val.as<Namespace>();
  EXPECT_EQ(ns->Name(), name);
  EXPECT_TRUE(refersCore(ns));
  EXPECT_FALSE(NSNeedsLoad(name));
  EXPECT_EQ(FindNS(name), ns);
  // A marked name found without a loader loses its mark.
  MarkNSNeedsLoad(name);
  EXPECT_EQ(LookupOrRegisterNS(name), ns);
  EXPECT_FALSE(NSNeedsLoad(name));
}

TEST_F(RegistryFixture, ALoaderThatCannotProvideTheName) {
  SetNSLoader(&loader);
  std::string name = fresh("foo");
  Result r = RequireNS(name);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err->Text(), "unable to load namespace " + name);
  // The failed load leaves an empty namespace registered and still marked. The mark is what makes
  // the next RequireNS try the loader again, giving two calls, and the second attempt reuses the
  // same object.
  Namespace* left = FindNS(name);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->RegistrySize(), 0);
  EXPECT_TRUE(NSNeedsLoad(name));
  EXPECT_FALSE(RequireNS(name).ok());
  EXPECT_EQ(loader.calls.load(), 2);
  EXPECT_EQ(FindNS(name), left);
  // The error names what the caller asked for, before alias mapping.
  EXPECT_EQ(RequireNS("clojure.walk").err->Text(), "unable to load namespace clojure.walk");
}

TEST_F(RegistryFixture, ALoaderThatProvidesTheName) {
  SetNSLoader(&loader);
  std::string name = fresh("lib");
  // The name differs from the requested one on purpose, to show that the registry files a loaded
  // namespace under the name asked for.
  Namespace* made = NewNamespace("whatever");
  loader.load = [&](std::string_view) { return made; };
  Result r = RequireNS(name);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.val.asObject(), made);
  EXPECT_FALSE(NSNeedsLoad(name));
  EXPECT_EQ(LookupOrRegisterNS(name), made);  // stored under the asked name
  EXPECT_EQ(loader.calls.load(), 1);
}

TEST_F(RegistryFixture, MarkedNamespacesGoToTheLoaderExceptThroughDefNSBare) {
  Namespace* io = NewNamespace(fresh("io"));
  RegisterNS(io);
  MarkNSNeedsLoad(io->Name());
  SetNSLoader(&loader);
  // Neither of these two calls reaches the loader or clears the mark, so a load is still due
  // afterwards.
  EXPECT_EQ(DefNSBare(io->Name()), io);
  EXPECT_EQ(LookupOrRegisterNSNoLoad(io->Name()), io);
  EXPECT_EQ(loader.calls.load(), 0);
  EXPECT_TRUE(NSNeedsLoad(io->Name()));

  // The loader runs its library code into the registered namespace.
  loader.load = [&](std::string_view name) {
    // This returns the object already registered, so the definition lands in io itself and
    // pointers held to it stay good.
    Namespace* ns = LookupOrRegisterNSNoLoad(name);
    ns->Def("extra", MakeInt(1));
    return ns;
  };
  // The mark sends this lookup to the loader although io is already registered, and a successful
  // load clears it.
  EXPECT_EQ(LookupOrRegisterNS(io->Name()), io);
  EXPECT_FALSE(NSNeedsLoad(io->Name()));
  EXPECT_NE(io->LookupLocal("extra"), nullptr);
}

TEST_F(RegistryFixture, RegisterReplacesAndKeepsOrder) {
  std::string a = fresh("order"), b = fresh("order");
  Namespace* first = NewNamespace(a);
  RegisterNS(first);
  RegisterNS(NewNamespace(b));
  Namespace* again = NewNamespace(a);
  // Registering a name again swaps the namespace in place: the list reads again, b and no longer
  // holds first.
  RegisterNS(again);
  GcVector<Namespace*> all = AllNS();
  auto ia = std::find(all.begin(), all.end(), again);
  auto ib = std::find_if(all.begin(), all.end(), [&](Namespace* n) { return n->Name() == b; });
  ASSERT_NE(ia, all.end());
  ASSERT_NE(ib, all.end());
  EXPECT_LT(ia, ib);  // the replacement keeps the first one's place
  EXPECT_EQ(std::find(all.begin(), all.end(), first), all.end());
}

TEST_F(RegistryFixture, Completion) {
  Namespace* str = NewNamespace("string");
  str->Def("join", NIL);
  str->Def("join-lines", NIL);
  str->Def("blank?", NIL);
  RegisterNS(str);
  Namespace* user = LookupOrRegisterNSNoLoad(fresh("user"));
  user->Def("mark", NIL)->SetPrivate();

  auto names = [](GcVector<Symbol*> syms) {
    std::vector<std::string> out;
    for (Symbol* s : syms) out.emplace_back(s->view());
    std::sort(out.begin(), out.end());
    return out;
  };
  // The part before the slash picks the namespace, by its registered name since user has no alias
  // for it, and the rest is the prefix to match.
  EXPECT_EQ(names(FuzzyNamespacedSymbolLookup(user, NewSymbol("string/jo"))),
            (std::vector<std::string>{"join", "join-lines"}));
  // The namespace's own private mark is offered, but core's private mangle is not.
  EXPECT_EQ(names(FuzzyNamespacedSymbolLookup(user, NewSymbol("ma"))),
            (std::vector<std::string>{"map", "mark", "max"}));
  EXPECT_TRUE(FuzzyNamespacedSymbolLookup(user, NewSymbol("nowhere/x")).empty());
}

// ---- Threads ----

template <class P>
bool waitFor(P pred) {
  // Polls for at least five seconds before giving up, so a stuck thread fails the test instead of
  // hanging it. The last call to pred counts a condition met during the final sleep.
  for (int i = 0; i < 5000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return pred();
}

TEST_F(RegistryFixture, AnotherThreadWaitsForTheWholeNamespace) {
  SetNSLoader(&loader);
  std::string name = fresh("slow");
  std::atomic<bool> loading{false};
  loader.load = [&](std::string_view n) {
    Namespace* ns = LookupOrRegisterNSNoLoad(n);  // visible half-filled from here on
    // Set only once the namespace is registered, so the second thread starts its lookup while the
    // load is still sleeping.
    loading = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Defined last, so finding it shows that the load had run to its end.
    ns->Def("done", TRUE_VALUE);
    return ns;
  };
  std::atomic<bool> sawDone{false}, finished{false};
  spawnThread([&] {
    Namespace* ns = LookupOrRegisterNS(name);
    (void)ns;
  });
  ASSERT_TRUE(waitFor([&] { return loading.load(); }));
  spawnThread([&] {
    Namespace* ns = LookupOrRegisterNS(name);
    // Stored before finished, because the main thread reads sawDone as soon as it sees finished
    // set.
    sawDone = ns->LookupLocal("done") != nullptr;
    finished = true;
  });
  ASSERT_TRUE(waitFor([&] { return finished.load(); }));
  EXPECT_TRUE(sawDone.load());
  EXPECT_EQ(loader.calls.load(), 1);
}

TEST_F(RegistryFixture, ReentryOnTheLoadingThreadSeesTheLoadInProgress) {
  SetNSLoader(&loader);
  std::string name = fresh("self");
  Namespace* inner = nullptr;
  Error* innerErr = nullptr;
  loader.load = [&](std::string_view n) -> Namespace* {
    if (n != name) return nullptr;
    Namespace* ns = LookupOrRegisterNSNoLoad(n);
    // Must return the namespace in progress without calling the loader; otherwise this function
    // would call itself without end.
    inner = LookupOrRegisterNS(n);  // the namespace's own code asks for it again
    // A nested load of another name does reach the loader. Its failure comes back as an error here
    // and leaves the outer load to succeed.
    innerErr = RequireNS(std::string(n) + "-missing").err;
    return ns;
  };
  Namespace* ns = LookupOrRegisterNS(name);
  EXPECT_EQ(inner, ns);
  EXPECT_NE(innerErr, nullptr);
  EXPECT_EQ(loader.calls.load(), 2);  // the name itself, then the missing one
  EXPECT_FALSE(NSNeedsLoad(name));
}

// Two threads start loads that each need the other's namespace: the loads
// run one after the other, so each name is loaded once, both threads get
// whole namespaces, and nothing is answered half-filled, every time.
TEST_F(RegistryFixture, LoadsThatNeedEachOtherAcrossThreadsRunOneAfterTheOther) {
  SetNSLoader(&loader);
  for (int round = 0; round < 50; round++) {
    std::string x = fresh("x"), y = fresh("y");
    loader.calls = 0;
    std::mutex mu;
    std::thread::id owner;
    int depth = 0, overlapped = 0;
    loader.load = [&](std::string_view n) {
      {
        // The lock covers only this block. The lookup below can enter this function again on the
        // same thread, and a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> g(mu);
        // A nested load on the owning thread raises depth to 2 and is no overlap; only another
        // thread entering while depth is above zero counts.
        if (depth > 0 && owner != std::this_thread::get_id()) overlapped++;
        owner = std::this_thread::get_id();
        depth++;
      }
      // Registering n before asking for the other name lets the cycle end: loading x asks for y,
      // loading y asks for x and gets it in progress, then y and x finish, two calls in all.
      Namespace* ns = LookupOrRegisterNSNoLoad(n);
      std::this_thread::yield();
      (void)LookupOrRegisterNS(n == x ? y : x);  // the other, whole or in progress here
      ns->Def("done", TRUE_VALUE);
      std::lock_guard<std::mutex> g(mu);
      depth--;
      return ns;
    };
    std::atomic<int> done{0}, whole{0};
    for (const std::string* n : {&x, &y}) {
      // The pointer n is copied because the loop variable changes, while the strings it points to
      // last for the whole round.
      spawnThread([&, n] {
        Namespace* ns = LookupOrRegisterNS(*n);
        if (ns->LookupLocal("done")) whole.fetch_add(1);
        done.fetch_add(1);
      });
    }
    // The threads use this round's locals by reference, so the round has to wait for both before
    // it ends.
    ASSERT_TRUE(waitFor([&] { return done.load() == 2; })) << "round " << round;
    EXPECT_EQ(whole.load(), 2) << "round " << round;
    EXPECT_EQ(loader.calls.load(), 2) << "round " << round;
    EXPECT_EQ(overlapped, 0) << "round " << round;
    EXPECT_FALSE(NSNeedsLoad(x));
    EXPECT_FALSE(NSNeedsLoad(y));
  }
}

// While a thread holds an exclusion (as the compiler does for each form it
// reads and compiles), a load on another thread waits for it; the holder's
// own loads go on.
TEST_F(RegistryFixture, ALoadWaitsForAnExclusionHeldElsewhere) {
  SetNSLoader(&loader);
  std::string held = fresh("held"), other = fresh("other");
  loader.load = [&](std::string_view n) { return LookupOrRegisterNSNoLoad(n); };
  std::atomic<bool> loaded{false};
  {
    // Held until the end of this block, which is what then lets the other thread's load go ahead.
    NSLoadExclusion noLoads;
    spawnThread([&] {
      (void)LookupOrRegisterNS(other);
      loaded = true;
    });
    // Gives the other thread time to reach the loader, so that a load which did not wait would
    // show in loaded.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(loaded.load());
    (void)LookupOrRegisterNS(held);  // a load of the holder's own
    EXPECT_FALSE(NSNeedsLoad(held));
  }
  ASSERT_TRUE(waitFor([&] { return loaded.load(); }));
  EXPECT_FALSE(NSNeedsLoad(other));
}

}  // namespace
}  // namespace qk::vm
