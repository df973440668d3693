// End to end: forms compiled and run through the engine, and the compile
// errors with their texts and positions.
#include <gtest/gtest.h>

#include <mutex>

#include "compiler/namespace_env.h"
#include "compiler/reader.h"
#include "support/compiler_env.h"
#include "support/thread_util.h"
#include "vm/engine/consts.h"
#include "vm/engine/error_report.h"
#include "vm/data/lang_errors.h"
#include "vm/data/coll/list.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "vm/data/source_info.h"
#include "vm/data/string.h"
#include "base/thread.h"
#include "vm/engine/var.h"

namespace qk::compiler {
namespace {

using testing::run;
using vm::Value;

// A source text and the string `run` must give for it. When the text holds several forms, the
// value of the last one counts: `(def x 1) x` wants "1", not the var that def gives.
struct Case {
  const char* text;
  const char* want;
};

// Walks a half-open range, so `end` is not read. The check is EXPECT and not ASSERT, so a failing
// row does not hide the ones after it, and the streamed text tells which row failed.
void runCases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; c++) EXPECT_EQ(run(c->text), c->want) << c->text;
}
// `std::begin` and `std::end` take the length from the array type, so the argument must be a real
// array. A pointer to the first row would not compile.
#define RUN_CASES(cases) runCases(std::begin(cases), std::end(cases))

TEST(Compile, SpecialForms) {
  // Bindings are made one after the other: in `(let* [x 1 x (inc x)] x)` the second x is computed
  // from the first and gives 2. A def without a value sets the var to nil again. The accumulator
  // row wraps once per turn: [] becomes [[] 0], then [[[] 0] 1], then [[[[] 0] 1] 2]. In the last
  // row i and k are each raised by one through an inner loop, three times, which gives [3 3].
  const Case cases[] = {
      {"(if nil 1 2)", "2"},
      {"(if false 1)", "nil"},
      {"(if 0 1 2)", "1"},
      {"(do)", "nil"},
      {"(do 1 2 3)", "3"},
      {"(def x 1) x", "1"},
      {"(def x 1) (def x) x", "nil"},
      {"(def x \"doc\" 2) x", "2"},
      {"(def x 1) (set! x 5) x", "5"},
      {"(var inc)", "#'core/inc"},
      {"(quote (a b))", "(a b)"},
      {"(quote)", "nil"},
      {"'sym", "sym"},
      {"()", "()"},
      {"(let* [x 1 x (inc x)] x)", "2"},
      {"(let* [])", "nil"},
      {"(let* [x 1] x x)", "1"},
      {"(loop* [i 0] (if (< i 3) (recur (inc i)) i))", "3"},
      {"(loop* [i 0] (let* [j (inc i)] (if (< j 5) (recur j) j)))", "5"},
      {"(inc (loop* [i 0] (if (< i 3) (recur (inc i)) i)))", "4"},
      {"(loop* [i 0 acc []] (if (< i 3) (recur (inc i) (vector acc i)) acc))", "[[[[] 0] 1] 2]"},
      // Loops among the arguments of a recur open recur points of their own.
      {"(loop* [i 0] (if (< i 3) (recur (loop* [j (inc i)] j)) i))", "3"},
      {"(loop* [i 0 k 0] (if (< i 3) (recur (loop* [j (inc i)] j) (loop* [m k] (inc m))) [i k]))", "[3 3]"},
  };
  RUN_CASES(cases);
}

