/*
 * Checks the regex builtins that search, match a whole text, list matches and compile patterns,
 * comparing printed results as text. Search cases compile the pattern first and hand it to the
 * builtin with the subject text. Bad arguments and bad patterns are expected as error texts, the
 * latter quoting the part of the pattern at fault.
 */
#include <gtest/gtest.h>

#include "support/rt_test_util.h"
#include "vm/data/regex.h"

using namespace qk::rt::testing;
using qk::vm::NewString;

TEST(RegexBuiltins, Searches) {
  // For reFind and reMatches a match is a string, or with groups a vector of the whole match and
  // each group, where a group that took no part is "" and not nil; reSeq gives whole matches only.
  // reMatches does not try the other branch: a|ab prefers a, which leaves the b of ab over, so the
  // result is nil. x* on axb matches empty at 0, x at 1 and empty at the end, but not empty right
  // behind the x.
  struct {
    qk::vm::Result (*fn)(qk::vm::Args);
    const char* pattern;
    const char* text;
    const char* want;
  } cases[] = {
      {qk::rt::reFind, "\\d+", "ab12cd34", "\"12\""},
      {qk::rt::reFind, "(\\d)(x)?", "a1", "[\"1\" \"1\" \"\"]"},
      {qk::rt::reFind, "z", "abc", "nil"},
      {qk::rt::reFind, "(?i)abc", "xABC", "\"ABC\""},
      {qk::rt::reFind, "a|ab", "ab", "\"a\""},
      {qk::rt::reMatches, "\\d+", "123", "\"123\""},
      {qk::rt::reMatches, "\\d+", "123a", "nil"},
      {qk::rt::reMatches, "a|ab", "ab", "nil"},
      {qk::rt::reMatches, "(a)(b)", "ab", "[\"ab\" \"a\" \"b\"]"},
      {qk::rt::reMatches, "", "", "\"\""},
      {qk::rt::reSeq, "\\d", "a1b2", "(\"1\" \"2\")"},
      {qk::rt::reSeq, "(\\d)", "a1", "(\"1\")"},
      {qk::rt::reSeq, "\\d", "ab", "()"},
      {qk::rt::reSeq, "x*", "axb", "(\"\" \"x\" \"\")"},
      {qk::rt::reSeq, "", "é", "(\"\" \"\")"},
      {qk::rt::reGroups, "(\\w)(\\d)", "a1 b2", "[[\"a1\" \"a\" \"1\"] [\"b2\" \"b\" \"2\"]]"},
      {qk::rt::reGroups, "\\d", "a1", "[[\"1\"]]"},
      {qk::rt::reGroups, "\\d", "ab", "nil"},
      {qk::rt::reGroups, "(a)|(b)", "ab", "[[\"a\" \"a\" \"\"] [\"b\" \"\" \"b\"]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.fn, {re(c.pattern), s(c.text)}), c.want) << c.pattern << " on " << c.text;
}

TEST(RegexBuiltins, ArgumentErrors) {
  check({
      {QK_B(reFind), {"\"a\"", "\"a\""}, "error: re-find expected Regex"},
      {QK_B(reMatches), {"\"a\"", "\"a\""}, "error: re-matches expected Regex"},
      {QK_B(reSeq), {"nil", "\"a\""}, "error: re-seq expected Regex"},
      {QK_B(reGroups), {"1", "\"a\""}, "error: re-groups expected Regex"},
      {QK_B(reFind), {"\"a\""}, "error: wrong number of arguments 1"},
      {QK_B(reGroups), {"\"a\""}, "error: re-groups expects 2 args"},
      {QK_B(rePattern), {"1"}, "error: regex expected String"},
      {QK_B(rePattern), {}, "error: wrong number of arguments 0"},
  });
  // A real regex comes first, so the check of the text argument is reached.
  EXPECT_EQ(run(qk::rt::reFind, {re("a"), qk::vm::NIL}), "error: re-find expected String");
  EXPECT_EQ(run(qk::rt::reGroups, {re("a"), qk::vm::MakeInt(1)}), "error: re-groups expected String");
  EXPECT_EQ(run(qk::rt::rePattern, {s("a\\d")}), "#\"a\\\\d\"");
}

TEST(RegexBuiltins, CompileErrorTexts) {
  // Strings and not char pointers, because the nesting rows are built at run time. 1001 levels is
  // one past the limit. In the row with three counts of 1000 each is allowed alone, but nested
  // they multiply and are refused.
  struct {
    std::string pattern;
    std::string want;
  } cases[] = {
      {"a(b", "missing closing ): `a(b`"},
      {"[ab", "missing closing ]: `[ab`"},
      {"*a", "missing argument to repetition operator: `*`"},
      {"a**", "invalid nested repetition operator: `**`"},
      {"a{1001}", "invalid repeat count: `{1001}`"},
      {"a{3,2}", "invalid repeat count: `{3,2}`"},
      {"\\q", "invalid escape sequence: `\\q`"},
      {"a\\", "trailing backslash at end of expression: ``"},
      {"a)", "unexpected ): `a)`"},
      {"[z-a]", "invalid character class range: `z-a`"},
      {"[[:foo:]]", "invalid character class range: `[:foo:]`"},
      {"(?=a)", "invalid or unsupported Perl syntax: `(?=`"},
      {"(?P<>a)", "invalid named capture: `(?P<>`"},
      {"a\xff", "invalid UTF-8: `a\xff`"},
      {std::string(1001, '(') + std::string(1001, ')'),
       "expression nests too deeply: `" + std::string(1001, '(') + std::string(1001, ')') + "`"},
      {"((a{1000}){1000}){1000}", "invalid repeat count: `{1000}`"},
      {"\\pL{1000}", "expression too large: `\\pL{1000}`"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run(qk::rt::rePattern, {NewString(c.pattern)}), "error: error parsing regexp: " + c.want) << c.pattern;
  // 1000 levels are still fine.
  std::string deep = std::string(1000, '(') + "a" + std::string(1000, ')');
  EXPECT_EQ(run(qk::rt::reMatches, {qk::rt::rePattern(qk::vm::Args(Values{NewString(deep)})).val, s("a")}),
            "[" + [] {
              // The whole match, followed by the 1000 groups: 1001 copies of "a" in the vector.
              std::string parts = "\"a\"";
              for (int i = 0; i < 1000; i++) parts += " \"a\"";
              return parts;
            }() + "]");
}
