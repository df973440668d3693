/*
 * Exercises the regular expression type from compiling and printing a pattern to replacing,
 * finding and splitting text. Patterns go through rx, which expects them to compile, and result
 * lists through joined, which flattens them to one string so that whole results fit into table
 * rows. Compile errors are checked on NewRegex directly.
 */
#include <gtest/gtest.h>

#include "vm/data/regex.h"
#include "vm/data/types.h"

using namespace qk::vm;

namespace {
Regex* rx(const char* pattern) {
  Result r = NewRegex(pattern);
  EXPECT_EQ(r.err, nullptr) << pattern;
  return r.val.as<Regex>();
}
std::string joined(const std::optional<std::vector<std::string>>& v) {
  if (!v) return "<none>";
  std::string s;
  for (const auto& p : *v) s += "[" + p + "]";
  return s;
}
}  // namespace

TEST(Regex, PrintAndPattern) {
  Regex* r = rx("\\d+\"x");
  EXPECT_EQ(r->Pattern(), "\\d+\"x");
  // The printed form is a literal: the backslash is doubled and the quote escaped, whereas Pattern
  // returns the text as it was given.
  EXPECT_EQ(Value(r).String(), "#\"\\\\d+\\\"x\"");
  EXPECT_EQ(r->Type(), RegexType);
  EXPECT_EQ(r->Unbox().obj, r);
}

TEST(Regex, CompileErrors) {
  for (const char* bad : {"(", "a{2,1}", "\\1", "[z-a]"}) {
    Result r = NewRegex(bad);
    ASSERT_NE(r.err, nullptr) << bad;
    EXPECT_TRUE(r.val.isNil());
    // rfind limited to position 0 is a test for the prefix; the rest of the message is left open.
    EXPECT_EQ(r.err->Text().rfind("error parsing regexp: ", 0), 0u) << r.err->Text();
  }
}

TEST(Regex, ReplaceAll) {
  struct Case {
    const char* pattern;
    const char* text;
    const char* repl;
    const char* want;
  };
  // A reference without braces takes the longest run of word characters, so "$1x" asks for a group
  // named "1x", while "${1}x" ends at the brace. An unknown group or one that took no part expands
  // to nothing. A malformed reference such as "${1" is copied as it stands.
  const Case cases[] = {
      {"(b)", "abc", "[$1]", "a[b]c"},
      {"(b)", "abc", "[$2]", "a[]c"},
      {"(b)", "abc", "$$1", "a$1c"},
      {"(b)", "abc", "${1}x", "abxc"},
      {"(b)", "abc", "$1x", "ac"},  // the reference is "1x", no such group
      {"(?P<w>b)", "abc", "<$w>", "a<b>c"},
      {"(?P<w>b)", "abc", "<$wx>", "a<>c"},  // the longest name
      {"(?P<w>b)", "abc", "<${w}x>", "a<bx>c"},
      {"(b)", "abc", "x${01}y", "axyc"},  // several digits from 0: a name, not group 1
      {"(b)", "abc", "x$01y", "axc"},
      {"(b)", "abc", "[$0|${0}]", "a[b|b]c"},
      {"(?P<01>b)", "abc", "[${01}]", "a[b]c"},
      {"(b)", "abc", "$$$1", "a$bc"},
      {"(b)", "abc", "$", "a$c"},
      {"(b)", "abc", "${1", "a${1c"},
      {"(x)?b", "abc", "[$1]", "a[]c"},  // a group that took no part
      {"", "abc", "-", "-a-b-c-"},
      {"x*", "abc", "-", "-a-b-c-"},
      {"a*", "baaac", "-", "-b-c-"},  // no replacement for the empty match right after "aaa"
      {"\xc3\xa9?", "\xc3\xa9x", "-", "-x-"},
  };
  for (const Case& c : cases) EXPECT_EQ(rx(c.pattern)->ReplaceAll(c.text, c.repl), c.want) << c.pattern << " " << c.repl;
}

TEST(Regex, Find) {
  EXPECT_EQ(joined(rx("(a)(x)?(b)")->FindStringSubmatch("zab")), "[ab][a][][b]");
  EXPECT_EQ(joined(rx("q")->FindStringSubmatch("zab")), "<none>");
  EXPECT_EQ(joined(rx("a+")->FindAllString("aabaaa", -1)), "[aa][aaa]");
  EXPECT_EQ(joined(rx("a+")->FindAllString("aabaaa", 1)), "[aa]");
  // The empty match at "b" and the one at the end are reported; the one directly after "aaa" is
  // dropped, as in ReplaceAll.
  EXPECT_EQ(joined(rx("a*")->FindAllString("baaac", -1)), "[][aaa][]");
  EXPECT_EQ(joined(rx("q")->FindAllString("abc", -1)), "<none>");
  EXPECT_EQ(joined(rx("a")->FindAllString("aaa", 0)), "<none>");
  // ^ matches only at the start of the whole text, not at later search positions.
  EXPECT_EQ(joined(rx("^a")->FindAllString("aaa", -1)), "[a]");
  std::string many;
  for (int i = 0; i < 17; i++) many += "(.)";
  auto groups = rx(many.c_str())->FindStringSubmatch("abcdefghijklmnopqrs");
  ASSERT_TRUE(groups);
  // Seventeen groups plus the whole match at index 0, so index 17 is the seventeenth letter, "q".
  ASSERT_EQ(groups->size(), 18u);
  EXPECT_EQ((*groups)[17], "q");
  auto all = rx("(\\w)(\\d)?")->FindAllStringSubmatch("a1b", -1);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(joined((*all)[0]), "[a1][a][1]");
  // The optional digit took no part in this match, yet its group keeps its place as an empty
  // string.
  EXPECT_EQ(joined((*all)[1]), "[b][b][]");
}

TEST(Regex, Split) {
  struct Case {
    const char* pattern;
    const char* text;
    int64_t n;
    const char* want;
  };
  // n limits the number of pieces, and the last piece keeps the unsplit rest: 2 turns "a,b," into
  // "a" and "b,". Zero gives no result at all and -1 sets no limit.
  const Case cases[] = {
      {",", "a,b,", -1, "[a][b][]"},
      {",", "a,b,", 2, "[a][b,]"},
      {",", "a,b,", 0, "<none>"},
      {",", "", -1, "[]"},
      {"", "", -1, ""},
      {"", "abc", -1, "[a][b][c]"},
      {",", "abc", -1, "[abc]"},
      {",", ",a", -1, "[][a]"},
      {"x*", "axb", -1, "[a][b]"},
      {",", "a,b,c", 1, "[a,b,c]"},
  };
  for (const Case& c : cases) EXPECT_EQ(joined(rx(c.pattern)->Split(c.text, c.n)), c.want) << c.pattern << " " << c.text;
}