TEST(Compile, FunctionsAndClosures) {
  // A fixed arity wins over a rest arity with the same argument count, and a repeated parameter
  // name is accepted. The counting row adds 10 + 9 + ... + 1 = 55. A recur into a function with a
  // rest parameter hands over the rest value itself, so `(recur nil)` makes xs nil and ends in
  // :done. `(Point. 1 2)` calls `->Point`, and `(.foo 1 2)` calls `.` with the target 1, the
  // symbol foo and the rest (2).
  const Case cases[] = {
      {"((fn* [] ))", "nil"},
      {"((fn* [a b] b) 1 2)", "2"},
      {"((fn* [a & r] r) 1 2 3)", "(2 3)"},
      {"((fn* [_ _] 1) 2 3)", "1"},
      {"((fn* ([x] 1) ([x y] 2)) 0)", "1"},
      {"((fn* ([x] 1) ([x y] 2)) 0 0)", "2"},
      {"((fn* ([x] x) ([x & r] r)) 0 1 2)", "(1 2)"},
      {"(((let* [x 1] (fn* [] (fn* [] x)))))", "1"},
      {"((fn* [x] (let* [x 2] x)) 1)", "2"},
      {"(let* [y 1] ((fn* [] (do y (let* [y 2] y)))))", "2"},
      {"(let* [y 10] ((fn* [x] (+ x y)) 1))", "11"},
      {"(let* [a 1 b 2] ((fn* [] ((fn* [] [a b])))))", "[1 2]"},
      {"((fn* [n acc] (if (= n 0) acc (recur (dec n) (+ acc n)))) 10 0)", "55"},
      {"((fn* [& xs] (if xs (recur nil) :done)) 1 2)", ":done"},
      {"(let* [+ (fn* [a b] a)] (+ 1 2))", "1"},
      {"(def f (fn* [] 1)) f", "<fn f"},
      {"(def g (fn* [n] (if (= n 0) :done (g (dec n))))) (g 5)", ":done"},
      {"(def ->Point (fn* [a b] [a b])) (Point. 1 2)", "[1 2]"},
      {"(def . (fn* [t m & r] [t m r])) (.foo 1 2)", "[1 foo (2)]"},
      {"[1 (inc 1)]", "[1 2]"},
      {"{:a (inc 1)}", "{:a 2}"},
      {"#{(inc 1)}", "#{2}"},
      {"(core/inc 1)", "2"},
  };
  // This table has a loop of its own, because a function prints as more than its name: "<fn f" is
  // only the start of the text.
  for (const Case& c : cases) {
    std::string got = run(c.text);
    // Compares a prefix of the length of `want`. A longer result passes as well, so a row wanting
    // "1" would also accept "10"; keep that in mind when adding rows.
    EXPECT_EQ(got.substr(0, std::string(c.want).size()), c.want) << c.text << " gave " << got;
  }
}

TEST(Compile, NamesResolveInTheCurrentNamespace) {
  // core/name reaches core from a namespace that does not refer it.
  testing::testCore();
  // Built by hand and not with `newContext`, so that the namespace has no refer of core. The next
  // two checks belong together: the qualified name works, while plain inc is unknown here, so the
  // first result cannot come from a refer.
  Context* c = NewCompiler(vm::NewConsts(), vm::NewNamespace("bare"));
  EXPECT_EQ(testing::runIn(c, "(core/inc 1)"), "2");
  EXPECT_NE(testing::runIn(c, "(inc 1)").find("Can't resolve inc in this context"), std::string::npos);
  // A namespace's own + still compiles to ADD for two arguments; with three
  // it is called.
  Context* d = testing::newContext();
  // Changes the namespace that `newContext` has just made current, so it has to come after that
  // call and before the text that defines +.
  CurrentNS()->Exclude(vm::NewSymbol("+"));
  // The function bound to + would give :mine for two arguments too. The 3 therefore shows that the
  // call was not made and the opcode did the adding.
  EXPECT_EQ(testing::runIn(d, "(def + (fn* [& xs] :mine)) [(+ 1 2) (+ 1 2 3)]"), "[3 :mine]");
}

TEST(Compile, DeepSelfTailCallsRunInOneFrame) {
  // The call to f is in tail position, so each of the million calls can take over the frame of the
  // one before. If they were stacked, this depth would need a million frames.
  EXPECT_EQ(run("(def f (fn* [n] (if (= n 0) :done (f (dec n))))) (f 1000000)"), ":done");
}

