/*
 * Runs the format builtin and the printing builtins over tables of values and compares the exact
 * text they give. Format cases go through a helper that turns a failure into text, so results and
 * errors compare as strings; the writers run under a capture of standard output and show both the
 * written text and the returned value. The later tests stack captures, which share one output
 * stream and so depend on the order in which they open and finish, and fork a child whose standard
 * output is a broken pipe.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

#include "rt/stdout_sink.h"
#include "support/rt_test_util.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/data/coll/range.h"
#include "support/test_fn.h"
#include "vm/data/typed_array.h"
#include "vm/data/uuid.h"
#include "base/fmt.h"

using namespace qk::rt::testing;
using qk::vm::NewString;
using qk::vm::Result;

namespace {

// The format goes in as argument 0. args is taken by value, so the insertion changes only this
// copy. A failed call comes back as "error: " and its text.
std::string fmt(const char* format, Values args) {
  args.insert(args.begin(), s(format));
  Result r = qk::rt::formatf(qk::vm::Args(args.data(), args.size()));
  return r.err ? "error: " + r.err->Text() : std::string(r.val.as<qk::vm::String>()->view());
}

// What a builtin writes to standard output, and its printed result.
std::string written(Result (*fn)(qk::vm::Args), Values args) {
  // Has to open before fn runs, or the text would reach the real stream. The bar splits output
  // from result: println of \a gives "a", a newline, then |nil.
  qk::rt::StdoutCapture capture;
  Result r = fn(qk::vm::Args(args.data(), args.size()));
  return capture.finish() + "|" + shown(r);
}

}  // namespace

TEST(Format, VerbsAndConversions) {
  Value nan = Value::MakeFloat(std::nan(""));
  // A verb that does not suit its value is no error: the complaint becomes part of the text, as in
  // %!d(MISSING). Width counts the sign, so %08.3f of -3.14159 is -003.142, and %.2s counts
  // characters, so both letters of "hé" are kept though they take three bytes. In the %5%%d row
  // the first verb is a percent sign that ignores its width, %d takes 1, and 2 is left over. 2.25
  // is exact in binary, and the tie rounds to the even digit, 2.2.
  struct {
    const char* format;
    Values args;
    const char* want;
  } cases[] = {
      {"100%%", {}, "100%"},
      {"%", {}, "%!(NOVERB)"},
      {"%d", {}, "%!d(MISSING)"},
      {"%.2f", {lit("1")}, "1.00"},
      {"%x %X %o %b", {lit("255"), lit("255"), lit("8"), lit("5")}, "ff FF 10 101"},
      {"%F", {lit("1")}, "%!F(int=1)"},
      {"%s", {lit("42")}, "%!s(int=42)"},
      {"%d", {lit("1.5")}, "%!d(float64=1.5)"},
      {"%v|%g|%g|%e|%.3g", {lit("3.0"), lit("100000.0"), lit("1000000.0"), lit("1234.5"), lit("3.14159")},
       "3|100000|1e+06|1.234500e+03|3.14"},
      {"%5d|%-5d|%05d", {lit("42"), lit("42"), lit("42")}, "   42|42   |00042"},
      {"%08.3f|%+d|% d", {lit("-3.14159"), lit("5"), lit("5")}, "-003.142|+5| 5"},
      {"%.2s|%5s", {s("héllo"), s("ab")}, "hé|   ab"},
      {"%s|%s", {lit(":a/b"), lit("'x/y")}, "a/b|x/y"},
      {"%s|%v", {qk::vm::NIL, qk::vm::NIL}, "%!s(<nil>)|<nil>"},
      {"%c %q %U", {lit("\\a"), lit("\\a"), lit("\\a")}, "a 'a' U+0061"},
      {"%s|%d", {lit("\\a"), lit("\\a")}, "%!s(int32=97)|97"},
      {"%s", {vec({lit("1"), s("a")})}, "[1 \"a\"]"},
      {"%d", {list({lit("1"), lit("2")})}, "[1 2]"},
      {"%v", {lit("1/3")}, "1/3"},
      {"%d", {lit("12345678901234567890N")}, "12345678901234567890"},
      {"%v|%.2f|%s", {lit("1.5M"), lit("1.5M"), lit("1.5M")}, "1.5|1.50|%!s(*big.Float=1.5)"},
      {"%t|%v", {lit("true"), lit("false")}, "true|false"},
      {"x", {lit("1")}, "x%!(EXTRA <nil>)"},
      {"%d %d", {lit("1"), lit("2"), lit("3")}, "1 2%!(EXTRA <nil>)"},
      {"%f|%e|%g|%v|%v", {lit("+Inf"), lit("+Inf"), lit("-Inf"), lit("+Inf"), nan}, "+Inf|+Inf|-Inf|+Inf|NaN"},
      {"%s", {qk::vm::ParseUUID("00000000-0000-0000-0000-000000000001")},
       "00000000-0000-0000-0000-000000000001"},
      {"%d|%s", {qk::vm::NewRange(0, 3, 1), qk::vm::NewRange(0, 3, 1)}, "%!d(<nil>)|%!s(<nil>)"},
      // "*" is taken for a verb by the pairing scan, so 42 is never paired.
      {"%*d", {lit("5"), lit("42")}, "%!d(<nil>)"},
      {"%5%%d", {lit("1"), lit("2")}, "%1%!(EXTRA int=2)"},
      {"%5.1f|%x|%x", {lit("2.25"), lit("3.0"), lit("-255")}, "  2.2|0x1.8p+01|-ff"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt(c.format, c.args), c.want) << c.format;
  Value m = qk::vm::NewArrayMap(qk::vm::Args(Values{lit(":a"), lit("1")}));
  EXPECT_EQ(fmt("%s", {m}), "{:a 1}");
  auto* bytes = qk::vm::NewByteArray(2);
  bytes->bytes()[0] = 'h';
  bytes->bytes()[1] = 'i';
  EXPECT_EQ(fmt("%s|%x|%v|%d|%q", {bytes, bytes, bytes, bytes, bytes}), "hi|6869|[104 105]|[104 105]|\"hi\"");
  auto* ints = qk::vm::NewIntArray(2);
  // Element 0 is left as created and must read as zero; the width applies to each element, giving
  // 000 and 007.
  ints->ints()[1] = 7;
  EXPECT_EQ(fmt("%03d", {ints}), "[000 007]");
  EXPECT_EQ(fmt("%s", {qk::vm::NewSet(qk::vm::Args(Values{lit("1")}))}), "[1]");
}

// A million digits of a big float need big temporaries of the number
// library; collections while they are in use must leave them alone.
TEST(Format, HugePrecisionsOfBigFloats) {
  for (int i = 0; i < 2; i++) {
    // One digit, the point and 1000000 decimals: 1000002.
    EXPECT_EQ(fmt("%.1000000f", {lit("1.5M")}).size(), 1000002u);
    // The same plus the four characters of the exponent, e+00: 1000006.
    EXPECT_EQ(fmt("%.1000000e", {lit("1.5M")}).size(), 1000006u);
  }
}

TEST(Format, Errors) {
  EXPECT_EQ(run(qk::rt::formatf, {}), "error: wrong number of arguments 0");
  EXPECT_EQ(run(qk::rt::formatf, {lit("1")}), "error: format expected String");
}

// Arguments are given as source text and results in readable form, so an empty string is wanted as
// two quotes. str joins without spaces and skips nil, while prStr and printStr put a space between
// arguments. f32:1e39 lies beyond the largest 32-bit float, about 3.4e38, so it becomes infinity,
// and str spells that +Inf where the 64-bit one is Infinity.
TEST(Printing, Forms) {
  check({
      {QK_B(str), {}, "\"\""},
      {QK_B(str), {"nil"}, "\"\""},
      {QK_B(str), {"\"a\"", "\\b", "1", "nil", ":k"}, "\"ab1:k\""},
      {QK_B(str), {"1N"}, "\"1\""},
      {QK_B(str), {"1.5M"}, "\"1.5\""},
      {QK_B(str), {"+Inf"}, "\"Infinity\""},
      {QK_B(str), {"-Inf"}, "\"-Infinity\""},
      {QK_B(str), {"NaN"}, "\"NaN\""},
      {QK_B(str), {"f32:1e39"}, "\"+Inf\""},
      {QK_B(str), {"1/2", "'s", "\\newline"}, "\"1/2s\\n\""},
      {QK_B(prStr), {"\"a\"", "\\b", "nil"}, "\"\\\"a\\\" \\\\b nil\""},
      {QK_B(printStr), {"\"a\"", "\\b", "nil"}, "\"a b nil\""},
      {QK_B(prnStr), {}, "\"\\n\""},
      {QK_B(printlnStr), {"\"a\"", "1"}, "\"a 1\\n\""},
      {QK_B(prStr), {}, "\"\""},
      {QK_B(type), {"nil"}, "nil"},
      {QK_B(type), {"1"}, "quenk.lang.Int"},
      {QK_B(type), {"f32:1"}, "quenk.lang.Float"},
      {QK_B(type), {}, "error: wrong number of arguments 0"},
  });
  EXPECT_EQ(run(qk::rt::str, {vec({lit("1"), s("a")})}), "\"[1 \\\"a\\\"]\"");
}

TEST(Printing, EveryKindInTheThreeForms) {
  auto uuid = qk::vm::ParseUUID("00000000-0000-0000-0000-00000000000a");
  Value regex = re("a\\d");
  Value kv[] = {lit(":a"), s("x")};
  Value m = qk::vm::NewArrayMap(qk::vm::Args(kv));
  struct {
    Value v;
    const char* str;
    const char* printed;
    // Strings and characters lose their quoting at top level, but unlike in str, numbers keep
    // their suffix and nil is spelled out.
    const char* display;
  } cases[] = {
      {qk::vm::NIL, "", "nil", "nil"},
      {lit("true"), "true", "true", "true"},
      {lit("-7"), "-7", "-7", "-7"},
      {lit("2.5"), "2.5", "2.5", "2.5"},
      {lit("1e-7"), "1e-07", "1e-07", "1e-07"},
      {lit("3.0"), "3.0", "3.0", "3.0"},
      {lit("-Inf"), "-Infinity", "-Inf", "-Inf"},
      {lit("f32:-1e39"), "-Inf", "-Inf", "-Inf"},
      {lit("NaN"), "NaN", "NaN", "NaN"},
      {lit("1/3"), "1/3", "1/3", "1/3"},
      {lit("12N"), "12", "12N", "12N"},
      {lit("1.50M"), "1.5", "1.5M", "1.5M"},
      {lit("7M"), "7.0", "7.0M", "7.0M"},
      {lit("\\a"), "a", "\\a", "a"},
      {lit("\\newline"), "\n", "\\newline", "\n"},
      {s("q\"x"), "q\"x", "\"q\\\"x\"", "q\"x"},
      {lit(":k/w"), ":k/w", ":k/w", ":k/w"},
      {lit("'s/y"), "s/y", "s/y", "s/y"},
      {list({lit("1"), s("a")}), "(1 \"a\")", "(1 \"a\")", "(1 \"a\")"},
      {vec({s("a"), lit("\\b")}), "[\"a\" \\b]", "[\"a\" \\b]", "[\"a\" \\b]"},
      {m, "{:a \"x\"}", "{:a \"x\"}", "{:a \"x\"}"},
      {uuid, "#uuid \"00000000-0000-0000-0000-00000000000a\"", "#uuid \"00000000-0000-0000-0000-00000000000a\"",
       "#uuid \"00000000-0000-0000-0000-00000000000a\""},
      {regex, "#\"a\\\\d\"", "#\"a\\\\d\"", "#\"a\\\\d\""},
  };
  for (const auto& c : cases) {
    Value v = c.v;
    EXPECT_EQ(qk::rt::str(qk::vm::Args(&v, 1)).val.as<qk::vm::String>()->view(), c.str) << c.printed;
    EXPECT_EQ(qk::rt::prStr(qk::vm::Args(&v, 1)).val.as<qk::vm::String>()->view(), c.printed) << c.printed;
    EXPECT_EQ(qk::rt::printStr(qk::vm::Args(&v, 1)).val.as<qk::vm::String>()->view(), c.display) << c.printed;
  }
}

TEST(Printing, Writers) {
  // print leaves a character in readable form, but println writes it bare.
  EXPECT_EQ(written(qk::rt::print, {lit("\\a")}), "\\a|nil");
  EXPECT_EQ(written(qk::rt::println, {lit("\\a")}), "a\n|nil");
  EXPECT_EQ(written(qk::rt::println, {}), "\n|nil");
  EXPECT_EQ(written(qk::rt::pr, {}), "|nil");
  EXPECT_EQ(written(qk::rt::pr, {s("x"), lit("1")}), "\"x\" 1|nil");
  EXPECT_EQ(written(qk::rt::prn, {s("x"), lit("1")}), "\"x\" 1\n|nil");
  EXPECT_EQ(written(qk::rt::print, {s("x"), vec({s("y")})}), "x [\"y\"]|nil");
}

TEST(Printing, WithOutStr) {
  using qk::vm::Args;
  Value thunk = qk::vm::testing::fn([](Args) -> Result {
    Value x[] = {NewString("x")};
    Value y[] = {NewString("y")};
    (void)qk::rt::println(Args(x));
    (void)qk::rt::print(Args(y));
    // The thunk's own result is dropped; only the written text comes back.
    return qk::vm::MakeInt(1);
  });
  EXPECT_EQ(run(qk::rt::withOutStr, {thunk}), "\"x\\ny\"");
  // Megabytes come back whole.
  Value big = qk::vm::testing::fn([](Args) -> Result {
    Value chunk[] = {NewString(std::string(1 << 16, 'z'))};
    for (int i = 0; i < 64; i++) (void)qk::rt::print(Args(chunk));
    return qk::vm::NIL;
  });
  Result r = qk::rt::withOutStr(Args(&big, 1));
  ASSERT_TRUE(r.ok());
  // 64 chunks of 65536 bytes: 4194304.
  EXPECT_EQ(r.val.as<qk::vm::String>()->size(), 64 << 16);
  // A failing thunk fails the capture, and output goes where it went before.
  Value failing = qk::vm::testing::fn([](Args) -> Result {
    Value x[] = {NewString("lost")};
    (void)qk::rt::print(Args(x));
    return qk::vm::Errorf("boom");
  });
  // Holds what reaches the stream around the failing call. Ending with just "after" shows two
  // things: "lost" was discarded and did not spill outward, and the stream was handed back to this
  // capture.
  qk::rt::StdoutCapture outer;
  EXPECT_EQ(run(qk::rt::withOutStr, {failing}), "error: boom");
  Value after[] = {NewString("after")};
  (void)qk::rt::print(Args(after));
  EXPECT_EQ(outer.finish(), "after");
  check({
      {QK_B(withOutStr), {}, "error: with-out-str* expects 1 arg (a thunk)"},
      {QK_B(withOutStr), {"1"}, "error: with-out-str* expects a function"},
  });
}

TEST(Printing, OverlappingCapturesRestoreTheStream) {
  // On the heap, so that the destructors run at the deletes below, in opening order; locals would
  // be destroyed in reverse.
  auto* a = new qk::rt::StdoutCapture;
  auto* b = new qk::rt::StdoutCapture;
  qk::rt::writeStdout("1");
  // a ends first although b was opened on top of it. The "1" went to b, so a is empty, and b must
  // go on collecting afterwards, which gives "12".
  EXPECT_EQ(a->finish(), "");
  qk::rt::writeStdout("2");
  EXPECT_EQ(b->finish(), "12");
  qk::rt::StdoutCapture c;
  qk::rt::writeStdout("3");
  EXPECT_EQ(c.finish(), "3");
  delete a;
  delete b;
}

TEST(Printing, BrokenStandardOutputEndsTheProgramBySigpipeAfterItsCleanup) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // nobody will ever read
  char marker[] = "/tmp/qk_sigpipe_cleanupXXXXXX";
  int mfd = mkstemp(marker);
  ASSERT_GE(mfd, 0);
  // Only the name matters. The file exists from here on, so its absence at the end shows that a
  // cleanup action removed it.
  close(mfd);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], 1);
    // With the default action the signal would kill the child inside the write, before the cleanup
    // actions could run.
    qk::rt::ignoreSigpipe();
    // Newest first: the file is written, then removed by the older action;
    // a removed action does not run.
    std::string path = marker;
    // Registered first, so it runs last. In the opposite order the file would be removed and then
    // created again, and the parent would find it.
    qk::rt::addBrokenPipeCleanup([path] { unlink(path.c_str()); });
    // If this still ran, the parent would see an exit status of 4 instead of a signal.
    qk::rt::CleanupId gone = qk::rt::addBrokenPipeCleanup([] { _exit(4); });
    qk::rt::addBrokenPipeCleanup([path] {
      qk::rt::writeStdout("dropped");  // the pipe is gone: no second death
      FILE* f = fopen(path.c_str(), "w");
      if (f) fclose(f);
    });
    qk::rt::removeBrokenPipeCleanup(gone);
    qk::rt::writeStdout("lost");
    _exit(3);  // not reached
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_NE(access(marker, F_OK), 0) << "the cleanup actions ran, newest first";
  unlink(marker);
}
