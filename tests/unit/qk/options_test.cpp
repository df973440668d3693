/*
 * Parses argument lists and checks the options, positional arguments and error texts that result.
 * The helper parse builds a fresh option set on each call, so nothing carries over between lists.
 * Integer reading is also tested by itself, and the usage text is matched by fragments and by
 * their order.
 */
#include "qk/options.h"

#include <gtest/gtest.h>

using qk::cli::FlagSet;
using qk::cli::Options;

namespace {

// Holds copies of what a parse leaves behind, because the FlagSet and the Options are locals of
// parse.
struct Parsed {
  FlagSet::Outcome outcome;
  Options opts;
  std::string message;
  std::vector<std::string> positional;
  // Tells an option given as empty from one not given, which the empty text alone cannot.
  bool sourcePathsSet;
};

Parsed parse(std::vector<std::string> args) {
  Options o;
  FlagSet fs("qk");
  // This ties the flags to o, so o has to stay in place until Parse has filled it.
  qk::cli::defineOptions(fs, o);
  auto out = fs.Parse(args);
  return Parsed{out, o, fs.message(), fs.positional(), fs.wasSet("source-paths")};
}

TEST(Options, ValuesSwitchesAndPositionals) {
  // One dash and two are alike, and a value follows either as the next argument or after "=". The
  // port is read with its prefix: 0x10 is 16.
  auto p = parse({"-e", "(+ 1 2)", "--r", "-p=0x10", "file.qk", "-d", "more"});
  ASSERT_EQ(p.outcome, FlagSet::Outcome::Ok);
  EXPECT_EQ(p.opts.expr, "(+ 1 2)");
  EXPECT_TRUE(p.opts.runREPL);
  EXPECT_EQ(p.opts.nreplPort, 16);
  EXPECT_FALSE(p.opts.debug);  // after the first positional argument: not an option
  EXPECT_EQ(p.positional, (std::vector<std::string>{"file.qk", "-d", "more"}));

  // A text value may itself start with a dash; "--" ends the options; a
  // lone "-" is a positional argument.
  p = parse({"-e", "-1", "--", "-r"});
  EXPECT_EQ(p.opts.expr, "-1");
  EXPECT_FALSE(p.opts.runREPL);
  EXPECT_EQ(p.positional, (std::vector<std::string>{"-r"}));
  EXPECT_EQ(parse({"-", "-r"}).positional, (std::vector<std::string>{"-", "-r"}));

  // Switches take an explicit truth value only after "=".
  p = parse({"-r=false", "-n=T", "-v", "false"});
  EXPECT_FALSE(p.opts.runREPL);
  EXPECT_TRUE(p.opts.runNREPL);
  EXPECT_TRUE(p.opts.showVersion);
  EXPECT_EQ(p.positional, (std::vector<std::string>{"false"}));
  EXPECT_TRUE(parse({"--version"}).opts.showVersion);
}

TEST(Options, SourcePathsCountsAsGivenEvenWhenEmpty) {
  EXPECT_FALSE(parse({}).sourcePathsSet);
  auto p = parse({"-source-paths="});
  EXPECT_TRUE(p.sourcePathsSet);
  EXPECT_EQ(p.opts.sourcePaths, "");
  EXPECT_EQ(parse({"--source-paths", "a:b"}).opts.sourcePaths, "a:b");
}

TEST(Options, Errors) {
  // The port 9223372036854775808 is one more than an int64_t can hold; overflow is reported as a
  // parse error, not clamped.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-e"}, "flag needs an argument: -e"},
      {{"-p", "12ab"}, "invalid value \"12ab\" for flag -p: parse error"},
      {{"-p=0x"}, "invalid value \"0x\" for flag -p: parse error"},
      {{"-p=9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -p: parse error"},
      {{"-r=yes"}, "invalid boolean value \"yes\" for -r: parse error"},
      {{"---r"}, "bad flag syntax: ---r"},
      {{"-=1"}, "bad flag syntax: -=1"},
  };
  for (auto& c : cases) {
    auto p = parse(c.args);
    EXPECT_EQ(p.outcome, FlagSet::Outcome::Error) << c.args[0];
    EXPECT_EQ(p.message, c.message);
  }
  EXPECT_EQ(parse({"-h"}).outcome, FlagSet::Outcome::Help);
  EXPECT_EQ(parse({"--help"}).outcome, FlagSet::Outcome::Help);
}

TEST(Options, IntegerForms) {
  struct Case {
    const char* text;
    // When false, only the refusal is checked and value is ignored. The lowest int64_t is among
    // the cases because its digits without the sign do not fit the type.
    bool ok;
    int64_t value;
  } cases[] = {
      {"2137", true, 2137}, {"-5", true, -5},      {"+7", true, 7},    {"0x1F", true, 31},
      {"0o17", true, 15},   {"0b101", true, 5},    {"0", true, 0},     {"-9223372036854775808", true, INT64_MIN},
      {"", false, 0},       {"0b102", false, 0},   {"1.5", false, 0},  {"--1", false, 0},
  };
  for (auto& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(qk::cli::parseIntegerOption(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(Options, UsageListsEveryOptionByName) {
  Options o;
  FlagSet fs("qk");
  qk::cli::defineOptions(fs, o);
  std::string u = fs.Usage();
  // Searching backwards from index 0 can match only there, so this asks whether the text starts
  // with the heading.
  EXPECT_EQ(u.rfind("Usage of qk:\n", 0), 0u);
  // A one-letter switch has its description on the same line after a tab; the options that take a
  // value have it on the next line.
  EXPECT_NE(u.find("  -d\tenable VM debug mode\n"), std::string::npos);
  EXPECT_NE(u.find("  -p int\n    \tset nREPL port, default is 2137 (default 2137)\n"), std::string::npos);
  EXPECT_NE(u.find("  -e string\n    \teval given expression\n"), std::string::npos);
  // Sorted by name: -v before -version.
  EXPECT_LT(u.find("  -v\t"), u.find("  -version\n"));
  EXPECT_LT(u.find("  -r\t"), u.find("  -source-paths string"));
}

}  // namespace
