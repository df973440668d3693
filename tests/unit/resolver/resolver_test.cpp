/*
 * Tests how a required namespace is found, loaded and recorded. The fixture installs a resolver
 * over two scratch directories as the loader, so vm::RequireNS goes through it to files written by
 * the test, to embedded texts or to native namespaces. Results are read back from the namespace
 * registry and from the resolver's own load record. Several tests start loads on two threads at
 * once and wait on atomic counters before they look at anything. One test leaves the fixture aside
 * and checks how the command line builds its list of search paths.
 */
#include "resolver/resolver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "compiler/compiler.h"
#include "support/frontend_env.h"
#include "support/gc_fixture.h"
#include "qk/cli.h"
#include "resolver/embedded_sources.h"
#include "vm/data/coll/array_vector.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "vm/data/string.h"
#include "base/thread.h"
#include "vm/engine/var.h"

using qk::fetest::ScratchDir;

namespace {

using namespace qk;

// What fn writes on standard error.
template <class F>
std::string stderrOf(F fn) {
  // Text already buffered belongs to the real standard error, so it must leave before descriptor 2
  // is redirected.
  std::fflush(stderr);
  char path[] = "/tmp/qk_err_XXXXXX";
  int fd = mkstemp(path);
  // This copy is the sole way back to the real standard error once dup2 has replaced descriptor 2.
  int saved = dup(2);
  dup2(fd, 2);
  // Descriptor 2 belongs to the whole process, so output from threads started by fn is caught too,
  // provided fn waits for them. fn has to return normally for the restore below to run.
  fn();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  // Opening by path gives a separate file offset that starts at 0; the one behind fd stands at the
  // end of what was written.
  std::ifstream f(path);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  close(fd);
  unlink(path);
  return s;
}

// Every test gets a fresh directory and resolver. TearDown puts back just the loader and the
// current namespace, so the tests use namespace names that no other test here loads.
class Resolver : public qk::testing::GcFixture {
 protected:
  void SetUp() override {
    fetest::startFrontEnd();
    ctx = cli::initCompiler(false);
    user = compiler::CurrentNS();
    // Neither directory exists yet; dir.write creates them when a test puts a file there. Their
    // order here is the search order.
    res = resolver::NewNSResolver(ctx, {dir.path + "/one", dir.path + "/two"});
    vm::SetNSLoader(res);
  }
  void TearDown() override {
    // The loader goes first, since the directory it searches is removed when the fixture is
    // destroyed.
    vm::SetNSLoader(nullptr);
    compiler::SetCurrentNS(user);
  }
  // The value of name in namespace ns, printed; "none" when absent.
  std::string value(std::string_view ns, const char* name) {
    vm::Namespace* n = vm::FindNS(ns);
    vm::Var* v = n ? n->LookupLocal(name) : nullptr;
    return v ? v->Deref().String() : "none";
  }

