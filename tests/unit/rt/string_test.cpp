/*
 * Pins the results and error texts of the string builtins, from splitting and replacing to
 * trimming, case mapping and searching. Tables hand check a builtin with its arguments written as
 * source text; cases that need a regex or a raw byte build their values directly and go through
 * run. Positions and lengths count characters, not bytes, which the rows with accented letters
 * bring out.
 */
#include <gtest/gtest.h>

#include "support/rt_test_util.h"
#include "vm/data/regex.h"

using namespace qk::rt::testing;
using qk::vm::NewString;

TEST(StringBuiltins, LinesAndSplit) {
  // lines breaks at \n only, so a \r stays on its line and a final newline yields a last empty
  // string. split without a separator, or with an empty one, cuts into characters, so empty text
  // gives (). With a separator empty text is one empty piece, and empty pieces at either end are
  // kept.
  check({
      {QK_B(lines), {"\"\""}, "[\"\"]"},
      {QK_B(lines), {"\"a\r\nb\""}, "[\"a\\r\" \"b\"]"},
      {QK_B(lines), {"\"a\nb\n\""}, "[\"a\" \"b\" \"\"]"},
      {QK_B(lines), {"1"}, "error: lines expected String"},
      {QK_B(lines), {}, "error: wrong number of arguments 0"},
      {QK_B(split), {"\"\""}, "()"},
      {QK_B(split), {"\"\"", "\",\""}, "(\"\")"},
      {QK_B(split), {"\"héllo\""}, "(\"h\" \"é\" \"l\" \"l\" \"o\")"},
      {QK_B(split), {"\"ab\"", "\"\""}, "(\"a\" \"b\")"},
      {QK_B(split), {"\"a,,b,\"", "\",\""}, "(\"a\" \"\" \"b\" \"\")"},
      {QK_B(split), {"\",a\"", "\",\""}, "(\"\" \"a\")"},
      {QK_B(split), {"\"a::b\"", "\"::\""}, "(\"a\" \"b\")"},
      {QK_B(split), {"nil"}, "error: split expected String"},
      {QK_B(split), {"\"a\"", "1"}, "error: split expected String or Regex"},
      {QK_B(split), {"\"a\"", "\",\"", "1"}, "error: wrong number of arguments 3"},
  });
  // A byte that is not UTF-8 stays a piece of its own.
  EXPECT_EQ(run(qk::rt::split, {s("a\xff")}), "(\"a\" \"\\xff\")");
  // Regex splitting follows the same rules. \d matches one digit, so 22 in a1b22c is two
  // separators with an empty piece between them. " *" can match nothing at all, yet leaves no
  // empty pieces.
  struct {
    const char* text;
    const char* pattern;
    const char* want;
  } cases[] = {
      {"abc", "", "(\"a\" \"b\" \"c\")"},
      {"a1b22c", "\\d", "(\"a\" \"b\" \"\" \"c\")"},
      {"", "x", "(\"\")"},
      {"", "", "()"},
      {"a,b,", ",", "(\"a\" \"b\" \"\")"},
      {",a", ",", "(\"\" \"a\")"},
      {"abc", "x", "(\"abc\")"},
      {"a b  c", " *", "(\"a\" \"b\" \"c\")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run(qk::rt::split, {s(c.text), re(c.pattern)}), c.want) << c.text << " / " << c.pattern;
}

TEST(StringBuiltins, Replace) {
  // Matches are taken from the left without overlap: in aaa the first two letters become b and the
  // last a remains. An empty target matches before each character and once at the end. The
  // replacement's type is checked before the target's, so ("a" 1 2) complains about the String and
  // ("a" 1 "b") about the String or Regex.
  check({
      {QK_B(strReplace), {"\"aaa\"", "\"aa\"", "\"b\""}, "\"ba\""},
      {QK_B(strReplace), {"\"ab\"", "\"\"", "\"-\""}, "\"-a-b-\""},
      {QK_B(strReplace), {"\"\"", "\"\"", "\"-\""}, "\"-\""},
      {QK_B(strReplace), {"\"abc\"", "\"x\"", "\"y\""}, "\"abc\""},
      {QK_B(strReplace), {"\"a\"", "1", "2"}, "error: str-replace expected String"},
      {QK_B(strReplace), {"\"a\"", "1", "\"b\""}, "error: str-replace expected String or Regex"},
      {QK_B(strReplace), {"1", "\"a\"", "\"b\""}, "error: str-replace expected String"},
      {QK_B(strReplace), {"\"a\"", "\"a\""}, "error: wrong number of arguments 2"},
  });
  // A group name after $ runs as far as it can: $1x means a group called 1x, which does not exist
  // and gives nothing, while ${1}x gives b and then x. $$ is a literal dollar, and so is a $ that
  // starts no complete reference. For x* in axb, the end of the matched x does not count as
  // another empty match, so only three dashes appear.
  struct {
    const char* text;
    const char* pattern;
    const char* repl;
    const char* want;
  } cases[] = {
      {"John Smith", "(\\w+) (\\w+)", "$2, $1", "\"Smith, John\""},
      {"abc", "(b)", "[$1x]", "\"a[]c\""},
      {"abc", "(b)", "[${1}x]", "\"a[bx]c\""},
      {"abc", "b", "$$", "\"a$c\""},
      {"abc", "(b)", "[$2]", "\"a[]c\""},
      {"abc", "(?P<m>b)", "<$m>", "\"a<b>c\""},
      {"abc", "b", "$", "\"a$c\""},
      {"abc", "b", "${", "\"a${c\""},
      {"axb", "x*", "-", "\"-a-b-\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run(qk::rt::strReplace, {s(c.text), re(c.pattern), s(c.repl)}), c.want) << c.pattern << " " << c.repl;
}

TEST(StringBuiltins, TrimsAndCase) {
  // The three trims do not strip the same characters: trim removes a no-break space and a vertical
  // tab, but triml keeps the first and trimr the second. Case mapping goes character by character,
  // so ß, which has no single capital in that mapping, stays.
  check({
      {QK_B(trim), {"\"\xc2\xa0x\x0b\""}, "\"x\""},
      {QK_B(trim), {"\" \t\n\""}, "\"\""},
      {QK_B(trim), {"\"\xe3\x80\x80 a b \xe2\x80\xa8\""}, "\"a b\""},
      {QK_B(triml), {"\"\xc2\xa0x\""}, "\"\\u00a0x\""},
      {QK_B(triml), {"\" \t\r\nx \""}, "\"x \""},
      {QK_B(trimr), {"\"x\x0b\""}, "\"x\\v\""},
      {QK_B(trimr), {"\" x \r\n\""}, "\" x\""},
      {QK_B(trim), {"1"}, "error: trim expected String"},
      {QK_B(triml), {"nil"}, "error: triml expected String"},
      {QK_B(trimr), {":a"}, "error: trimr expected String"},
      {QK_B(upperCase), {"\"straße\""}, "\"STRAßE\""},
      {QK_B(lowerCase), {"\"ÀB\""}, "\"àb\""},
      {QK_B(upperCase), {"\"ǆ\""}, "\"Ǆ\""},
      {QK_B(upperCase), {"1"}, "error: upper-case expected String"},
      {QK_B(lowerCase), {"\"a\"", "\"b\""}, "error: wrong number of arguments 2"},
  });
  // Case mapping replaces a byte that is not UTF-8 with U+FFFD, three bytes long, whereas split
  // keeps such a byte.
  EXPECT_EQ(run(qk::rt::upperCase, {s("a\xff")}), "\"A\xef\xbf\xbd\"");
}

TEST(StringBuiltins, Tests) {
  // An empty prefix or substring is found in any text, even an empty one. A character is not
  // accepted in place of a string here, though index-of does take one.
  check({
      {QK_B(startsWith), {"\"a\"", "\"\""}, "true"},
      {QK_B(startsWith), {"\"abc\"", "\"ab\""}, "true"},
      {QK_B(startsWith), {"\"a\"", "\"ab\""}, "false"},
      {QK_B(endsWith), {"\"a\"", "\"ab\""}, "false"},
      {QK_B(endsWith), {"\"abc\"", "\"bc\""}, "true"},
      {QK_B(includes), {"\"\"", "\"\""}, "true"},
      {QK_B(includes), {"\"abc\"", "\"bd\""}, "false"},
      {QK_B(startsWith), {"1", "\"a\""}, "error: starts-with? expected String"},
      {QK_B(startsWith), {"\"a\"", "\\a"}, "error: starts-with? expected String prefix"},
      {QK_B(endsWith), {"\"a\"", "nil"}, "error: ends-with? expected String suffix"},
      {QK_B(includes), {"\"a\"", "1"}, "error: includes? expected String substr"},
      {QK_B(includes), {"\"a\""}, "error: wrong number of arguments 1"},
  });
}

TEST(StringBuiltins, SubsAndIndexes) {
  // subs takes start up to but not including end; start may equal the length. Start is
  // range-checked before end's type is looked at, so (subs "abc" 4 1.0) reports the range.
  // index-of answers nil for a start outside the text. last-index-of searches only the first
  // from+1 characters, and the match must fit in them: from 4 in abcabc leaves abcab, so bc is
  // found at 1, not 4. From -1 leaves nothing, where only an empty string is found, and a huge
  // from means the whole text.
  check({
      {QK_B(subs), {"\"héllo\"", "1", "2"}, "\"é\""},
      {QK_B(subs), {"\"abc\"", "3"}, "\"\""},
      {QK_B(subs), {"\"abc\"", "1"}, "\"bc\""},
      {QK_B(subs), {"\"abc\"", "4"}, "error: string index out of range"},
      {QK_B(subs), {"\"abc\"", "-1"}, "error: string index out of range"},
      {QK_B(subs), {"\"abc\"", "2", "1"}, "error: string index out of range"},
      {QK_B(subs), {"\"abc\"", "1", "4"}, "error: string index out of range"},
      {QK_B(subs), {"\"abc\"", "1.0"}, "error: subs expected Int start"},
      {QK_B(subs), {"\"abc\"", "4", "1.0"}, "error: string index out of range"},
      {QK_B(subs), {"\"abc\"", "1", "nil"}, "error: subs expected Int end"},
      {QK_B(subs), {"nil", "1"}, "error: subs expected String"},
      {QK_B(subs), {"\"abc\""}, "error: wrong number of arguments 1"},
      {QK_B(indexOf), {"\"abcabc\"", "\"c\"", "3"}, "5"},
      {QK_B(indexOf), {"\"abc\"", "\"\"", "2"}, "2"},
      {QK_B(indexOf), {"\"abc\"", "\"a\"", "4"}, "nil"},
      {QK_B(indexOf), {"\"abc\"", "\"a\"", "-1"}, "nil"},
      {QK_B(indexOf), {"\"abc\"", "\\b"}, "1"},
      {QK_B(indexOf), {"\"héllo\"", "\"l\""}, "2"},
      {QK_B(indexOf), {"\"abc\"", "\"d\""}, "nil"},
      {QK_B(indexOf), {"1", "\"a\""}, "error: index-of expected String as first arg"},
      {QK_B(indexOf), {"\"a\"", "1"}, "error: index-of expected String or Char as second arg"},
      {QK_B(indexOf), {"\"a\"", "\"a\"", "1.0"}, "error: index-of expected Int as third arg"},
      {QK_B(lastIndexOf), {"\"abcabc\"", "\"bc\""}, "4"},
      {QK_B(lastIndexOf), {"\"abcabc\"", "\"bc\"", "4"}, "1"},
      {QK_B(lastIndexOf), {"\"abc\"", "\"\"", "1"}, "2"},
      {QK_B(lastIndexOf), {"\"abc\"", "\"\""}, "3"},
      {QK_B(lastIndexOf), {"\"abc\"", "\"a\"", "-1"}, "nil"},
      {QK_B(lastIndexOf), {"\"abc\"", "\"\"", "-1"}, "0"},
      {QK_B(lastIndexOf), {"\"abc\"", "\"a\"", "-5"}, "nil"},
      {QK_B(lastIndexOf), {"\"abc\"", "\"c\"", "1000000"}, "2"},
      {QK_B(lastIndexOf), {"\"héé\"", "\\é"}, "2"},
      {QK_B(lastIndexOf), {"\"a\"", ":a"}, "error: last-index-of expected String or Char as second arg"},
      {QK_B(lastIndexOf), {"\"a\"", "\"a\"", "nil"}, "error: last-index-of expected Int as third arg"},
  });
}