TEST(Compile, Macros) {
  // Each form runs before the next is compiled, which is why set-macro! can turn m into a macro in
  // time for `(m 41)`; that call expands to `(inc 41)` and gives 42. With m2 the expansion of `(m2
  // 1)` is `(m1 1)`, which expands again to `(inc 1)`. In the nested twice, the inner call gives
  // [1 1], and the outer one binds that once and uses it two times.
  const Case cases[] = {
      {"(def m (fn* [x] (list (quote inc) x))) (set-macro! (var m)) (m 41)", "42"},
      {"(def m (fn* [] (list (quote quote) :no-args))) (set-macro! (var m)) (m)", ":no-args"},
      // An expansion may itself be a macro call.
      {"(def m1 (fn* [x] (list (quote inc) x))) (set-macro! (var m1)) "
       "(def m2 (fn* [x] (list (quote m1) x))) (set-macro! (var m2)) (m2 1)",
       "2"},
      // A local of the macro's name shadows it.
      {"(def m (fn* [x] 0)) (set-macro! (var m)) (let* [m (fn* [x] x)] (m 5))", "5"},
      // Syntax-quote builds the expansion; auto-gensyms keep nested uses apart.
      {"(def twice (fn* [x] `(let* [v# ~x] (vector v# v#)))) (set-macro! (var twice)) (twice (twice 1))",
       "[[1 1] [1 1]]"},
      {"(def sq (fn* [& xs] `(list ~@xs 4))) (set-macro! (var sq)) (sq 1 2 3)", "(1 2 3 4)"},
  };
  RUN_CASES(cases);
  // The message is checked in three pieces. Between them stand the name of the namespace and the
  // rest of the printed function, which the test leaves open.
  std::string err = run("(def bad (fn* [] (fail 1))) (set-macro! (var bad)) (bad)");
  EXPECT_NE(err.find("CompileError: Executing macro #'"), std::string::npos) << err;
  EXPECT_NE(err.find("/bad (<fn bad"), std::string::npos) << err;
  EXPECT_NE(err.find("failed: 1"), std::string::npos) << err;
  // A macro var whose value is no function, here the number 1, fails with the same kind of message
  // as a macro that throws.
  EXPECT_NE(run("(def nf 1) (set-macro! (var nf)) (nf)").find("Executing macro"), std::string::npos);
}

// ---- try ----

TEST(Compile, Try) {
  // A catch may name a class before its binding symbol, as in `(catch Exception e e)`. A catch
  // with no body gives nil, and so does a try that holds nothing but an empty finally. Only the
  // value of the body or of the catch comes out; the finally of the nested row leaves just a note.
  const Case cases[] = {
      {"(try (throw 1) (catch e (inc e)))", "2"},
      {"(try 1 (catch e 2))", "1"},
      {"(try (throw 1) (catch Exception e e))", "1"},
      {"(try (throw 1) (catch e))", "nil"},
      {"(try (finally))", "nil"},
      {"(try 1 2)", "2"},
      {"(try (fail 7) (catch e :caught))", ":caught"},
      {"(let* [a 1] (try (throw 2) (catch e [a e])))", "[1 2]"},
      {"((fn* [] (try (throw 1) (catch e e))))", "1"},
      {"(try (try (throw 1) (finally (note! :inner))) (catch e [:outer e]))", "[:outer 1]"},
  };
  RUN_CASES(cases);
  // The nested row wrote :inner. Taking it here keeps it out of the notes that another test
  // compares.
  testing::takeNotes();
}

// The finally forms run on every way out, and an error that no catch clause
// handled is raised again after them: a try never gives an error as value.
TEST(Compile, FinallyRunsOnEveryPath) {
  // Empties the notes first, since the comparisons below are exact. Each later `takeNotes` both
  // returns and clears, so a result of ":f\n" means that the finally forms ran exactly once for
  // the form just before it.
  testing::takeNotes();
  EXPECT_EQ(run("(try 1 (finally (note! :f)))"), "1");
  EXPECT_EQ(testing::takeNotes(), ":f\n");
  EXPECT_EQ(run("(try (throw 1) (catch e 2) (finally (note! :f)))"), "2");
  EXPECT_EQ(testing::takeNotes(), ":f\n");
  // `run` gives an error as text with a leading "!". Checking that first character tells a raised
  // error from a try that merely returned :boom as its value.
  std::string uncaught = run("(try (throw :boom) (finally (note! :f)))");
  EXPECT_EQ(uncaught.substr(0, 1), "!") << uncaught;
  EXPECT_NE(uncaught.find(":boom"), std::string::npos) << uncaught;
  EXPECT_EQ(testing::takeNotes(), ":f\n");
  // The error thrown inside the catch takes the place of the first one: the vector [:again 1] is
  // built from the caught 1 and then raised, and the finally forms still run once.
  std::string failingCatch = run("(try (throw 1) (catch e (throw [:again e])) (finally (note! :f)))");
  EXPECT_NE(failingCatch.find("[:again 1]"), std::string::npos) << failingCatch;
  EXPECT_EQ(testing::takeNotes(), ":f\n");
  // The rethrown value is what an outer catch sees.
  EXPECT_EQ(run("(try (try (throw :x) (finally (note! :f))) (catch e e))"), ":x");
  EXPECT_EQ(testing::takeNotes(), ":f\n");
  // From inside a function, through calls.
  EXPECT_EQ(run("(def g (fn* [] (try (fail 1) (finally (note! :g))))) (try (g) (catch e :handled))"), ":handled");
  EXPECT_EQ(testing::takeNotes(), ":g\n");
}

