// The reader: atoms, collections, reader macros, positions, tokens and every
// reader error.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <set>

#include "compiler/compiler.h"
#include "compiler/namespace_env.h"
#include "compiler/reader.h"
#include "support/compiler_env.h"
#include "support/thread_util.h"
#include "vm/data/num/bigdecimal.h"
#include "vm/data/num/bigint.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/instant.h"
#include "vm/data/coll/list.h"
#include "vm/engine/namespace.h"
#include "vm/data/num/ratio.h"
#include "vm/engine/source_forms.h"
#include "vm/data/string.h"
#include "base/thread.h"
#include "vm/data/types.h"

namespace qk::compiler {
namespace {

using vm::Value;

// Reads the first form; "!" followed by the error's message on failure.
std::string readPrinted(std::string_view text) {
  LispReader r(text, "test");
  vm::Result res = r.Read();
  if (res.err) {
    const ReaderError* re = asReaderError(res.err);
    // Gives the message of the outermost layer only, without position or causes. That is why `')`
    // reads as "!reading quoted form" in the tables and not as the unmatched delimiter beneath it.
    // An error of another kind shows its whole text, so it cannot match by accident.
    return "!" + (re ? std::string(re->message) : res.err->Text());
  }
  return res.val.String();
}

Value readValue(std::string_view text) {
  LispReader r(text, "test");
  vm::Result res = r.Read();
  // EXPECT and not ASSERT, since a fatal check can only return from a function without a value.
  // After a failure the caller goes on with whatever value the result holds.
  EXPECT_EQ(res.err, nullptr) << text << ": " << (res.err ? res.err->Text() : "");
  return res.val;
}

// Every form of the text, printed, separated by " | "; stops at the end or
// at the first error.
std::string readAll(std::string_view text) {
  // One reader serves the whole text, so state left over from one form would show in the next.
  LispReader r(text, "test");
  std::string out;
  for (;;) {
    vm::Result res = r.Read();
    if (res.err) {
      // The clean end adds nothing to the output. Another error is put directly after the forms
      // read so far, without a separator.
      if (!isErrorEOF(res.err)) out += "!" + std::string(asReaderError(res.err)->message);
      return out;
    }
    if (!out.empty()) out += " | ";
    // A comment or a discarded form comes back as a void value; it is shown by name so that a test
    // can see it was returned and not silently passed over.
    out += res.val.is<vm::Void>() ? "<void>" : res.val.String();
  }
}

// A text and the printed form it must read as, or "!" and the message of the error. Printed forms
// are long forms, so 'a is written as (quote a).
struct Case {
  const char* text;
  const char* want;
};

// Reads resolve ::keywords against the current namespace: "user", with the
// alias str for the namespace "string".
void useUserNamespace() {
  testing::testCore();
  vm::Namespace* user = namespaceForInNS("user");
  // With this alias `::str/x` reads as `:string/x`, while an alias that is not set, as in
  // `::nope/x`, is an error.
  user->Alias(vm::NewSymbol("str"), namespaceForInNS("string"));
  SetCurrentNS(user);
}

TEST(Reader, Atoms) {
  // Needed before the table: the results of the `::` rows depend on the current namespace and its
  // aliases.
  useUserNamespace();
  // A leading 0 means octal only if the digits allow it: 017 is 15, but 08 and 019 are read as
  // decimal. 36rZZ is 35 * 36 + 35 = 1295. A float that is too small becomes 0.0, one that is too
  // large is refused. `\o101` is 65, the letter A, while `\o400` would be 256 and is refused. A
  // surrogate is no character alone, but a pair in a string is joined: D83D and DE00 give 1F600.
  const Case cases[] = {
      {"42", "42"},
      {"-5", "-5"},
      {"+5", "5"},
      {"0x1F", "31"},
      {"-0x10", "-16"},
      {"0X1f", "31"},
      {"017", "15"},
      {"-017", "-15"},
      {"08", "8"},
      {"019", "19"},
      {"2r1010", "10"},
      {"36rZZ", "1295"},
      {"-2r11", "-3"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1e3", "1000.0"},
      {"1.5", "1.5"},
      {"-2.5e-3", "-0.0025"},
      {"1e-400", "0.0"},
      {"1e400", "!invalid number: 1e400"},
      {"1abc", "!invalid number: 1abc"},
      {"1/0", "!invalid number: 1/0"},
      {"0x", "!invalid number: 0x"},
      {"37r1", "!invalid number: 37r1"},
      {"+", "+"},
      {"-", "-"},
      {"+a", "+a"},
      {"a#b", "a#b"},
      {"a'b", "a'b"},
      {"nil", "nil"},
      {"true", "true"},
      {"false", "false"},
      {"fn*", "fn*"},
      {":a", ":a"},
      {":a/b", ":a/b"},
      {":a/b/c", ":a/b/c"},
      {"::x", ":user/x"},
      {"::str/x", ":string/x"},
      {":", "!invalid token: :"},
      {":a:b", "!invalid token: :a:b"},
      {"::a:b", "!invalid token: ::a:b"},
      {"::/x", "!invalid token: ::/x"},
      {"::s/", "!invalid token: ::s/"},
      {"::s/a/b", "!invalid token: ::s/a/b"},
      {"::nope/x", "!invalid token: ::nope/x, namespace alias nope not found"},
      {"%", "%1"},
      {"%3", "%3"},
      {"%&", "%&"},
      {"\\a", "\\a"},
      {"\\space", "\\space"},
      {"\\newline", "\\newline"},
      {"\\tab", "\\tab"},
      {"\\return", "\\return"},
      {"\\u00e9", "\\\u00e9"},
      {"\\u0041", "\\A"},
      {"\\o101", "\\A"},
      {"\\o", "\\o"},
      {"\\u", "\\u"},
      {"\\ ", "\\space"},
      {"\\)", "\\)"},
      {"\\\u00e9", "\\\u00e9"},
      {"\\o400", "!invalid char constant \\o400"},
      {"\\uD800", "!invalid char constant \\uD800"},
      {"\\abc", "!invalid char constant \\abc"},
      {"\\uabc", "!invalid char constant \\uabc"},
      {"\\u110000", "!invalid char constant \\u110000"},
      {"\"a\\tb\"", "\"a\\tb\""},
      {"\"\\u0041\"", "\"A\""},
      {"\"\\uD83D\\uDE00\"", "\"\U0001F600\""},
      {"\"\\\"\\\\\\b\\f\\n\\r\"", "\"\\\"\\\\\\b\\f\\n\\r\""},
      {"\"a\nb\"", "\"a\\nb\""},
      {"\"\\q\"", "!unknown escape sequence \\q"},
      {"\"\\u00G0\"", "!invalid escape sequence \\u00"},
      {"\"\\u12\"", "!invalid escape sequence \\u12"},
      {"\"\\uDC00\"", "!unpaired low surrogate \\uDC00"},
      {"\"\\uD800x\"", "!unpaired high surrogate \\uD800"},
      {"\"\\uD800\\n\"", "!unpaired high surrogate \\uD800"},
      {"\"\\uD800\\u0041\"", "!invalid low surrogate \\u0041"},
      {"#\"a\\\"b\\d\"", "(re-pattern \"a\\\\\\\"b\\\\d\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(readPrinted(c.text), c.want) << c.text;
}

TEST(Reader, BigNumbers) {
  // A whole number that leaves the 64-bit range becomes a big one and prints with N.
  // -0x8000000000000000 still fits, so the sign must be counted in before the range is judged.
  // Ratios are reduced: -2/4 is -1/2 and 4/2 is plain 2. The lowest integer divided by -1 is one
  // above the highest, hence the N. The limit on a decimal exponent is on its value, not its
  // length: nineteen digits that amount to 1 give 10.0M.
  const Case cases[] = {
      {"7N", "7N"},
      {"-7n", "-7N"},
      {"9223372036854775808", "9223372036854775808N"},
      {"-9223372036854775809", "-9223372036854775809N"},
      {"0x10000000000000000", "18446744073709551616N"},
      {"-0x8000000000000000", "-9223372036854775808"},
      {"0x7fffffffffffffff", "9223372036854775807"},
      {"1/2", "1/2"},
      {"-2/4", "-1/2"},
      {"4/2", "2"},
      {"-9223372036854775808/-1", "9223372036854775808N"},
      {"1.5M", "1.5M"},
      {"2M", "2.0M"},
      {"1e5M", "100000.0M"},
      {"1xM", "!invalid number: 1xM"},
      {"1e100001M", "!BigDecimal exponent out of range: 1e100001M"},
      {"1e-999999999M", "!BigDecimal exponent out of range: 1e-999999999M"},
      {"1e0000000000000000001M", "10.0M"},
  };
  for (const Case& c : cases) EXPECT_EQ(readPrinted(c.text), c.want) << c.text;
  // The printed text alone does not prove the type, so one value of each kind is checked. A ratio
  // that divides evenly must end up as an ordinary integer.
  EXPECT_TRUE(readValue("7N").is<vm::BigInt>());
  EXPECT_TRUE(readValue("1/2").is<vm::Ratio>());
  EXPECT_TRUE(readValue("4/2").isInt());
  EXPECT_TRUE(readValue("1.5M").is<vm::BigDecimal>());
}

TEST(Reader, NumberKinds) {
  EXPECT_TRUE(readValue("42").isInt());
  EXPECT_TRUE(readValue("1e3").isFloat());
  EXPECT_TRUE(readValue("-0x10").isInt());
  Value inf = readValue("##Inf");
  // Fatal, because `asFloat` below makes sense only for a float.
  ASSERT_TRUE(inf.isFloat());
  EXPECT_TRUE(std::isinf(inf.asFloat()) && inf.asFloat() > 0);
  Value ninf = readValue("##-Inf");
  EXPECT_TRUE(std::isinf(ninf.asFloat()) && ninf.asFloat() < 0);
  // NaN is not equal to itself, so it has to be tested with `isnan` and not by comparison.
  EXPECT_TRUE(std::isnan(readValue("##NaN").asFloat()));
  // The names of symbolic values are case-sensitive.
  EXPECT_EQ(readPrinted("##inf"), "!unknown symbolic value: ##inf");
  // A number token ends at a macro character: 12 then (foo).
  EXPECT_EQ(readAll("12(foo)"), "12 | (foo)");
  const std::pair<const char*, int32_t> chars[] = {
      {"\\a", 'a'},       {"\\space", ' '},    {"\\newline", '\n'}, {"\\tab", '\t'},
      {"\\backspace", 8}, {"\\formfeed", 12},  {"\\return", 13},    {"\\u00e9", 0xE9},
      {"\\o101", 'A'},    {"\\u1F600", 0x1F600}, {"\\(", '('},
  };
  for (auto [text, code] : chars) {
    Value c = readValue(text);
    ASSERT_TRUE(c.isChar()) << text;
    EXPECT_EQ(c.asChar(), code) << text;
  }
}

TEST(Reader, SymbolsAndSpecialTokens) {
  Value s = readValue("abc/def");
  ASSERT_TRUE(s.is<vm::Symbol>());
  // The symbol keeps its namespace part and the slash in its text.
  EXPECT_EQ(s.as<vm::Symbol>()->view(), "abc/def");
  EXPECT_TRUE(readValue(":k").is<vm::Keyword>());
  EXPECT_TRUE(readValue("nil").isNil());
  EXPECT_TRUE(readValue("true").isTrue());
  // A lone sign at the very end of the input is a symbol.
  EXPECT_EQ(readAll("1 -"), "1 | -");
}

TEST(Reader, ListsCommentsAndDiscards) {
  // In `(a #_) b)` the first closing parenthesis is what the discard swallows, so the list goes on
  // to the second one. Commas count as blanks. An unknown tag such as #foo is dropped and its form
  // kept. A stray delimiter directly after a prefix gives the message of the prefix step, with the
  // delimiter as its cause.
  const Case cases[] = {
      {"(1 2 3)", "(1 2 3)"},
      {"()", "()"},
      {"(a (b c) d)", "(a (b c) d)"},
      {"(1 #_2 3)", "(1 3)"},
      {"(a #_) b)", "(a b)"},
      {"(1 ; comment\n 2)", "(1 2)"},
      {"(1,2,,3)", "(1 2 3)"},
      {"'a", "(quote a)"},
      {"'(a b)", "(quote (a b))"},
      {"@a", "(deref a)"},
      {"#'a", "(var a)"},
      {"#'1", "!invalid var quote"},
      {"~a", "(unquote a)"},
      {"~@a", "(unquote-splicing a)"},
      {")", "!unmatched delimiter )"},
      {"]", "!unmatched delimiter ]"},
      {"}", "!unmatched delimiter }"},
      {"(1 ]", "!unmatched delimiter ]"},
      {"')", "!reading quoted form"},
      {"@)", "!reading deref form"},
      {"#')", "!reading quoted var"},
      {"~)", "!reading unquoted form"},
      {"#?(])", "!reading reader conditional key"},
      {"#!/bin/qk", "!invalid hash macro"},
      {"#foo (1 2)", "(1 2)"},
  };
  for (const Case& c : cases) EXPECT_EQ(readPrinted(c.text), c.want) << c.text;
  // A comment at the top level takes up a read of its own and gives void, while inside a list it
  // leaves nothing behind.
  EXPECT_EQ(readAll(";; a comment"), "<void>");
  EXPECT_EQ(readAll("1 #_2 3"), "1 | <void> | 3");
}

// A failure deep inside collections is reported once, with its own message
// and position, not once more per level of nesting.
TEST(Reader, NestedFailureIsReportedOnce) {
  LispReader r("(1 ]", "test");
  vm::Result res = r.Read();
  // The position is counted from 1 and lies just after the offending character: the bracket is the
  // fourth, so the column is 5.
  EXPECT_EQ(res.err->Text(), "Syntax error reading source at (test:1:5).\nunmatched delimiter ]");
  // Only the innermost {} is a valid map. The one around it holds a single form, which is odd, and
  // so the failure starts almost at the bottom and has to pass through nearly the whole depth. The
  // small depth shows the rule, the large one that the text does not grow with the nesting.
  for (int depth : {3, 100000}) {
    std::string text(static_cast<size_t>(depth), '{');
    text.append(static_cast<size_t>(depth), '}');
    std::string got;
    testing::onThreads(1, [&](int) {
      LispReader d(text, "test");
      vm::Result deep = d.Read();
      // The text is copied out inside the thread. "no error" stands in for a read that wrongly
      // succeeds, so the search for the message fails with something to look at.
      got = deep.err ? deep.err->Text() : "no error";
    }, size_t{256} << 20);
    EXPECT_EQ(got.find("caused by"), std::string::npos) << got.substr(0, 300);
    EXPECT_NE(got.find("map literal must contain even number of forms"), std::string::npos) << got.substr(0, 300);
  }
  // A step that names its context keeps one layer.
  LispReader q("''')", "test");
  // Three quotes are open when the parenthesis is met, yet "reading quoted form" appears once:
  // equal steps do not pile up.
  EXPECT_EQ(q.Read().err->Text(),
            "Syntax error reading source at (test:1:5).\nreading quoted form\n\tcaused by "
            "Syntax error reading source at (test:1:5).\nunmatched delimiter )");
}

// Work done on a form after it is read (merging metadata, expanding a
// syntax-quote) walks it again, from wherever the reader stands: whatever
// the depth, reading ends in a form or a reader error, never in a host fault.
TEST(Reader, DeepFormsUnderMetadataAndSyntaxQuoteEndInAnError) {
  // Repeats `open` n times, then `inner`, then `close` n times: nest("[", "]", 3, "x") is [[[x]]].
  auto nest = [](std::string_view open, std::string_view close, int n, std::string_view inner) {
    std::string t;
    for (int i = 0; i < n; i++) t += open;
    t += inner;
    for (int i = 0; i < n; i++) t += close;
    return t;
  };
  testing::onThreads(1, [&](int) {
    // The depth grows by half each turn, 500, 750, 1125, 1687 and so on, to try many places at
    // which the stack might run short, not just one.
    for (int depth = 500; depth <= 64000; depth = depth * 3 / 2) {
      // Four ways to make the second walk deep: a nested key inside a metadata map, metadata on
      // each level, a syntax-quote at the bottom of nested maps, and nested metadata at the bottom
      // of nested vectors. In the last two the walk begins when the reader itself is already far
      // down.
      const std::string texts[] = {
          "^{" + nest("[", "]", depth, "") + " 1} x",
          nest("^{:k 1} [", "]", depth, ""),
          nest("{", " 1}", depth, "`" + nest("{", " 1}", depth, "1")),
          nest("[", "]", depth, "^" + nest("{", " 1}", depth, ":k") + " x"),
      };
      for (const std::string& text : texts) {
        // Turns anything thrown into a test failure that names the depth and the start of the
        // text, instead of letting it leave the thread's function.
        try {
          LispReader r(text, "deep");
          vm::Result res = r.Read();
          // A form is as good a result as an error here, since how deep the reader gets is not
          // fixed. If there is an error, it must be a ReaderError.
          if (res.err) {
            EXPECT_NE(asReaderError(res.err), nullptr) << res.err->Text().substr(0, 200);
          }
        } catch (...) {
          ADD_FAILURE() << "host fault escaped at depth " << depth << " in " << text.substr(0, 40);
        }
      }
    }
  }, size_t{1} << 20);
}

TEST(Reader, CleanEndOfInput) {
  // Empty, blank and comment-only texts must end in the same way, as that is the signal on which a
  // caller reading form by form stops.
  for (const char* text : {"", "   ", " , ,\n", ";; only a comment"}) {
    LispReader r(text, "in");
    vm::Result res = r.Read();
    if (res.ok()) res = r.Read();  // the comment reads as void first
    ASSERT_NE(res.err, nullptr) << text;
    EXPECT_TRUE(isErrorEOF(res.err)) << text;
  }
  // The position named is the one just after the last code point.
  LispReader r("ab\n  ", "in");
  ASSERT_TRUE(r.Read().ok());
  vm::Result end = r.Read();
  EXPECT_TRUE(isErrorEOF(end.err));
  EXPECT_EQ(end.err->Text().substr(0, 41), "Syntax error reading source at (in:2:3).\n");
}

// End of input inside a form is an error of its own, never the clean end,
// and it names where the form starts.
TEST(Reader, EndOfInputInsideAForm) {
  // Covers each kind of opening: collections, strings, patterns, prefixes, escapes. `(#_)` belongs
  // here because the discard takes the parenthesis and leaves the list open.
  const char* texts[] = {"(1 2", "  (a\n (b c)", "\"abc", "#\"ab", "#\"a\\", "[1 2", "{:a", "#{1", "#(inc", "`", "'", "@", "#'", "~",
                         "(#_)", "#_", "\\", "\"\\", "\"\\u00"};
  for (const char* text : texts) {
    LispReader r(text, "in");
    vm::Result res = r.Read();
    ASSERT_NE(res.err, nullptr) << text;
    // If this counted as the clean end, a caller reading until then would take a cut-off text for
    // a complete one.
    EXPECT_FALSE(isErrorEOF(res.err)) << text;
  }
  LispReader r("1\n  (a\n (b c)", "in");
  ASSERT_TRUE(r.Read().ok());
  vm::Result res = r.Read();
  ASSERT_NE(res.err, nullptr);
  // The list named is the one still open, `(a`, and not `(b c)`, which is complete. The form 1
  // before it does not count either.
  EXPECT_EQ(asReaderError(res.err)->message,
               "unexpected end of input in the form starting at line 2, column 3");
}

TEST(Reader, ListPositions) {
  LispReader r("1\n  (a\n   (b c))", "file.qk");
  ASSERT_TRUE(r.Read().ok());
  Value outer = r.Read().val;
  // Positions are kept beside the forms and looked up by the form itself, not stored in the list.
  const vm::SourceInfo* p = vm::FormSource().Get(outer);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->File, "file.qk");
  // From here on lines and columns count from 0, unlike in the error texts: the outer list is on
  // the second line after two blanks, so it is at 1 and 2.
  EXPECT_EQ(p->Line, 1);
  EXPECT_EQ(p->Column, 2);
  // Index 1 is the second element, the inner list, which has a position of its own.
  Value inner = outer->ValueAt(vm::MakeInt(1));
  const vm::SourceInfo* q = vm::FormSource().Get(inner);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->Line, 2);
  EXPECT_EQ(q->Column, 3);
  // Lists built by prefix macros carry no position.
  LispReader r2("'a", "file.qk");
  EXPECT_EQ(vm::FormSource().Get(r2.Read().val), nullptr);
}

std::string tokens(std::string_view text) {
  // The third argument turns on the recording of tokens. Just one form is read, so tokens after it
  // do not appear.
  LispReader r(text, "syntax", true);
  (void)r.Read();
  std::string out;
  // Writes start, end and kind for each token. The end is the offset just after the token.
  for (const Token& t : r.Tokens) out += "(" + std::to_string(t.Start) + "," + std::to_string(t.End) + "," +
                                         std::to_string(t.Kind) + ")";
  return out;
}

TEST(Reader, Tokens) {
  // The blanks between the tokens belong to none of them: + ends at 2 and the 1 starts at 3.
  EXPECT_EQ(tokens("(+ 1 2)"), "(0,1,7)(1,2,3)(3,4,1)(5,6,1)(6,7,7)");
  // The x is missing because the read ends with the string.
  EXPECT_EQ(tokens("\"ab\" x"), "(0,4,0)");
  EXPECT_EQ(tokens("true"), "(0,4,5)");
  EXPECT_EQ(tokens("fn*"), "(0,3,5)");
  EXPECT_EQ(tokens("map"), "(0,3,3)");
  EXPECT_EQ(tokens(":kw"), "(0,3,2)");
  EXPECT_EQ(tokens("  42"), "(2,4,1)");
  EXPECT_EQ(tokens("\\a"), "(0,1,7)");
  // The token of a pattern starts at its quote, at offset 1, and leaves out the # before it.
  EXPECT_EQ(tokens("#\"a\""), "(1,4,0)");
  // A failed read leaves its last token open.
  EXPECT_EQ(tokens("(a \"b"), "(0,1,7)(1,2,3)(3,-1,0)");
  // Offsets count code points, not bytes.
  EXPECT_EQ(tokens("(\u00e9 1)"), "(0,1,7)(1,2,3)(3,4,1)(4,5,7)");
}

TEST(Reader, InvalidUtf8ReadsAsReplacement) {
  // The literal is split in two because b is a hex digit: written in one piece, the escape would
  // take it in. The byte FF does not occur in valid UTF-8 and is replaced by one U+FFFD, while the
  // letters around it stay.
  Value s = readValue("a\xff" "b");
  ASSERT_TRUE(s.is<vm::Symbol>());
  EXPECT_EQ(s.as<vm::Symbol>()->view(), "a\uFFFDb");
}

TEST(Reader, UnicodeWhitespaceAndDigits) {
  // The em space and the no-break space both separate forms, as an ordinary blank does.
  EXPECT_EQ(readAll("a\u2003b\u00a0c"), "a | b | c");
  // A digit of another script starts a number that no rule accepts.
  EXPECT_EQ(readPrinted("\u0663"), "!invalid number: \u0663");
}

}  // namespace
}  // namespace qk::compiler

namespace qk::compiler {
namespace {

TEST(ReaderMacros, Collections) {
  // A set literal reads as a call of hash-set that still holds its duplicates, so #{1 1} keeps
  // both. In a map the later of two equal keys wins, and a value that is discarded takes its key
  // with it. A short function gets parameters up to the highest number used: %1 and %3 give three,
  // with %2 filled in. Stacked metadata is merged into one map, and in `^:a ^{:a 2} x` the one
  // nearer to the form wins.
  const Case cases[] = {
      {"[1 2 3]", "[1 2 3]"},
      {"[]", "[]"},
      {"[1 ; two\n 3]", "[1 3]"},
      {"{:a 1 :b 2}", "{:a 1 :b 2}"},
      {"{}", "{}"},
      {"{:a 1 :b #_2 :c 3}", "{:a 1 :c 3}"},
      {"{:a 1 :b ;x\n}", "{:a 1}"},
      {"{:a 1 :a 2}", "{:a 2}"},
      {"{:a}", "!map literal must contain even number of forms"},
      {"#{1 2 3}", "(hash-set 3 2 1)"},
      {"'#{1 2}", "(quote (hash-set 2 1))"},
      {"#{1 1}", "(hash-set 1 1)"},
      {"#{}", "(hash-set)"},
      {"#(+ %1 %3)", "(fn* [%1 %2 %3] (+ %1 %3))"},
      {"#(inc %)", "(fn* [%1] (inc %1))"},
      {"#(rand)", "(fn* [] (rand))"},
      {"#(apply f %&)", "(fn* [] (apply f %&))"},
      {"#(% %2)", "(fn* [%1 %2] (%1 %2))"},
      {"#(%99999999999)", "!too many parameters in a short function literal: 99999999999"},
      {"^:private x", "(with-meta x {:private true})"},
      {"^String x", "(with-meta x {:tag String})"},
      {"^\"T\" x", "(with-meta x {:tag \"T\"})"},
      {"^{:a 1} ^:dynamic x", "(with-meta x {:a 1 :dynamic true})"},
      {"^:a ^{:a 2} x", "(with-meta x {:a 2})"},
      {"^[1] x", "!unsupported meta form"},
      {"^:a", "!reading meta"},
      {"#uuid \"00000000-0000-0000-0000-000000000001\"", "#uuid \"00000000-0000-0000-0000-000000000001\""},
      {"#uuid \"nope\"", "!invalid UUID string: \"nope\""},
      {"#uuid 5", "!#uuid requires a string, got quenk.lang.Int"},
      {"#inst \"2020-01-02T03:04:05Z\"", "#inst \"2020-01-02T03:04:05Z\""},
      {"#inst 5", "!#inst requires a string, got quenk.lang.Int"},
      {"#inst \"yesterday\"", "!invalid #inst literal: \"yesterday\""},
      {"#foo [1 2]", "[1 2]"},
      {"#foo", "!reading tagged literal value"},
      {"#", "!reading hash macro"},
      {"##", "!reading symbolic value"},
  };
  for (const Case& c : cases) EXPECT_EQ(readPrinted(c.text), c.want) << c.text;
  EXPECT_TRUE(readValue("[1]").is<vm::ArrayVector>());
  EXPECT_TRUE(readValue("#inst \"2020-01-02T03:04:05Z\"").is<vm::Instant>());
  // A short-function literal and a set literal carry their start position.
  LispReader r("x #{1}\n #(f)", "in");
  // Moves past the x, so that the next two reads give the set and the function.
  ASSERT_TRUE(r.Read().ok());
  const vm::SourceInfo* set = vm::FormSource().Get(r.Read().val);
  ASSERT_NE(set, nullptr);
  // The position is that of the # and not of the bracket after it.
  EXPECT_EQ(set->Column, 2);
  const vm::SourceInfo* fn = vm::FormSource().Get(r.Read().val);
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn->Line, 1);
  EXPECT_EQ(fn->Column, 1);
}

TEST(ReaderMacros, Conditionals) {
  // Branches are tried in the order written, so a :default before :qk is taken. With no match the
  // form reads as void and disappears from what surrounds it; in a map its key goes too. A branch
  // not taken still has to be skipped correctly: the parenthesis in the string "b)", in `\(` or in
  // a comment must not end it, and a bad #inst or #uuid there must not be judged.
  const Case cases[] = {
      {"#?(:clj 1 :qk 2)", "2"},
      {"#?(:default 3 :qk 2)", "3"},
      {"#?(:qk 2 :default 3)", "2"},
      {"(list #?(:cljs 1))", "(list)"},
      {"[0 #?@(:qk [1 2]) 3]", "[0 1 2 3]"},
      {"[0 #?@(:clj [1 2]) 3]", "[0 3]"},
      {"(a #?@(:qk (b c)))", "(a b c)"},
      {"{:a #?(:cljs 1) :b 2}", "{:b 2}"},
      {"#?(;c\n :qk 1)", "1"},
      {"#?(:cljs (a \"b)\" [c]) :qk 2)", "2"},
      {"#?(:cljs #(x) :qk 2)", "2"},
      {"#?(:cljs ;c\n 1 :qk 2)", "2"},
      {"#? (:qk 1)", "!reading reader conditional, list expected"},
      {"#?[:qk 1]", "!reading reader conditional, list expected"},
      {"#?", "!reading reader conditional"},
      {"#?@", "!reading splicing reader conditional"},
      {"#?(:qk 1", "!reading reader conditional"},
      {"#?(:qk", "!reading reader conditional value"},
      {"#?(:qk ]", "!reading reader conditional value"},
      // Comments and discarded forms before a key or a value are passed over.
      {"[#?(:default ;c\n 1)]", "[1]"},
      {"[#?(:qk #_0 1)]", "[1]"},
      {"[#?(#_:qk :default 1)]", "[1]"},
      {"[#?(:qk 1 ;c\n)]", "[1]"},
      {"#?(:qk ;c\n)", "!reading reader conditional value"},
      // A branch not taken is skipped whole, dispatch forms included.
      {"[#?(:cljs #js {} :default 1)]", "[1]"},
      {"[#?(:cljs #js [1 2] :default 1)]", "[1]"},
      {"[#?(:cljs #inst \"x\" :default 1)]", "[1]"},
      {"[#?(:cljs #uuid \"x\" :default 1)]", "[1]"},
      {"[#?(:cljs #\"a(\" :default 1)]", "[1]"},
      {"[#?(:cljs #_ 0 9 :default 1)]", "[1]"},
      {"[#?(:cljs '(a b) :default 1)]", "[1]"},
      {"[#?(:cljs ^:m (a) :default 1)]", "[1]"},
      {"[#?(:cljs ^{:a 1} [b] :default 1)]", "[1]"},
      {"[#?(:cljs #?(:x (a) :y [b]) :default 1)]", "[1]"},
      {"[#?(:cljs #?@(:x (a)) :default 1)]", "[1]"},
      {"[#?(:cljs \\( :default 1)]", "[1]"},
      {"[#?(:cljs (f \\) ;)\n) :default 1)]", "[1]"},
      {"[#?(:cljs ~@(a) :default 1)]", "[1]"},
  };
  for (const Case& c : cases) EXPECT_EQ(readPrinted(c.text), c.want) << c.text;
  // At the top level there is nothing to disappear from, so the caller gets the void value.
  EXPECT_TRUE(readValue("#?(:cljs 1)").is<vm::Void>());
  // The switch outlives this reader, so it is turned off again right after one check. The read
  // that follows shows that :qk is chosen once more; left on, it would change other tests.
  setReadClj(true);
  EXPECT_EQ(readPrinted("#?(:clj 1 :qk 2)"), "1");
  setReadClj(false);
  EXPECT_EQ(readPrinted("#?(:clj 1 :qk 2)"), "2");
  // A splice request nobody took does not reach the next form.
  EXPECT_EQ(readAll("#?@(:qk [1 2]) [3]"), "[1 2] | [3]");
  // The quote stands between the splice and the vector, so the elements are not spread out: the
  // quoted vector stays one element.
  EXPECT_EQ(readPrinted("['#?@(:qk [1 2]) 3]"), "[(quote [1 2]) 3]");
}

TEST(ReaderMacros, SyntaxQuote) {
  // In an expansion each plain element is wrapped in a vector of one, while a ~@ form stands bare,
  // so that concat* joins them into one sequence: `(a ~b ~@c) gives [[(quote a)] [b] c]. Vectors
  // and maps pass that sequence on to vector and hash-map. An unquote with two arguments is
  // treated as an ordinary list.
  const Case cases[] = {
      {"`a", "(quote a)"},
      {"`str/join", "(quote str/join)"},
      {"`if", "(quote if)"},
      {"`fn*", "(quote fn*)"},
      {"`:k", "(quote :k)"},
      {"`\"s\"", "(quote \"s\")"},
      {"`1", "(quote 1)"},
      {"`nil", "(quote nil)"},
      {"`~x", "x"},
      {"`()", "(apply concat* [])"},
      {"`(a ~b ~@c)", "(apply concat* [[(quote a)] [b] c])"},
      {"`[a ~b]", "(apply vector (apply concat* [[(quote a)] [b]]))"},
      {"`{:a ~x}", "(apply hash-map (apply concat* [[(quote :a)] [x]]))"},
      {"`#{a}", "(apply concat* [[(quote hash-set)] [(quote a)]])"},
      {"`(unquote a b)", "(apply concat* [[(quote unquote)] [(quote a)] [(quote b)]])"},
      {"`~@x", "!unquote-splicing used outside of a list"},
      {"`)", "!reading quoted form"},
      // Each level of nesting multiplies the expansion: a dozen backquotes
      // would need more memory than there is.
      {"[````````````(a b c)]", "!syntax-quote expansion too large"},
  };
  for (const Case& c : cases) EXPECT_EQ(readPrinted(c.text), c.want) << c.text;
  // Templates nested as deep as macros that write macros go still read.
  EXPECT_TRUE(readValue("`(a `(b `(c ~~~d [e# {:k #{f}}])))").is<vm::List>());
}

// Symbols the current namespace defines itself are qualified with its name;
// referred, undefined and special names are not, nor is with-meta.
TEST(ReaderMacros, SyntaxQuoteQualifiesOwnVars) {
  testing::testCore();
  vm::Namespace* ns = namespaceForInNS("sq.user");
  // The names below are looked up in the current namespace while reading, so it has to be set
  // before the table is read.
  SetCurrentNS(ns);
  ns->Def("foo", vm::NIL);
  // Defined here on purpose: without a var of its own, with-meta would stay plain for the ordinary
  // reason and the row would prove nothing.
  ns->Def("with-meta", vm::NIL);
  const Case cases[] = {
      {"`foo", "(quote sq.user/foo)"},
      {"`bar", "(quote bar)"},
      {"`vector", "(quote vector)"},
      {"`with-meta", "(quote with-meta)"},
      {"`(foo ~x ~@ys :k)", "(apply concat* [[(quote sq.user/foo)] [x] ys [(quote :k)]])"},
  };
  for (const Case& c : cases) EXPECT_EQ(readPrinted(c.text), c.want) << c.text;
}

// Auto-gensyms: one symbol per name within a template, a fresh one in every
// other template, so two macros never capture each other's bindings.
TEST(ReaderMacros, AutoGensyms) {
  // x# and y# occur twice each, in the order x, y, x, y, so the names at 0 and 2 must agree, and
  // those at 1 and 3.
  Value a = readValue("`(let [x# 1 y# 2] [x# y#])");
  Value b = readValue("`(let [x# 1] x#)");
  auto gensyms = [](Value form) {
    std::vector<std::string> out;
    std::string s = form.String();
    for (size_t i = s.find("__G__"); i != std::string::npos; i = s.find("__G__", i + 1)) {
      // Widens each hit to the whole symbol: back to the character after the last blank, and
      // forward to the next bracket, parenthesis or blank.
      size_t start = s.rfind(' ', i) + 1, end = s.find_first_of(")] ", i);
      out.push_back(s.substr(start, end - start));
    }
    return out;
  };
  std::vector<std::string> ga = gensyms(a), gb = gensyms(b);
  // Fatal, since the lines below index into the vector.
  ASSERT_EQ(ga.size(), 4u);
  EXPECT_EQ(ga[0], ga[2]);
  EXPECT_EQ(ga[1], ga[3]);
  EXPECT_NE(ga[0], ga[1]);
  // `rfind` with position 0 can only match at the start, so this checks that the written name is
  // kept as a prefix.
  EXPECT_EQ(ga[0].rfind("x__G__", 0), 0u);
  ASSERT_EQ(gb.size(), 2u);
  EXPECT_EQ(gb[0], gb[1]);
  // Both templates write x#, yet the symbols differ, because each template makes its own.
  EXPECT_NE(gb[0], ga[0]);
}

TEST(ReaderMacros, AutoGensymsAcrossThreads) {
  constexpr int kThreads = 4, kEach = 200;
  std::mutex mu;
  std::set<std::string> seen;
  testing::onThreads(kThreads, [&](int) {
    // Each thread collects its results alone and takes the lock once at the end. Locking per read
    // would make the threads take turns and hide a clash in the numbering.
    std::vector<std::string> mine;
    for (int i = 0; i < kEach; i++) mine.push_back(readValue("`x#").String());
    std::lock_guard<std::mutex> g(mu);
    seen.insert(mine.begin(), mine.end());
  });
  // A set drops duplicates, so 4 * 200 = 800 entries are reached only if no symbol was given out
  // twice.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace qk::compiler