  ScratchDir dir;
  compiler::Context* ctx = nullptr;
  vm::Namespace* user = nullptr;
  resolver::NSResolver* res = nullptr;
};

TEST_F(Resolver, FileCandidatesInPathOrder) {
  dir.write("two/ra/b_c.qk", "(ns ra.b-c) (def which \"underscore\")");
  dir.write("one/rb/x.cljc", "(ns rb.x) (def which \"cljc\")");
  dir.write("one/rb/x.qk", "(ns rb.x) (def which \"qk\")");
  dir.write("one/rc.cljc", "(ns rc) (def which \"cljc\")");
  // The preference for .qk holds only inside one directory: both spellings and extensions are
  // tried in "one" before "two" is looked at.
  dir.write("two/rc.qk", "(ns rc) (def which \"second dir\")");
  for (const char* ns : {"ra.b-c", "rb.x", "rc"}) ASSERT_TRUE(vm::RequireNS(ns).ok()) << ns;
  EXPECT_EQ(value("ra.b-c", "which"), "\"underscore\"");  // a/b_c.qk when a/b-c.qk is missing
  EXPECT_EQ(value("rb.x", "which"), "\"qk\"");            // .cljc only without a .qk
  EXPECT_EQ(value("rc", "which"), "\"cljc\"");            // an earlier directory wins
  EXPECT_EQ(compiler::CurrentNS(), user);
  EXPECT_EQ(res->LoadOrder(), (std::vector<std::string>{"ra.b-c", "rb.x", "rc"}));
  EXPECT_NE(res->LoadedChunk("rb.x"), nullptr);
}

TEST_F(Resolver, TheFirstFileFoundIsTheOnlyOneTried) {
  dir.write("one/rbad.qk", "(ns rbad) (def ok 1) (no-such-fn)");
  dir.write("two/rbad.qk", "(ns rbad) (def ok 2)");
  // Starts as a success, so the failure checked below can come only from the require.
  vm::Result r = vm::NIL;
  std::string err = stderrOf([&] { r = vm::RequireNS("rbad"); });
  ASSERT_FALSE(r.ok());
  // The returned error names just the namespace; the file and the cause go to standard error.
  EXPECT_EQ(r.err->Text(), "unable to load namespace rbad");
  EXPECT_EQ(err.rfind("error: failed to load " + dir.path + "/one/rbad.qk: ", 0), 0u) << err;
  EXPECT_EQ(compiler::CurrentNS(), user);
  EXPECT_TRUE(res->LoadOrder().empty());
  // What ran before the failing form stays.
  EXPECT_EQ(value("rbad", "ok"), "1");
}

TEST_F(Resolver, AFileWithoutANamespaceFormLoadsIntoTheRequirer) {
  dir.write("one/rplain.qk", "(def rplain-var 7)");
  ASSERT_TRUE(vm::RequireNS("rplain").ok());
  EXPECT_EQ(value(user->Name(), "rplain-var"), "7");
  // The required name now leads to the requirer itself, the same object and not an empty
  // namespace.
  EXPECT_EQ(vm::FindNS("rplain"), user);
}

TEST_F(Resolver, EmbeddedTextsLoadUnrecorded) {
  ASSERT_FALSE(resolver::EmbeddedSource("zip").empty());
  // A zip that was already registered would let the require succeed without showing where its text
  // came from.
  ASSERT_EQ(vm::FindNS("zip"), nullptr);
  dir.write("one/zip.qk", "(ns zip) (def from-file true)");  // the carried text comes first
  ASSERT_TRUE(vm::RequireNS("zip").ok());
  vm::Namespace* zip = vm::FindNS("zip");
  ASSERT_NE(zip, nullptr);
  EXPECT_NE(zip->LookupLocal("vector-zip"), nullptr);
  EXPECT_EQ(zip->LookupLocal("from-file"), nullptr);
  EXPECT_TRUE(res->LoadOrder().empty());
  EXPECT_EQ(compiler::CurrentNS(), user);
  // A name outside the table has none.
  EXPECT_TRUE(resolver::EmbeddedSource("zip.extra").empty());
}

TEST_F(Resolver, MissingAndNative) {
  vm::Result r = vm::RequireNS("rnowhere.at-all");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err->Text(), "unable to load namespace rnowhere.at-all");
  // A direct Load reports a miss as null; RequireNS is what turns it into an error.
  EXPECT_TRUE(res->Load("rnowhere.at-all") == nullptr);
  // "term" is native: the loader hands back the installed namespace.
  vm::Namespace* term = vm::FindNS("term");
  ASSERT_NE(term, nullptr);
  EXPECT_EQ(res->Load("term"), term);
}

TEST_F(Resolver, ConcurrentRequiresBothSeeTheWholeNamespace) {
  std::string text = "(ns rbig)\n";
  // The many definitions keep the first load busy while the second thread asks for the same name.
  // v399 comes last, so finding it means the whole file has run.
  for (int i = 0; i < 400; i++) text += "(def v" + std::to_string(i) + " " + std::to_string(i) + ")\n";
  dir.write("one/rbig.qk", text);
  std::atomic<int> done{0}, complete{0};
  for (int t = 0; t < 2; t++) {
    vm::spawnThread([&] {
      vm::Result r = vm::RequireNS("rbig");
      if (r.ok() && r.val.as<vm::Namespace>()->LookupLocal("v399")) complete++;
      // Counted on failure as well, or the wait below would not end. That wait also keeps the
      // locals captured by reference alive.
      done++;
    });
  }
  while (done.load() < 2) usleep(1000);
  EXPECT_EQ(complete.load(), 2);
  EXPECT_EQ(res->LoadOrder(), (std::vector<std::string>{"rbig"}));  // loaded once
}

TEST_F(Resolver, DepsPathsVar) {
  // The empty string and the number are dropped from the result, which leaves "src" alone.
  dir.write("deps.edn", "{:paths [\"src\" \"\" 7]}");
  vm::Var* v = vm::FindNS("resolver")->LookupLocal("deps-paths");
  ASSERT_TRUE(v);
  vm::GcVector<vm::Value> args{vm::NewString(dir.path)};
  vm::Result r = v->Deref()->Invoke(args);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.val.String(), "[\"src\"]");
  args[0] = vm::NewString(dir.path + "/none");
  EXPECT_EQ(v->Deref()->Invoke(args).val.String(), "[]");
  args[0] = vm::MakeInt(1);
  EXPECT_EQ(v->Deref()->Invoke(args).err->Text(), "resolver/deps-paths expected String dir");
  EXPECT_EQ(v->Deref()->Invoke({}).err->Text(), "resolver/deps-paths expects 1 arg");
}