// ---- compile errors ----

struct ErrCase {
  // Compiled on its own in a fresh context, so it can rely on core names but not on a definition
  // from another row.
  const char* text;
  const char* innermost;  // the innermost message
  const char* outer;      // the outermost message, when it differs
};

// An error that is not a CompileError gives its whole text here. A wrong kind of error then shows
// up as a readable mismatch instead of a null dereference.
std::string innermost(const Error* e) {
  const CompileError* ce = asCompileError(e);
  return ce ? ce->InnermostMessage() : e->Text();
}

TEST(Compile, Errors) {
  // Only the two ends of the chain are compared, so layers in between may change without touching
  // the table. The counts in the messages leave out the head symbol: `(if 1)` has 1 form and
  // `(set! x 1 2)` has 3. A message about arguments names the one that failed, so `(vector 1
  // nope)` reports nope alone. In the loop with the try, the recur has the right number of
  // arguments and fails purely because of where it stands.
  const ErrCase cases[] = {
      {"(fn* [a & b c] 1)", "only one argument allowed after &", "compiling fn args"},
      {"(fn* [& a & b] 1)", "only one rest argument allowed", "compiling fn args"},
      {"(fn* [1] 1)", "all fn formal arguments must be symbols", "compiling fn args"},
      {"(fn* [&] 1)", "& must be followed by a rest argument", "compiling fn args"},
      {"(fn* [a &] 1)", "& must be followed by a rest argument", "compiling fn args"},
      {"(fn*)", "unexpected fn form", nullptr},
      {"(fn* f [x] x)", "unexpected fn form", nullptr},
      {"(fn* ([x] 1) [y])", "unexpected fn form", nullptr},
      {"(fn* [a b] (recur 1))", "recur argument count must match function argument count", "compiling fn body"},
      {"(loop* [i 0 j 1] (recur 1))", "recur argument count must match loop bindings count", "compiling loop body"},
      {"(fn* [x] (do (recur x) 1))", "recur is only allowed in tail position", "compiling fn body"},
      {"(fn* [x] (inc (recur x)))", "recur is only allowed in tail position", "compiling fn body"},
      {"(recur)", "recur is only allowed in tail position", nullptr},
      {"(loop* [] (try (recur) (catch e 1)))", "recur is only allowed in tail position", "compiling loop body"},
      {"(let*)", "let requires bindings", nullptr},
      {"(let* [a] a)", "let bindings must have even number of forms", nullptr},
      {"(let* [1 2] 3)", "let binding name must be a symbol: 1", nullptr},
      {"(let* (a 1) a)", "bindings should be a vector, got *vm.List: (a 1)", "let bindings should be a vector"},
      {"(loop*)", "loop requires bindings", nullptr},
      {"(loop* [a] a)", "loop bindings must have even number of forms", nullptr},
      {"(if 1)", "if: wrong number of forms (1), need 2 or 3", nullptr},
      {"(if 1 2 3 4)", "if: wrong number of forms (4), need 2 or 3", nullptr},
      {"(if nope 1)", "Can't resolve nope in this context", "compiling if condition"},
      {"(def)", "def: wrong number of forms (0), need 1, 2 or 3", nullptr},
      {"(def x 1 2)", "def: 3-arg form requires a docstring (String) as second argument", nullptr},
      {"(def 1 2)", "def: first argument must be a symbol, got (1)", nullptr},
      {"(def (a b) 2)", "def: first argument must be a symbol, got ((a b))", nullptr},
      {"(def x nope)", "Can't resolve nope in this context", "compiling def value"},
      {"(set! x 1 2)", "set!: wrong number of forms (3), need 2", nullptr},
      {"(set! 1 2)", "set!: first argument must be a symbol, got (1)", nullptr},
      {"(var nope)", "Can't resolve nope in this context", nullptr},
      {"(var)", "Can't resolve nil in this context", nullptr},
      {"(try)", "try requires a body", nullptr},
      {"(try 1 (catch 2 3))", "catch requires a binding symbol", nullptr},
      {"(try 1 (catch))", "catch requires a binding symbol", nullptr},
      {"nope", "Can't resolve nope in this context", nullptr},
      {"(nope 1)", "Can't resolve nope in this context", "compiling function position"},
      {"(inc nope)", "Can't resolve nope in this context", "compiling arguments nope"},
      {"(vector 1 nope)", "Can't resolve nope in this context", "compiling arguments nope"},
      {"[1 nope]", "Can't resolve nope in this context", "compiling vector elements"},
      {"{:a nope}", "Can't resolve nope in this context", "compiling map entry"},
      {"(.foo)", "Malformed member expression, expecting (.member target ...)", nullptr},
      {"(do 1 nope)", "Can't resolve nope in this context", "compiling do member"},
      {"(trace nope)", "Can't resolve nope in this context", "compiling trace arguments"},
      {"(nosuchns/x)", "Can't resolve nosuchns/x in this context", "compiling function position"},
  };
  for (const ErrCase& c : cases) {
    // A new context for each row, so that neither names nor leftovers of a failed compilation
    // carry over to the next one.
    Context* ctx = testing::newContext();
    CompileResult r = ctx->Compile(c.text);
    // An ASSERT, because the lines below dereference the error. It ends the whole test, so later
    // rows are not tried.
    ASSERT_NE(r.err, nullptr) << c.text;
    EXPECT_EQ(innermost(r.err), c.innermost) << c.text;
    const CompileError* ce = asCompileError(r.err);
    ASSERT_NE(ce, nullptr) << c.text;
    // `outer` is null where the error has no wrapping message; the outermost message must then be
    // the innermost one itself.
    EXPECT_EQ(std::string(ce->message), c.outer ? c.outer : c.innermost) << c.text;
  }
}

