/*
 * Checks the parts that go into a self-contained web page: script string literals, the template
 * they fill, the line reporting the output size, gzip compression and the search for the source
 * tree. Literals are escaped before they enter the template, since filling copies them unchanged.
 * The source tree test changes the disk and the environment, and undoes both at the end.
 */
#include "qk/webapp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <string>

#include "qk/webapp_assets.h"

namespace {

using qk::cli::fillPageTemplate;
using qk::cli::jsonStringLiteral;

TEST(Webapp, JsonLiteralEscapesMarkupAndSeparators) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"</script><b>&amp;", "\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026amp;\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"a\nb\tc\r", "\"a\\nb\\tc\\r\""},
      {std::string("\x01\x1b", 2), "\"\\u0001\\u001b\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", "\"\\u2028|\\u2029\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"bad\xff", "\"bad\\ufffd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonStringLiteral(c.in), c.want) << c.in;
}

TEST(Webapp, TemplateFillsTwoPlaceholdersAndHalvesPercents) {
  // Only the first two %s are filled; a third stays as text.
  EXPECT_EQ(fillPageTemplate("w: 100%%; a=%s; b=%s; c=%s", "\"A\"", "\"B\""), "w: 100%; a=\"A\"; b=\"B\"; c=%s");
  // A filled literal is not scanned again.
  EXPECT_EQ(fillPageTemplate("%s|%s", "%%s", "x"), "%%s|x");
}

TEST(Webapp, FilledPageKeepsItsPercentsAndHasNoRawLessThanFromLiterals) {
  std::string page = fillPageTemplate(qk::cli::webapp::kPageTemplate, jsonStringLiteral("if (a<b) x='</script>';"),
                                      jsonStringLiteral("H4sI<>"));
  EXPECT_NE(page.find("width: 100%;"), std::string::npos);
  EXPECT_NE(page.find("top: 50%;"), std::string::npos);
  // Neither literal passed in holds a percent sign, so a doubled one could only be left over from
  // the template.
  EXPECT_EQ(page.find("%%"), std::string::npos);
  EXPECT_NE(page.find("const WASM_EXEC_JS = \"if (a\\u003cb) x='\\u003c/script\\u003e';\";"), std::string::npos);
  EXPECT_NE(page.find("const WASM_GZ_B64 = \"H4sI\\u003c\\u003e\";"), std::string::npos);
  EXPECT_NE(page.find("<title>quenk app</title>"), std::string::npos);
  if (qk::cli::webapp::kTerminalWidgetBuiltIn) {
    EXPECT_EQ(page.find("@XTERM_JS@"), std::string::npos);
    EXPECT_NE(page.find("Copyright (c) 2017-2019, The xterm.js authors"), std::string::npos);
    EXPECT_EQ(page.find("cdn"), std::string::npos);  // nothing is fetched at view time
  }
}

TEST(Webapp, OutputLineRoundsToOneDecimal) {
  // A megabyte is 1048576 bytes here: 3145728 is exactly three, and 1153434 is just over 1.1.
  EXPECT_EQ(qk::cli::outputLine("o/index.html", 3145728), "output: o/index.html (3.0 MB)\n");
  EXPECT_EQ(qk::cli::outputLine("x", 1153434), "output: x (1.1 MB)\n");
  EXPECT_EQ(qk::cli::outputLine("x", 0), "output: x (0.0 MB)\n");
}

TEST(Webapp, GzipIsReadableBack) {
  std::string data;
  for (int i = 0; i < 5000; i++) data += "fn" + std::to_string(i % 97);
  std::string gz;
  ASSERT_EQ(qk::cli::gzipBest(data, gz), nullptr);
  // The fixed gzip header is ten bytes long; stopping here keeps the indexes below in range.
  ASSERT_GE(gz.size(), 10u);
  EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
  EXPECT_EQ(static_cast<unsigned char>(gz[8]), 2);  // best compression
  z_stream z{};
  // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer.
  ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  // The spare 16 bytes let output that is too long show up as a difference.
  std::string back(data.size() + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(gz.data());
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = reinterpret_cast<Bytef*>(back.data());
  z.avail_out = static_cast<uInt>(back.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  back.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(back, data);
}

TEST(Webapp, ModuleRootIsTheNearestTreeDeclaringTheProject) {
  char tmpl[] = "/tmp/qk-webapp-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  ASSERT_EQ(mkdir((root + "/a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/a/b").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/a/b/c").c_str(), 0755), 0);
  std::ofstream(root + "/a/CMakeLists.txt") << "cmake_minimum_required(VERSION 3.25)\nproject(qk LANGUAGES C CXX)\n";
  std::ofstream(root + "/a/b/CMakeLists.txt") << "project(other)\n";
  // The search climbs from c, which has no CMakeLists.txt, past b, which declares another project,
  // to a.
  EXPECT_EQ(qk::cli::findModuleRoot(root + "/a/b/c"), root + "/a");
  // It never looks downwards, so the project in a is not found from its parent.
  EXPECT_EQ(qk::cli::findModuleRoot(root), "");
  EXPECT_EQ(qk::cli::findModuleRoot("."), "");
  EXPECT_EQ(qk::cli::findModuleRoot("/"), "");

  setenv("QUENK_SRC", (root + "/a/b").c_str(), 1);
  std::string dir;
  EXPECT_EQ(qk::cli::findQuenkModuleDir(dir), nullptr);
  EXPECT_EQ(dir, root + "/a/b");  // taken as given, even without the project
  // The environment belongs to the whole process, so a value left behind would steer later
  // lookups.
  unsetenv("QUENK_SRC");
  system(("rm -rf " + root).c_str());
}

}  // namespace