TEST(SearchPaths, OptionThenVariableThenDepsEdn) {
  ScratchDir d;
  d.write("deps.edn", "{:paths [\"from-deps\"]}");
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // deps.edn is looked up in the working directory. That is process-wide state, so the test must
  // return to the old one before it ends.
  ASSERT_EQ(chdir(d.path.c_str()), 0);
  using P = std::vector<std::string>;
  setenv("QK_SOURCE_PATHS", "src::lib:", 1);
  EXPECT_EQ(cli::buildSearchPaths(false, ""), (P{".", "src", "lib"}));
  EXPECT_EQ(cli::buildSearchPaths(true, ""), (P{"."}));  // an empty option still hides the rest
  EXPECT_EQ(cli::buildSearchPaths(true, "a:b"), (P{".", "a", "b"}));
  // An empty variable does not hide deps.edn, unlike an empty option, which does.
  setenv("QK_SOURCE_PATHS", "", 1);
  EXPECT_EQ(cli::buildSearchPaths(false, ""), (P{".", "from-deps"}));
  unsetenv("QK_SOURCE_PATHS");
  ASSERT_EQ(chdir(cwd), 0);
  // Holds as long as the directory the tests are started from has no deps.edn that lists paths.
  EXPECT_EQ(cli::buildSearchPaths(false, ""), (P{"."}));
}

TEST_F(Resolver, ConcurrentLoadsOfDifferentNamespacesKeepTheirDefinitions) {
  for (const char* n : {"rpa", "rpb"}) {
    std::string text = std::string("(ns ") + n + ")\n";
    for (int i = 0; i < 400; i++) text += "(def " + std::string(n) + "-v" + std::to_string(i) + " " + std::to_string(i) + ")\n";
    dir.write(std::string("one/") + n + ".qk", text);
  }
  std::atomic<int> done{0};
  for (const char* n : {"rpa", "rpb"}) {
    // n is captured by value because the loop variable is gone after its iteration, while the
    // thread may still be running.
    vm::spawnThread([&done, n] {
      (void)vm::RequireNS(n);
      done++;
    });
  }
  while (done.load() < 2) usleep(1000);
  for (const char* n : {"rpa", "rpb"}) {
    vm::Namespace* ns = vm::FindNS(n);
    ASSERT_TRUE(ns);
    // The count must be exact: one definition landing in the wrong namespace would give 399 here
    // and 401 there.
    EXPECT_EQ(ns->Vars().size(), 400u) << n;
  }
  EXPECT_EQ(compiler::CurrentNS(), user);
}
// One load needs the other while both start at once on two threads: neither
// waits for ever, both loads succeed every time, and every var lands in its
// own namespace.
TEST_F(Resolver, CrossLoadsOnTwoThreadsFinishWithTheirVarsInPlace) {
  // The threads interleave differently from run to run, hence the repeats. New names in each round
  // make every load a real one.
  for (int round = 0; round < 50; round++) {
    std::string a = "rxa" + std::to_string(round), b = "rxb" + std::to_string(round);
    // a's file uses b/v0 without requiring b, so loading a has to bring b in, possibly while the
    // other thread is already loading it. v0 is 0, the value expected of from-b.
    std::string ta = "(ns " + a + ")\n(def from-b " + b + "/v0)\n", tb = "(ns " + b + ")\n";
    for (int i = 0; i < 200; i++) {
      ta += "(def a" + std::to_string(i) + " " + std::to_string(i) + ")\n";
      tb += "(def v" + std::to_string(i) + " " + std::to_string(i) + ")\n";
    }
    dir.write("one/" + a + ".qk", ta);
    dir.write("one/" + b + ".qk", tb);
    std::atomic<int> done{0}, ok{0};
    std::string err = stderrOf([&] {
      for (const std::string* n : {&a, &b}) {
        // n points at a or b, which outlive the loop, so copying the pointer is enough.
        vm::spawnThread([&done, &ok, n] {
          if (vm::RequireNS(*n).ok()) ok++;
          done++;
        });
      }
      // The wait is bounded to 10000 sleeps of 1 ms, about ten seconds, so two loads stuck on each
      // other fail the test instead of hanging it.
      for (int i = 0; i < 10000 && done.load() < 2; i++) usleep(1000);
    });
    ASSERT_EQ(done.load(), 2) << "round " << round;
    EXPECT_EQ(ok.load(), 2) << "round " << round;
    // A failed load reports on standard error, so even a failure that was later retried would show
    // up here.
    EXPECT_EQ(err, "") << "round " << round;
    EXPECT_EQ(value(a, "from-b"), "0") << "round " << round;
    vm::Namespace* nb = vm::FindNS(b);
    ASSERT_TRUE(nb);
    EXPECT_EQ(nb->Vars().size(), 200u);
    for (auto& e : nb->Vars()) EXPECT_EQ(e.name[0], 'v');
    vm::Namespace* na = vm::FindNS(a);
    ASSERT_TRUE(na);
    for (auto& e : na->Vars()) EXPECT_TRUE(e.name[0] == 'a' || e.name == "from-b") << e.name;
    EXPECT_EQ(compiler::CurrentNS(), user);
  }
}
}  // namespace