TEST(Compile, ErrorTextListsTheChain) {
  CompileResult r = testing::newContext()->Compile("(fn* [a b] (recur 1))");
  ASSERT_NE(r.err, nullptr);
  EXPECT_EQ(r.err->Text(),
            "CompileError: compiling fn body\n\tcaused by CompileError: recur argument count must match function "
            "argument count");
}

TEST(Compile, ErrorPositions) {
  Context* c = testing::newContext();
  c->SetSource("pos.qk");
  CompileResult r = c->CompileMultiple("(def ok 1)\n  (fn* [x]\n    (inc (nope x)))");
  ASSERT_NE(r.err, nullptr);
  const CompileError* ce = asCompileError(r.err);
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->InnermostMessage(), "Can't resolve nope in this context");
  const vm::SourceInfo* at = ce->InnermostSource();
  ASSERT_NE(at, nullptr);
  EXPECT_STREQ(at->File, "pos.qk");
  // Lines and columns in a SourceInfo count from 0. In the third line of the text, four blanks and
  // `(inc ` come before `(nope x)`, so its parenthesis is at column 9. The position is that of the
  // list, not of the symbol nope inside it.
  EXPECT_EQ(at->Line, 2);
  EXPECT_EQ(at->Column, 9);
  // The first form ran before the second failed.
  EXPECT_EQ(testing::runIn(c, "ok"), "1");
  // A var form is positioned at itself.
  r = c->CompileMultiple("\n (var nope)");
  ASSERT_NE(asCompileError(r.err), nullptr);
  ASSERT_NE(asCompileError(r.err)->InnermostSource(), nullptr);
  EXPECT_EQ(asCompileError(r.err)->InnermostSource()->Line, 1);
  EXPECT_EQ(asCompileError(r.err)->InnermostSource()->Column, 1);
}

// Run-time errors carry the position of the call that failed.
TEST(Compile, RunErrorsArePositioned) {
  Context* c = testing::newContext();
  c->SetSource("run.qk");
  CompileResult r = c->CompileMultiple("1\n (fail 2)");
  ASSERT_NE(r.err, nullptr);
  // Must come before the cast: `static_cast` checks nothing, and on an error of another kind the
  // reads of `message` and `source` would be undefined.
  ASSERT_EQ(r.err->kind(), errors::ErrorKind::Execution) << r.err->Text();
  auto* ee = static_cast<const vm::ExecutionError*>(r.err);
  EXPECT_EQ(ee->message, "calling fail");
  ASSERT_NE(ee->source, nullptr);
  EXPECT_STREQ(ee->source->File, "run.qk");
  // `(fail 2)` stands after one line break and one blank. The form 1 before it runs without an
  // error and leaves no trace in the position.
  EXPECT_EQ(ee->source->Line, 1);
  EXPECT_EQ(ee->source->Column, 1);
}

