/*
 * Checks how errors are built, chained, turned into values and printed as reports. A chain is
 * built from the inside out, each layer wrapping its cause, and is then read back by Text,
 * IsCausedBy, innermostMessage, errorToValue and FormatError, which stop at different layers. The
 * report tests share the source registry: a source has to be registered under its file name before
 * an error that points into it is formatted, and each test registers a name of its own. Lines and
 * columns are zero-based in SourceInfo and one-based in the printed texts.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "vm/engine/error_recovery.h"
#include "vm/engine/error_report.h"
#include "vm/data/lang_errors.h"
#include "vm/data/ex_info.h"
#include "base/fmt.h"
#include "vm/data/host_type.h"
#include "vm/data/coll/list.h"
#include "vm/engine/source_registry.h"
#include "vm/data/string.h"
#include "vm/data/typed_array.h"
#include "vm/data/types.h"

using namespace qk;
using namespace qk::vm;

namespace {

// Makes one call layer around cause. The "calling " prefix is what errorToValue looks for when it
// collects its trace, so the text must keep it exactly. A null at is allowed and prints as
// <unknown>.
ExecutionError* calling(std::string_view name, const SourceInfo* at, Error* cause) {
  auto* e = NewExecutionError(std::string("calling ") + std::string(name));
  e->WithSource(at);
  e->Wrap(cause);
  return e;
}

// Both numbers count from zero: pos("user.qk", 2, 4) is printed as user.qk:3:5.
const SourceInfo* pos(std::string_view file, int line, int col) { return new SourceInfo(file, line, col, 0, 0); }

}  // namespace

// The text is the type of the offending value, the message and, if one is given, the target type.
// With a null target it ends after the message, with no trailing blank.
TEST(ErrorText, TypeError) {
  Value kw = InternKeyword("a");
  EXPECT_EQ(NewTypeError(kw, "can't be boxed as", IntType)->Text(),
            "TypeError: quenk.lang.Keyword can't be boxed as quenk.lang.Int");
  EXPECT_EQ(NewTypeError(kw, "is bad", nullptr)->Text(), "TypeError: quenk.lang.Keyword is bad");
  // A host value of an unnamed host type: an empty type name.
  static const HostType unnamed{"", ""};
  int x = 0;
  // The empty name is kept as it is, which leaves two blanks after the colon.
  TypeError host(HostValue::ofPtr(&x, &unnamed), "can't be boxed as", IntType);
  EXPECT_EQ(host.Text(), "TypeError:  can't be boxed as quenk.lang.Int");
  EXPECT_EQ(TypeError(HostValue::ofInt(1), "x", nullptr).Text(), "TypeError: int64 x");
}

// Each wrapped layer adds a line with its own kind prefix; a plain error such as "boom" has no
// prefix.
TEST(ErrorText, CausedByChain) {
  Error* e = calling("f", nullptr, calling("g", nullptr, errors::New("boom")));
  EXPECT_EQ(e->Text(), "ExecutionError: calling f\n\tcaused by ExecutionError: calling g\n\tcaused by boom");
  // A cause that is not a chain ends the lines: the ExInfo's own cause is not shown.
  Error* inner = NewExInfo("outer info", NIL, errors::New("hidden"));
  EXPECT_EQ(NewExecutionError("x")->Wrap(inner)->Text(), "ExecutionError: x\n\tcaused by outer info");
}

// A thrown value is shown in its printed form, so a string keeps its quotes. A thrown ExInfo is
// the exception: its bare message is the text.
TEST(ErrorText, ThrownErrorAndExInfo) {
  EXPECT_EQ(NewThrownError(MakeInt(3))->Text(), "3");
  EXPECT_EQ(NewThrownError(NewString("s"))->Text(), "\"s\"");
  EXPECT_EQ(NewThrownError(NIL)->Text(), "nil");
  EXPECT_EQ(NewThrownError(NewExInfo("msg", NIL, nullptr))->Text(), "msg");

  // Printing the ExInfo as a value escapes quotes and newlines in the message, unlike its Text.
  ExInfo* ex = NewExInfo("say \"hi\"\n", NIL, nullptr);
  EXPECT_EQ(Value(ex).String(), "#error {:message \"say \\\"hi\\\"\\n\", :data nil}");
  EXPECT_EQ(ex->Type(), ExInfoType);
  EXPECT_EQ(ExInfoType->Type(), TypeType);
  // The type itself has no host form, and it refuses to box a host value with an error instead of
  // a value.
  EXPECT_EQ(ExInfoType->Unbox().k, HostValue::K::None);
  Result r = ExInfoType->Box(HostValue::ofInt(1));
  ASSERT_NE(r.err, nullptr);
  EXPECT_EQ(r.err->Text(), "TypeError: int64 can't be boxed as quenk.lang.ExceptionInfo");
}

// The search runs from the first argument down through its causes and includes the starting error
// itself, so boom is caused by boom. It does not work upwards, and a null error is caused by
// nothing.
TEST(ErrorChain, IsCausedBy) {
  Error* boom = errors::New("boom");
  Error* chain = calling("f", nullptr, NewTypeError(NIL, "x", nullptr)->Wrap(boom));
  EXPECT_FALSE(errors::IsCausedBy(nullptr, boom));
  EXPECT_TRUE(errors::IsCausedBy(boom, boom));
  EXPECT_TRUE(errors::IsCausedBy(chain, boom));
  EXPECT_FALSE(errors::IsCausedBy(boom, chain));
  // The cause of an ExInfo is not on the chain.
  Error* info = NewExInfo("i", NIL, boom);
  EXPECT_FALSE(errors::IsCausedBy(NewExecutionError("x")->Wrap(info), boom));
}

// The walk passes through ExecutionError layers that have a cause and takes the text of the error
// where it stops. A lone ExecutionError therefore keeps its prefix. A TypeError stops the walk
// even if it has a cause, and its whole text, "caused by" line included, becomes the message.
TEST(ErrorChain, InnermostMessage) {
  EXPECT_EQ(innermostMessage(calling("f", nullptr, calling("g", nullptr, errors::New("boom")))), "boom");
  EXPECT_EQ(innermostMessage(NewExecutionError("integer overflow")), "ExecutionError: integer overflow");
  Error* typeErr = NewTypeError(NIL, "bad", nullptr)->Wrap(errors::New("deeper"));
  EXPECT_EQ(innermostMessage(calling("f", nullptr, typeErr)), "TypeError: nil bad\n\tcaused by deeper");
}

// However many call layers surround a thrown value, the catcher gets that very value. sameAs is
// used because an equal copy would not be enough, and the layers' positions are lost on purpose of
// this rule. A thrown nil comes back as nil, not as an error value.
TEST(ErrorValue, ThrownValueComesBackUnchanged) {
  Value thrown = NewString("payload");
  Error* bare = NewThrownError(thrown);
  Error* wrapped = calling("f", pos("a.qk", 0, 0), calling("g", nullptr, bare));
  EXPECT_TRUE(errorToValue(bare).sameAs(thrown));
  EXPECT_TRUE(errorToValue(wrapped).sameAs(thrown));
  EXPECT_TRUE(errorToValue(NewThrownError(NIL)).isNil());
}

TEST(ErrorRecovery, FaultsBecomeErrors) {
  Error* carried = errors::New("carried");
  // An Error sent through raise arrives as the same pointer, not as a copy or a new wrapping.
  Result r = guardHostFaults([&]() -> Result { raise(carried); });
  EXPECT_EQ(r.err, carried);
  // On failure the value is absent, which is distinct from nil, a legal result.
  EXPECT_TRUE(r.val.isAbsent());

  // A standard exception becomes a plain error with the text of what(), without an ExecutionError
  // prefix.
  r = guardHostFaults([]() -> Result { throw std::runtime_error("host said no"); });
  ASSERT_NE(r.err, nullptr);
  EXPECT_EQ(r.err->kind(), errors::ErrorKind::Plain);
  EXPECT_EQ(r.err->Text(), "host said no");

  // A refused allocation, such as the collector's, is reported in our words.
  r = guardHostFaults([]() -> Result { return Value(NewIntArray(INT64_MAX / 4)); });
  ASSERT_NE(r.err, nullptr);
  EXPECT_EQ(r.err->Text(), "out of memory");

  // Starting from null proves that the recovery call filled it in. That call has to stand inside
  // the catch block, because it is passed no exception and has to look at the one being handled.
  // An int carries no message, hence the fixed text.
  Error* err = nullptr;
  try {
    throw 42;
  } catch (...) {
    recoverThrownPanic(err);
  }
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Text(), "unknown host fault");

  // The protected run's form: the carried error unchanged, a foreign fault
  // as an ExecutionError at the failing instruction.
  const SourceInfo* at = pos("p.qk", 2, 3);
  try {
    raise(carried);
  } catch (...) {
    EXPECT_EQ(errorFromCurrentException(at), carried);
  }
  try {
    throw std::out_of_range("index 9");
  } catch (...) {
    ExecutionError* x = asExecutionError(errorFromCurrentException(at));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->Text(), "ExecutionError: index 9");
    // The position is the very object passed in, so the report can point at the failing
    // instruction.
    EXPECT_EQ(x->source, at);
  }
}

TEST(ErrorValue, TraceOfCallingLayers) {
  // calling f at user.qk:3:5 > calling g without a position > boom
  Error* e = calling("f", pos("user.qk", 2, 4), calling("g", nullptr, errors::New("boom")));
  // The message comes from the innermost error, while the call layers go into :trace, outermost
  // first: f, which called g, stands before g. The column 4 of f prints as 5.
  Value v = errorToValue(e);
  ASSERT_TRUE(v.is<ExInfo>());
  EXPECT_EQ(v.as<ExInfo>()->message, "boom");
  EXPECT_EQ(v.as<ExInfo>()->cause, nullptr);
  EXPECT_EQ(v.as<ExInfo>()->data.String(), "{:trace (\"f (user.qk:3:5)\" \"g (<unknown>)\")}");

  // what labels the failing case; message and data are compared separately so that a failure shows
  // which part went wrong.
  struct Case {
    const char* what;
    Error* err;
    const char* message;
    const char* data;
  };
  Error* typeErr = NewTypeError(NIL, "mid", nullptr)->Wrap(errors::New("root"));
  // The trace key is left out when no layer yields an entry, so the data is an empty map. A bare
  // "calling " has no name after the prefix and gives none. A TypeError closes the trace too: g
  // below it appears only in the message text, while f above it is still listed.
  const Case cases[] = {
      {"no calling layer", NewExecutionError("integer overflow"), "ExecutionError: integer overflow", "{}"},
      {"exactly 'calling '", NewExecutionError("calling ")->Wrap(errors::New("x")), "x", "{}"},
      {"other layers give no entry", NewExecutionError("load")->Wrap(calling("h", nullptr, errors::New("x"))), "x",
       "{:trace (\"h (<unknown>)\")}"},
      {"a TypeError ends the walk", calling("f", nullptr, NewTypeError(NIL, "mid", nullptr)->Wrap(calling("g", nullptr, errors::New("x")))),
       "TypeError: nil mid\n\tcaused by ExecutionError: calling g\n\tcaused by x", "{:trace (\"f (<unknown>)\")}"},
      {"plain error", errors::New("plain"), "plain", "{}"},
      {"thrown under a TypeError is not found", typeErr, "TypeError: nil mid\n\tcaused by root", "{}"},
  };
  for (const Case& c : cases) {
    Value got = errorToValue(c.err);
    ASSERT_TRUE(got.is<ExInfo>()) << c.what;
    EXPECT_EQ(got.as<ExInfo>()->message, c.message) << c.what;
    EXPECT_EQ(got.as<ExInfo>()->data.String(), c.data) << c.what;
  }
  EXPECT_EQ(errorToValue(NewExecutionError("x")).String(), "#error {:message \"ExecutionError: x\", :data {}}");
}

// ---- Reports ----

namespace {

// The escape sequences are terminal colours: 1;31 is bold red, 1;34 bold blue, 1 bold and 0 the
// reset. Reports are compared byte for byte, so these must match the writer exactly.
constexpr const char* kHead = "\x1b[1;31merror:\x1b[0m ";
const std::string kArrow = "  \x1b[1;34m-->\x1b[0m ";
const std::string kBar = "\x1b[1;34m|\x1b[0m";
// The marker is three carets wide whatever the length of the form it points at.
const std::string kCaret = "\x1b[1;31m^^^\x1b[0m";
const std::string kTrace = "\n\x1b[1mstack trace:\x1b[0m\n";

// A compile error whose Text and InnermostMessage differ, so that a test can tell which of the two
// a report used.
struct FakeCompileError final : compileErrorLike {
  std::string Text() const override { return "CompileError: outer"; }
  std::string InnermostMessage() const override { return "inner message"; }
  const SourceInfo* InnermostSource() const override { return source; }
  // Null unless a test sets it; the report then has a headline but no arrow or snippet.
  const SourceInfo* source = nullptr;
};

}  // namespace

TEST(ErrorReport, LoneExecutionErrorWithSource) {
  SourceRegistry().Register("r1.qk", "(ns r1)\n(+ 1 :a)\n");
  Error* e = NewExecutionError("bad arg")->WithSource(pos("r1.qk", 1, 3));
  EXPECT_EQ(FormatError(e), std::string(kHead) + "bad arg\n" + kArrow + "r1.qk:2:4\n" + "   " + kBar + "\n" +
                                " \x1b[1;34m2\x1b[0m " + kBar + " (+ 1 :a)\n" + "   " + kBar + "    " + kCaret +
                                "\n");
}

// Column 11 is where "(g)" starts, after the 11 characters of "(defn f [] ". The snippet shows the
// position of the inner call, and the trace lists g before f, the reverse of the order in
// errorToValue.
TEST(ErrorReport, TwoCallsDeep) {
  SourceRegistry().Register("r2.qk", "(defn f [] (g))\n(f)\n");
  Error* e = calling("f", pos("r2.qk", 1, 0), calling("g", pos("r2.qk", 0, 11), errors::New("boom")));
  std::string want = std::string(kHead) + "boom\n" + kArrow + "r2.qk:1:12\n" + "   " + kBar + "\n" +
                     " \x1b[1;34m1\x1b[0m " + kBar + " (defn f [] (g))\n" + "   " + kBar + " " +
                     std::string(11, ' ') + kCaret + "\n" + kTrace + "  at g (r2.qk:1:12)\n" +
                     "  at f (r2.qk:2:1)\n";
  EXPECT_EQ(FormatError(e), want);
}

// Unlike innermostMessage, the report looks past a wrapping TypeError to its cause, so "root" is
// the headline. The TypeError still gets a trace line, with an empty name.
TEST(ErrorReport, TypeErrorBetweenCallLayers) {
  Error* typeErr = NewTypeError(NIL, "mid", nullptr)->Wrap(errors::New("root"));
  Error* e = calling("f", nullptr, typeErr);
  // No registered source: the snippet is not shown at all (no position).
  EXPECT_EQ(FormatError(e), std::string(kHead) + "root\n" + kTrace + "  at  (<unknown>)\n" + "  at f (<unknown>)\n");
  // Innermost, its whole text is the headline.
  Error* inner = NewTypeError(NIL, "x", nullptr);
  EXPECT_EQ(FormatError(inner), std::string(kHead) + "TypeError: nil x\n");
  EXPECT_EQ(FormatError(errors::New("plain")), std::string(kHead) + "plain\n");
}

TEST(ErrorReport, SnippetEdgeCases) {
  // The source has nine short lines, "l1" to "l9", then a tenth that starts with a tab and an
  // empty eleventh.
  std::string ten;
  for (int i = 0; i < 9; i++) ten += "l" + std::to_string(i + 1) + "\n";
  ten += "\tline ten\n\n";
  SourceRegistry().Register("r3.qk", ten);
  struct Case {
    int line, col;
    std::string want;
  };
  // The arrow prints line and column plus one without clamping, so -4 shows as -3. Only the caret
  // is held within the line: for the two characters of "l1" it stops after one blank of margin and
  // two of text.
  const Case cases[] = {
      // One-digit line number: one blank of gutter.
      {8, 0, kArrow + "r3.qk:9:1\n" + "   " + kBar + "\n" + " \x1b[1;34m9\x1b[0m " + kBar + " l9\n" + "   " + kBar +
                 " " + kCaret + "\n"},
      // Two digits; the tab stays as it is; a negative column puts the caret first.
      {9, -4, kArrow + "r3.qk:10:-3\n" + "    " + kBar + "\n" + " \x1b[1;34m10\x1b[0m " + kBar + " \tline ten\n" +
                  "    " + kBar + " " + kCaret + "\n"},
      // A column beyond the line stops the caret after the text.
      {0, 2000000000, kArrow + "r3.qk:1:2000000001\n" + "   " + kBar + "\n" + " \x1b[1;34m1\x1b[0m " + kBar +
                          " l1\n" + "   " + kBar + "   " + kCaret + "\n"},
      // An empty line, a line out of range: only the arrow.
      {10, 2, kArrow + "r3.qk:11:3\n"},
      {50, 0, kArrow + "r3.qk:51:1\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    writeSnippet(out, SourceInfo("r3.qk", c.line, c.col, 0, 0));
    EXPECT_EQ(out, c.want) << c.line;
  }
  // With no registered source there is no text to quote, so the arrow line stands alone.
  std::string out;
  writeSnippet(out, SourceInfo("not-registered.qk", 0, 0, 0, 0));
  EXPECT_EQ(out, kArrow + "not-registered.qk:1:1\n");
}

// Messages are byte strings: a NUL keeps the rest of the text, in the error
// of every kind and in the report; a NUL in the source line is shown as its
// escape, the caret moving with it.
TEST(ErrorReport, NulBytesInMessagesAndSource) {
  using namespace std::string_literals;
  // The s suffix keeps all three bytes; a plain literal would end at the NUL and test nothing.
  const std::string msg = "a\0b"s;
  Error* kinds[] = {NewExInfo(msg, NIL, nullptr), NewExecutionError(msg), NewTypeError(NIL, msg, nullptr),
                    errors::New(msg)};
  for (Error* e : kinds) EXPECT_NE(e->Text().find(msg), std::string::npos) << e->Text();
  SourceRegistry().Register("nul.qk", "\"a\0b\" (f)\n"s);
  // Column 6 is the "(" of the source. The NUL before it is printed as the four characters \x00,
  // three more than it takes in the source, so the caret moves from 6 to 9.
  Error* e = NewExecutionError(msg)->WithSource(pos("nul.qk", 0, 6));
  EXPECT_EQ(FormatError(e), std::string(kHead) + msg + "\n" + kArrow + "nul.qk:1:7\n" + "   " + kBar + "\n" +
                                " \x1b[1;34m1\x1b[0m " + kBar + " \"a\\x00b\" (f)\n" + "   " + kBar + " " +
                                std::string(9, ' ') + kCaret + "\n");
}

TEST(ErrorReport, InnermostPositionWinsTheSnippet) {
  // Both layers have a position, and neither file is registered, so the snippet is reduced to its
  // arrow line.
  Error* e = calling("f", pos("nowhere.qk", 0, 0), NewExecutionError("inner")->WithSource(pos("deep.qk", 4, 1)));
  std::string r = FormatError(e);
  EXPECT_NE(r.find(kArrow + "deep.qk:5:2\n"), std::string::npos) << r;
  EXPECT_EQ(r.find("nowhere.qk:1:1\n  "), std::string::npos) << r;
  // A message without "calling " names itself in the trace.
  EXPECT_NE(r.find("  at f (nowhere.qk:1:1)\n"), std::string::npos) << r;
}

TEST(ErrorReport, CompileErrors) {
  SourceRegistry().Register("c.qk", "(let [x])\n");
  auto* ce = new FakeCompileError();
  // Column 5 is the "[" after "(let ", which gives six blanks before the caret, one of them
  // margin.
  ce->source = pos("c.qk", 0, 5);
  std::string want = std::string(kHead) + "inner message\n" + kArrow + "c.qk:1:6\n" + "   " + kBar + "\n" +
                     " \x1b[1;34m1\x1b[0m " + kBar + " (let [x])\n" + "   " + kBar + "      " + kCaret + "\n";
  EXPECT_EQ(FormatError(ce), want);
  auto* noPos = new FakeCompileError();
  EXPECT_EQ(FormatError(noPos), std::string(kHead) + "inner message\n");
  // Wrapped, it takes the general path with its whole text.
  Error* wrapped = NewExecutionError("load")->Wrap(noPos);
  EXPECT_EQ(FormatError(wrapped), std::string(kHead) + "CompileError: outer\n" + kTrace + "  at load (<unknown>)\n");
}
