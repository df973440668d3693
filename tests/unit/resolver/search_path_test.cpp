/*
 * Covers the path rules the resolver builds on, without loading any namespace: splitting a search
 * path, turning a namespace name into candidate files, joining a directory to a file, and reading
 * the paths out of deps.edn. The first three are checked on plain strings; the last needs a real
 * directory and an initialised reader.
 */
#include "resolver/search_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "compiler/reader.h"

using qk::resolver::joinPath;
using qk::resolver::namespaceFileCandidates;
using qk::resolver::ParseSearchPaths;
using qk::resolver::PathsFromDepsEdn;
using Paths = std::vector<std::string>;

namespace {

TEST(SearchPath, ParseDropsEmptyPieces) {
  EXPECT_EQ(ParseSearchPaths("src::lib:"), (Paths{"src", "lib"}));
  EXPECT_EQ(ParseSearchPaths(":/abs/x"), (Paths{"/abs/x"}));
  EXPECT_TRUE(ParseSearchPaths("").empty());
  EXPECT_TRUE(ParseSearchPaths(":::").empty());
}

TEST(SearchPath, FileCandidates) {
  // Order is priority: the dashed and then the underscored spelling with .qk, then the same pair
  // with .cljc. Dots become directory separators.
  EXPECT_EQ(namespaceFileCandidates("my.lib-x.core"),
            (Paths{"my/lib-x/core.qk", "my/lib_x/core.qk", "my/lib-x/core.cljc", "my/lib_x/core.cljc"}));
  EXPECT_EQ(namespaceFileCandidates("a")[0], "a.qk");
}

TEST(SearchPath, JoinCleans) {
  struct Case {
    const char* dir;
    const char* file;
    const char* joined;
  } cases[] = {
      {".", "a/b.qk", "a/b.qk"},       {"src/", "a.qk", "src/a.qk"},   {"./src//x/", "a.qk", "src/x/a.qk"},
      {"/abs/", "a.qk", "/abs/a.qk"},  {"src/../lib", "a.qk", "lib/a.qk"}, {"../up", "a.qk", "../up/a.qk"},
      {"/", "../a.qk", "/a.qk"},       {"", "a.qk", "a.qk"},
  };
  // Cleaning works on the text alone: "src/../lib" becomes "lib" although no such directories
  // exist. A leading ".." is kept in a relative path but dropped at the root.
  for (auto& c : cases) EXPECT_EQ(joinPath(c.dir, c.file), c.joined) << c.dir << " + " << c.file;
}

// One directory per case, so a deps.edn from an earlier case cannot be read by a later one.
struct DepsDir {
  std::string dir;
  DepsDir() {
    char t[] = "/tmp/qk_deps_XXXXXX";
    dir = mkdtemp(t);
  }
  ~DepsDir() { (void)std::system(("rm -rf " + dir).c_str()); }
  void write(const std::string& text) { std::ofstream(dir + "/deps.edn") << text; }
};

TEST(SearchPath, DepsEdnPaths) {
  // These cases parse text without starting the front end, so the reader is set up here.
  qk::compiler::readerInit();
  struct Case {
    const char* text;
    Paths paths;
  } cases[] = {
      {R"({:paths ["src" "" 7 "lib"] :deps {}})", {"src", "lib"}},
      {R"({:paths ("src")})", {}},          // a list, not a vector
      {R"({:deps {}})", {}},                 // no :paths
      {R"([:paths ["src"]])", {}},           // not a map
      {R"({:paths ["src"])", {}},            // does not read
      {"", {}},
      {R"({:paths ["a"]} {:paths ["b"]})", {"a"}},  // the first form only
      {R"(;; comment
{:paths ["src/main"]})", {"src/main"}},
  };
  for (auto& c : cases) {
    DepsDir d;
    d.write(c.text);
    EXPECT_EQ(PathsFromDepsEdn(d.dir), c.paths) << c.text;
  }
  // With no deps.edn written, the answer is the same empty list as for one that does not read.
  DepsDir none;
  EXPECT_TRUE(PathsFromDepsEdn(none.dir).empty());
}

}  // namespace