TEST(Compile, UnfinishedLastFormIsAnError) {
  Context* c = testing::newContext();
  CompileResult r = c->CompileMultiple("(def a 1) (inc a");
  // The column in this message counts from 1: `(def a 1)` takes columns 1 to 9, the blank is 10,
  // and the open form starts at 11.
  ASSERT_NE(r.err, nullptr);
  EXPECT_NE(r.err->Text().find("unexpected end of input in the form starting at line 1, column 11"),
            std::string::npos)
      << r.err->Text();
  // A failing text still returns the value of the last form that ran, here the var that `(def a
  // 1)` gave, next to the error.
  EXPECT_EQ(r.value.String(), "#'" + std::string(CurrentNS()->Name()) + "/a");
}

TEST(Compile, SetBangOfAnUnknownNameFailsWhenRun) {
  // Unlike `(var nope)`, which is refused while compiling, set! lets an unknown symbol through,
  // and it is the running code that reports it.
  std::string got = run("(set! undefined-name 1)");
  EXPECT_NE(got.find("SET_VAR invalid Var"), std::string::npos) << got;
}

TEST(Compile, DefMetadataSetsFlagsBeforeTheValueRuns) {
  Context* c = testing::newContext();
  // Both ways of writing metadata are used, the keyword and the map. Reading p from the namespace
  // that owns it works although it is private.
  ASSERT_EQ(testing::runIn(c, "(def ^:dynamic *x* 1) (def ^{:private true} p 2) p"), "2");
  vm::Var* x = CurrentNS()->LookupLocal("*x*");
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(x->IsDynamic());
  // Each flag is set for itself: marking a var dynamic must not make it private as well.
  EXPECT_FALSE(x->IsPrivate());
  EXPECT_TRUE(CurrentNS()->LookupLocal("p")->IsPrivate());
  // The var exists, flags set, even when its value fails to compile.
  CompileResult r = c->CompileMultiple("(def ^:dynamic *y* nope)");
  ASSERT_NE(r.err, nullptr);
  ASSERT_NE(CurrentNS()->LookupLocal("*y*"), nullptr);
  EXPECT_TRUE(CurrentNS()->LookupLocal("*y*")->IsDynamic());
}

// A context used again after a failure starts clean.
TEST(Compile, ContextRecoversAfterAFailure) {
  Context* c = testing::newContext();
  // Fails with a let binding, a loop binding, a recur point and an inner function all open, so
  // there is as much unfinished state as possible to drop.
  EXPECT_NE(c->CompileMultiple("(let* [a 1] (loop* [i 0] (fn* [] nope)))").err, nullptr);
  EXPECT_EQ(testing::runIn(c, "(def h (fn* [n] (if (= n 0) :ok (h (dec n))))) (h 3)"), ":ok");
  // Looks at the state directly. A leftover local would shadow names in later forms, and a
  // leftover recur point would give a later recur a wrong target.
  EXPECT_TRUE(c->locals.empty());
  EXPECT_TRUE(c->recurPoints.empty());
}

// ---- the compile-time namespace simulation ----

