#include "qk/repl_editing.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "compiler/reader.h"

using qk::cli::decodeUtf8;
using qk::cli::encodeUtf8;

namespace {

std::string paint(const std::string& s) {
  qk::cli::syntaxHighlighter h;
  return encodeUtf8(h.Paint(decodeUtf8(s), 0));
}

TEST(Highlighter, ColoursTheFirstFormsTokens) {
  qk::compiler::readerInit();
  struct Case {
    const char* line;
    const char* shown;
  } cases[] = {
      {"", ""},
      // Parentheses yellow, def bold, the string cyan with its quotes, the
      // symbol plain; 42 is after the first form, so plain too.
      {"(def x \"a\") 42",
       "\x1b[33m(\x1b[0m\x1b[1mdef\x1b[0m x \x1b[36m\"a\"\x1b[0m\x1b[33m)\x1b[0m 42"},
      {":k 1", "\x1b[34m:k\x1b[0m 1"},
      // An unfinished string: what was recorded before the error is coloured.
      {"(f \"abc", "\x1b[33m(\x1b[0mf \"abc"},
      // Positions count characters, not bytes.
      {"(\xce\xbb 1)", "\x1b[33m(\x1b[0m\xce\xbb \x1b[35m1\x1b[0m\x1b[33m)\x1b[0m"},
  };
  for (auto& c : cases) EXPECT_EQ(paint(c.line), c.shown) << c.line;
}

TEST(Completer, WordBeforeTheCursor) {
  std::vector<std::string> asked;
  qk::cli::completer comp([&](std::string_view w) {
    asked.emplace_back(w);
    return std::vector<std::string>{"map", "max"};
  });
  struct Case {
    const char* line;
    size_t pos;
    const char* word;
  } cases[] = {
      {"(ma", 3, "ma"},
      {"(str/jo", 7, "str/jo"},
      {"(f a,b", 6, "a,b"},      // the comma is not a delimiter
      {"#{:a @x", 7, "x"},
      {"(map inc [1 2]", 4, "map"},  // the cursor inside the line
      {"ab", 99, "ab"},          // a cursor past the end counts as the end
      {"(f ", 3, ""},
      {"x\u3000y", 3, "y"},      // Unicode white space
  };
  for (auto& c : cases) {
    asked.clear();
    auto line = decodeUtf8(c.line);
    auto r = comp.Do(line, c.pos);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], c.word) << c.line;
    EXPECT_EQ(r.wordLength, decodeUtf8(c.word).size()) << c.line;
    ASSERT_EQ(r.candidates.size(), 2u);
    EXPECT_EQ(encodeUtf8(r.candidates[0]), "map ");
  }
}

TEST(HistoryFile, FromHome) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(qk::cli::historyFile(), "/home/someone/.qk_history");
  setenv("HOME", "", 1);
  EXPECT_EQ(qk::cli::historyFile(), "");
  if (old) setenv("HOME", saved.c_str(), 1);
}

}  // namespace