TEST(NamespaceSimulation, InNsAndUse) {
  testing::testCore();
  // Registered by hand so that `use`, `alias` and `refer` below find the namespace without any
  // loader.
  vm::Namespace* lib = vm::LookupOrRegisterNSNoLoad("simlib");
  lib->Def("join", vm::Wrap([](vm::Args) -> vm::Result { return vm::InternKeyword("joined"); }));
  vm::Namespace* core = testing::testCore();
  for (const char* n : {"use", "alias", "refer", "in-ns"})
    core->Def(n, vm::Wrap([](vm::Args) -> vm::Result { return vm::NIL; }));

  Context* c = testing::newContext();
  vm::Namespace* before = CurrentNS();
  // The whole do is compiled before any of it runs. Without acting on the in-ns at compile time, x
  // would be defined in the old namespace.
  EXPECT_EQ(testing::runIn(c, "(do (in-ns (quote sim.a)) (def x 1))"), "#'sim.a/x");
  EXPECT_EQ(CurrentNS()->Name(), "sim.a");
  ASSERT_NE(CurrentNS()->LookupLocal("x"), nullptr);
  // Only the first member is looked at.
  SetCurrentNS(before);
  // Here in-ns is the second member and the stub ignores it, so y lands in the namespace that was
  // current before.
  EXPECT_EQ(testing::runIn(c, "(do 1 (in-ns (quote sim.b)) (def y 1))"), "#'" + std::string(before->Name()) + "/y");
  SetCurrentNS(before);
  // `join` must already resolve while the same do is being compiled, before the call of `use` has
  // run.
  EXPECT_EQ(testing::runIn(c, "(do (use (quote simlib)) (join))"), ":joined");

  Context* c2 = testing::newContext();
  // The core-qualified spelling is recognised like the plain one. A new context gives a namespace
  // in which simlib has not been used yet.
  EXPECT_EQ(testing::runIn(c2, "(do (core/alias (quote s) (quote simlib)) (s/join))"), ":joined");
  Context* c3 = testing::newContext();
  EXPECT_EQ(testing::runIn(c3, "(do (core/refer (quote simlib) \"k\" false) 1)"), "1");
  bool found = false;
  // Searches the refers for the prefix "k" and checks both that it points at simlib and that its
  // `all` flag is off, as the false in the form asks.
  for (auto& e : CurrentNS()->Refers())
    if (e.key == "k") found = !e.refer->all && e.refer->ns == lib;
  EXPECT_TRUE(found);
  // With `all` off, the refer does not make join visible under its plain name.
  EXPECT_NE(testing::runIn(c3, "(join)").find("Can't resolve join"), std::string::npos);
  Context* c4 = testing::newContext();
  // The import takes effect, though core has no import-var to call.
  std::string got = testing::runIn(c4, "(do (core/import-var (quote simlib) (quote join) (quote j2)) 1)");
  EXPECT_NE(got.find("Can't resolve core/import-var"), std::string::npos) << got;
  // The compile-time import outlives the failed form: j2 resolves in the next one.
  EXPECT_EQ(testing::runIn(c4, "(j2)"), ":joined");
}

// A namespace that cannot be loaded fails the compilation, at the do form.
TEST(NamespaceSimulation, UnloadableNamespace) {
  struct NoLoader final : vm::NSLoader {
    vm::Namespace* Load(std::string_view) override { return nullptr; }
  };
  // Static, because the engine is handed its address and not a copy.
  static NoLoader loader;
  Context* c = testing::newContext();
  c->SetSource("ns.qk");
  // Installed just around the one compilation. It is taken out again before the first ASSERT,
  // since a failing ASSERT returns at once and would leave this loader in place for the tests that
  // follow.
  vm::SetNSLoader(&loader);
  CompileResult r = c->CompileMultiple("\n(do (use (quote no.such.ns)) 1)");
  vm::SetNSLoader(nullptr);
  ASSERT_NE(r.err, nullptr);
  const CompileError* ce = asCompileError(r.err);
  ASSERT_NE(ce, nullptr) << r.err->Text();
  EXPECT_EQ(r.err->Text(), "CompileError: unable to load namespace no.such.ns");
  ASSERT_NE(ce->InnermostSource(), nullptr);
  // The position is that of the do on the second line, at its first column, and not that of the
  // `use` inside it.
  EXPECT_EQ(ce->InnermostSource()->Line, 1);
  EXPECT_EQ(ce->InnermostSource()->Column, 0);
}

// ---- one context, several threads ----

TEST(Compile, OneContextIsCompiledByOneThreadAtATime) {
  Context* c = testing::newContext();
  // Kept from the start, so the lookups after the threads are done do not depend on which
  // namespace is current then.
  vm::Namespace* ns = CurrentNS();
  constexpr int kThreads = 4, kForms = 100;
  std::mutex mu;
  std::vector<std::string> failures;
  testing::onThreads(kThreads, [&](int t) {
    for (int i = 0; i < kForms; i++) {
      // For t = 2 and i = 7 the text is `(def v2_7 (let* [a 7] ((fn* [] (inc a)))))`. It uses a
      // local, a closure and a name no other thread defines, so forms mixed up between threads
      // would show as errors or wrong values.
      std::string text = "(def v" + std::to_string(t) + "_" + std::to_string(i) + " (let* [a " + std::to_string(i) +
                         "] ((fn* [] (inc a)))))";
      CompileResult r = c->CompileMultiple(text);
      if (r.err) {
        // Several threads may fail at once, and `push_back` on a shared vector needs the lock.
        std::lock_guard<std::mutex> g(mu);
        failures.push_back(r.err->Text());
      }
    }
  });
  // The streamed part is evaluated only when the check fails, so `front()` is not called on an
  // empty vector.
  EXPECT_TRUE(failures.empty()) << failures.front();
  for (int t = 0; t < kThreads; t++) {
    vm::Var* v = ns->LookupLocal("v" + std::to_string(t) + "_" + std::to_string(kForms - 1));
    ASSERT_NE(v, nullptr);
    // The last form of each thread has i = 99, and inc makes that 100, which is kForms.
    EXPECT_EQ(v->Deref().String(), std::to_string(kForms));
  }
}

TEST(Compile, ReenteringTheSameContextIsRefused) {
  // A static can be used in the lambda without a capture. The assignment is separate, so that a
  // repeated run of the test gets a new context and not the one of the first run.
  static Context* shared = nullptr;
  shared = testing::newContext();
  // Called while `shared` is still busy with `(reenter)`. Its error is passed on as the error of
  // the native call, which is how the text reaches `got`.
  CurrentNS()->Def("reenter", vm::Wrap([](vm::Args) -> vm::Result {
    CompileResult r = shared->CompileMultiple("1");
    return r.err ? vm::Result(vm::NIL, r.err) : vm::Result(r.value);
  }));
  std::string got = testing::runIn(shared, "(reenter)");
  EXPECT_NE(got.find("already compiling on this thread"), std::string::npos) << got;
}

}  // namespace
}  // namespace qk::compiler

namespace qk::compiler {
namespace {

// Deep nesting is an error, not a crash.
TEST(Compile, DeepNestingIsRefused) {
  testing::onThreads(1, [](int) {
    // Only opening parentheses, so the input also ends too early. The depth error has to come
    // before the end of input is reached.
    std::string text(200000, '(');
    LispReader r(text, "deep");
    vm::Result res = r.Read();
    ASSERT_NE(res.err, nullptr);
    EXPECT_NE(res.err->Text().find("form nested too deeply"), std::string::npos);

    testing::testCore();
    Value form = vm::NIL;
    // Builds the form from the inside out, (inc nil), then (inc (inc nil)), and so on. No text is
    // read, so the limit tested here is the compiler's and not the reader's.
    for (int i = 0; i < 200000; i++) {
      Value items[] = {vm::NewSymbol("inc"), form};
      form = vm::NewList(items);
    }
    CompileResult cr = testing::newContext()->CompileFormChunk(form);
    ASSERT_NE(cr.err, nullptr);
    EXPECT_NE(cr.err->Text().find("form nested too deeply to compile"), std::string::npos);
  }, size_t{4} << 20);
}

}  // namespace
}  // namespace qk::compiler

namespace qk::compiler {
namespace {

// The error report shows a compile error by its innermost message and the
// source line of its innermost position.
TEST(Compile, ErrorReportShowsTheInnermostFailure) {
  Context* c = testing::newContext();
  c->SetSource("report.qk");
  CompileResult r = c->CompileMultiple("(def a 1)\n(fn* [x] (inc (nope x)))");
  ASSERT_NE(r.err, nullptr);
  std::string report = vm::FormatError(r.err);
  EXPECT_NE(report.find("Can't resolve nope in this context"), std::string::npos) << report;
  // The outer messages of the chain are left out of the report, although `Text()` would list them.
  EXPECT_EQ(report.find("compiling fn body"), std::string::npos) << report;
  EXPECT_NE(report.find("(fn* [x] (inc (nope x)))"), std::string::npos) << report;
  // The report counts from 1. The second line has 14 characters before `(nope x)`, so the column
  // is 15, where a SourceInfo would hold 14.
  EXPECT_NE(report.find("report.qk:2:15"), std::string::npos) << report;
}

}  // namespace
}  // namespace qk::compiler
