// Hierarchies; namespace and var builtins; method calls and whole files.
#include <unistd.h>

#include "support/eval_util.h"
#include "rt/ns/installers.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/var.h"

namespace qk::rt::testing {
namespace {

// A registry holding a small core (with the hierarchy builtins, reduce, inc
// and the macro twice) and a namespace "user" that is current. Restored
// empty afterwards.
class WithCore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Namespaces left by an earlier test would otherwise show up in all-ns and find-ns, so the
    // registry is emptied before core is made.
    vm::ResetNSRegistry();
    core = vm::NewNamespace("core");
    // Def returns the var it made, and that var becomes CurrentNS. Its root is core for now.
    // Further down SetRoot(user) moves the current namespace by changing the root of this same
    // var, so code that looks up *ns* and code that reads CurrentNS see one value.
    vm::CurrentNS = core->Def("*ns*", core);
    const std::pair<const char*, vm::BuiltinFn> hierarchy[] = {
        {"make-hierarchy", makeHierarchy}, {"register-type-parent!", registerTypeParent}, {"derive", derive},
        {"underive", underive}, {"parents", parents}, {"ancestors", ancestors}, {"descendants", descendants},
        {"isa?", isaP}};
    for (auto [n, f] : hierarchy) core->Def(n, vm::Wrap(f));
    core->Def("reduce", vm::Wrap(reduce));
    core->Def("inc", vm::Wrap(incF));
    // A macro receives its argument forms unevaluated and returns a form. For (twice a), a[0] is
    // the symbol a and the result is the list (do a a), which the macroexpand cases compare as
    // text.
    core->Def("twice", vm::Wrap([](Args a) -> Result {
      Value form[] = {vm::NewSymbol("do"), a[0], a[0]};
      return Value(vm::NewListObj(Args(form, 3)));
    }));
    // The macro mark sits on the var and not on the function, so it can be set only once Def has
    // made the var.
    core->LookupLocal("twice")->SetMacro();
    vm::CoreNS = core;
    vm::SetCoreNamespace(core);
    vm::RegisterNS(core);
    vm::SetNSLookup(vm::NS);
    // vm::NS makes the namespace when the name is not registered yet, which the tests also use for
    // "other" and "elsewhere". It comes after RegisterNS(core) and SetNSLookup so that it works on
    // a registry that already holds core.
    user = vm::NS("user");
    vm::CurrentNS->SetRoot(user);
    // The evaluator gets the very function values that core holds, read through Deref, instead of
    // a second set of wrappers.
    for (const char* n : {"make-hierarchy", "register-type-parent!", "derive", "underive", "parents", "ancestors",
                          "descendants", "isa?"})
      e.def(n, core->LookupLocal(n)->Deref());
    // These builtins are defined through the evaluator only. Core is left without them, so core
    // holds just the names the macro and method call cases look for there.
    e.def("require", vm::Wrap(require));
    e.def("find-ns", vm::Wrap(findNs));
    e.def("resolve", vm::Wrap(resolve));
    e.def("all-ns", vm::Wrap(allNs));
    e.def("the-ns", vm::Wrap(theNs));
    e.def("ns-name", vm::Wrap(nsName));
    e.def("create-ns", vm::Wrap(createNs));
    e.def("intern", vm::Wrap(intern));
    e.def("alter-var-root", vm::Wrap(alterVarRoot));
    e.def("var-get", vm::Wrap(varGet));
    e.def("macroexpand", vm::Wrap(macroexpand));
  }
  void TearDown() override {
    // The globals point at this test's namespaces, so they are cleared before the registry is
    // reset. Left set, they would carry stale pointers into whatever test runs next.
    vm::CoreNS = nullptr;
    vm::CurrentNS = nullptr;
    vm::SetCoreNamespace(nullptr);
    vm::SetNSLookup(nullptr);
    vm::ResetNSRegistry();
    // The evaluator was built with placement new, so no delete will run its destructor. It has to
    // be called by hand, and before gcFreeRoot gives the memory back. The next line uses only the
    // address of e, not the object.
    e.~Evaluator();
    vm::gcFreeRoot(&e);
  }

  // The fixture lives in malloc memory: its evaluator must not.
  Evaluator& e = *new (vm::gcAllocRoot(sizeof(Evaluator))) Evaluator();
  vm::Namespace* core = nullptr;
  vm::Namespace* user = nullptr;
};

using Hierarchy = WithCore;

// Two-argument derive changes the one global hierarchy and returns nil, so the rows build on each
// other and their order matters.
TEST_F(Hierarchy, GlobalDerive) {
  // The chain a, b, c shows the bookkeeping: with a under b and b under c, the ancestors of a are
  // b and c. Underiving b from c must also take c away from a, leaving #{b}. Deriving b under a is
  // then refused because b is already above a, and the following row checks that the refused call
  // changed nothing.
  checkAll(e, {
      {"(derive :user/circle :user/shape)", "nil"},
      {"(isa? :user/circle :user/shape)", "true"},
      {"(parents :user/circle)", "#{:user/shape}"},
      {"(ancestors :user/circle)", "#{:user/shape}"},
      {"(descendants :user/shape)", "#{:user/circle}"},
      {"(parents :user/shape)", "nil"},
      {"(do (derive :user/a :user/b) (derive :user/b :user/c) (sort (ancestors :user/a)))", "(:user/b :user/c)"},
      {"(sort (descendants :user/c))", "(:user/a :user/b)"},
      {"(do (underive :user/b :user/c) (ancestors :user/a))", "#{:user/b}"},
      {"(derive :user/a :user/a)", "error: cyclic derivation"},
      {"(derive :user/b :user/a)", "error: cyclic derivation"},
      {"(ancestors :user/a)", "#{:user/b}"},
      {"(derive :a :user/b)", "error: derive tag must be a namespaced symbol/keyword or type"},
      {"(derive :user/a :b)", "error: derive parent must be a namespaced symbol/keyword"},
      {"(derive :user/a String)", "error: derive parent must be a namespaced symbol/keyword"},
      {"(derive nil :user/b)", "error: derive requires non-nil tag and parent"},
      {"(do (derive String :user/stringy) (isa? String :user/stringy))", "true"},
      {"(derive 'x/y 'x/z)", "nil"},
      {"(isa? 'x/y 'x/z)", "true"},
      {"(isa? [:user/circle] [:user/shape])", "false"},
      {"(isa? [1 2] [1 2])", "true"},
      {"(underive :user/p :user/q)", "nil"},
      {"(descendants Object)", "error: descendants does not support root type java.lang.Object"},
      {"(make-hierarchy 1)", "error: wrong number of arguments 1"},
      {"(parents)", "error: wrong number of arguments 0"},
      {"(derive :user/a)", "error: wrong number of arguments 1"},
      {"(isa? 1)", "error: wrong number of arguments 1"},
  });
}

TEST_F(Hierarchy, ExplicitHierarchies) {
  // Given a hierarchy as first argument, derive and underive return a hierarchy and leave the
  // global one alone, so each row starts from its own. Plain keywords such as :a are accepted
  // here, while the global form demands a namespace. In the string row the pair is stored under
  // :parents, yet parents and isa? do not find it, because a string is not looked up as a tag.
  checkAll(e, {
      {"(make-hierarchy)", "{:parents {} :ancestors {} :descendants {}}"},
      {"(isa? (derive (make-hierarchy) :a :b) :a :b)", "true"},
      {"(derive {} :a :b)", "error: invalid hierarchy"},
      {"(derive (make-hierarchy) nil :b)", "error: derive requires non-nil tag and parent"},
      {"(parents :none)", "nil"},
      {"(parents (make-hierarchy) :none)", "#{}"},
      {"(ancestors (make-hierarchy) :none)", "#{}"},
      {"(descendants (make-hierarchy) :none)", "nil"},
      {"(parents 42 :x)", "nil"},
      {"(descendants 42 :x)", "nil"},
      {"(isa? 42 :x :y)", "false"},
      {"(underive {} :a :b)", "error: invalid hierarchy"},
      {"(let [h (derive (make-hierarchy) \"x\" \"y\")] [(:parents h) (parents h \"x\") (isa? h \"x\" \"y\")])",
       "[{\"x\" #{\"y\"}} nil false]"},
      {"(let [h (derive (derive (make-hierarchy) :a :b) :b :c)] [(sort (ancestors h :a)) (sort (descendants h :c))])",
       "[(:b :c) (:a :b)]"},
      {"(let [h (derive (make-hierarchy) :a :b)] (= h (underive h :a :z)))", "true"},
      {"(:parents (underive (derive (make-hierarchy) :a :b) :a :b))", "{}"},
      // A hand-made cycle still ends.
      {"(isa? {:parents {:a #{:b} :b #{:a}} :ancestors {} :descendants {}} :a :c)", "false"},
  });
}

TEST_F(Hierarchy, TypeParents) {
  // For a type, the parents come from what the runtime knows about it as well as from the
  // hierarchy, so even an empty hierarchy gives four for String. The value 1 is not a type, hence
  // false against Object.
  checkAll(e, {
      {"(sort (map* str (parents (make-hierarchy) String)))",
       "(\"clojure.lang.Counted\" \"clojure.lang.Indexed\" \"clojure.lang.Seqable\" \"java.lang.Object\")"},
      {"(isa? String Object)", "true"},
      {"(isa? (type-of []) 'clojure.lang.Counted)", "error: unbound symbol type-of"},
      {"(isa? 1 Object)", "false"},
      {"(register-type-parent! 5 :user/x)", "error: register-type-parent! expected child type"},
      {"(register-type-parent! String nil)", "nil"},
  });
  // The rows below name R and P, so a failure here ends the test at once instead of producing a
  // string of unbound symbol errors.
  ASSERT_TRUE(e.run("(def R (make-record-type \"R\" :x)) (def P (defprotocol* \"P\" 'm))"
                    "(register-type-parent! R P)")
                  .ok());
  // No function that returns the type of a value is bound here, as the type-of row above shows, so
  // the two types are handed in from C++.
  e.def("VecType", vm::ArrayVectorType);
  e.def("IntType", vm::IntType);
  // A parent registered for a type is seen looking upwards only: R has P among its ancestors, but
  // descendants of P is still nil. VecType matches a quoted symbol because the built-in interfaces
  // are named by symbols here.
  checkAll(e, {
      {"(isa? VecType 'clojure.lang.Counted)", "true"},
      {"(isa? IntType Object)", "false"},
      {"(isa? R P)", "true"},
      {"(sort (map* str (ancestors R)))",
       "(\"<protocol P>\" \"clojure.lang.Associative\" \"clojure.lang.Counted\" "
       "\"clojure.lang.IPersistentCollection\" \"clojure.lang.IReduce\" \"clojure.lang.Seqable\" "
       "\"java.lang.Object\")"},
      {"(descendants P)", "nil"},
  });
}

using Namespaces = WithCore;

TEST_F(Namespaces, RequireFindResolve) {
  // Three vars cover the three ways a name can be seen: pub needs an alias or :refer :all, priv
  // stays hidden even when qualified, and join is referred by name.
  vm::Namespace* other = vm::NS("other");
  other->Def("pub", vm::MakeInt(1));
  other->Def("priv", vm::MakeInt(2))->SetPrivate();
  other->Def("join", vm::MakeInt(3));
  // Each require adds to what the current namespace sees, so order matters: pub resolves to nil
  // until :refer :all is run, then to 1. The name clojure.core is mapped to core by create-ns but
  // not by find-ns. The last row expects more than two namespaces, which core, user and other
  // provide, and shows that all-ns ignores its arguments.
  checkAll(e, {
      {"(require 'other)", "nil"},
      {"(require '[other :as o :refer [join]])", "nil"},
      {"(var-get (resolve 'o/pub))", "1"},
      {"(var-get (resolve 'join))", "3"},
      {"(resolve 'pub)", "nil"},
      {"(do (require '[other :refer :all]) (var-get (resolve 'pub)))", "1"},
      {"(resolve 'other/priv)", "nil"},
      {"(resolve 'nope)", "nil"},
      {"(require '[other :as])", "nil"},
      {"(require '[])", "error: require: empty vector"},
      {"(require '[\"other\"])", "error: require: first element must be a symbol"},
      {"(require \"other\")", "error: require expected Symbol or Vector, got quenk.lang.String"},
      {"(require '[other :refer [join 1]])", "error: require: :refer expects symbols, got quenk.lang.Int"},
      {"(ns-name (find-ns 'other))", "other"},
      {"(find-ns 'clojure.core)", "nil"},
      {"(ns-name (create-ns 'clojure.core))", "core"},
      {"(ns-name (the-ns 'other))", "other"},
      {"(the-ns 'nope)", "error: no namespace: nope found"},
      {"(the-ns 5)", "error: the-ns expected Symbol or Namespace"},
      {"(ns-name 5)", "error: ns-name expected Namespace"},
      {"(find-ns \"x\")", "error: find-ns expected Symbol"},
      {"(resolve \"x\")", "error: resolve expected Symbol"},
      {"(create-ns \"x\")", "error: create-ns expects a symbol"},
      {"(create-ns)", "error: create-ns expects 1 arg"},
      {"(< 2 (count (all-ns 1 2)))", "true"},
  });
}

TEST_F(Namespaces, InternAlterVarGetMacroexpand) {
  // The rows follow one var x. Interning it again with 2 keeps the same var and replaces its root,
  // and interning without a value keeps the 2. The call with + 1 2 puts the old root first, so 2 +
  // 1 + 2 gives 5. A function that throws leaves the root at 5, which the later test under a
  // binding relies on.
  checkAll(e, {
      {"(var-get (intern 'user 'x 1))", "1"},
      {"(let [v (resolve 'x)] [(identical? v (intern 'user 'x 2)) (var-get v)])", "[true 2]"},
      {"(var-get (intern 'user 'x))", "2"},
      {"(intern 'nope 'x)", "error: namespace not found"},
      {"(intern 5 'x)", "error: intern expects a namespace or symbol"},
      {"(intern 'user \"x\")", "error: intern expects a symbol name"},
      {"(intern 'user)", "error: intern expects 2 or 3 args"},
      {"(var-get (intern 'user 'fresh))", "nil"},
      {"(alter-var-root (resolve 'x) + 1 2)", "5"},
      {"(alter-var-root (resolve 'x) (fn [v] (throw :no)))", "error: :no"},
      {"(var-get (resolve 'x))", "5"},
      {"(alter-var-root 5 inc)", "error: alter-var-root expects a Var"},
      {"(alter-var-root (resolve 'x) 5)", "error: alter-var-root expects a function"},
      {"(alter-var-root (resolve 'x))", "error: alter-var-root expects at least 2 args"},
      {"(var-get 5)", "error: var-get expects a Var"},
      {"(var-get)", "error: var-get expects 1 arg"},
      {"(macroexpand '(twice a))", "(do a a)"},
      {"(macroexpand '(clojure.core/twice a))", "(do a a)"},
      {"(macroexpand '(inc a))", "(inc a)"},
      {"(macroexpand 5)", "5"},
      {"(macroexpand '())", "()"},
      {"(macroexpand '(nope/twice a))", "(nope/twice a)"},
      {"(macroexpand)", "error: macroexpand expects 1 arg"},
  });
  // A macro of the current namespace expands only when qualified.
  user->Def("mine", vm::Wrap([](Args a) -> Result { return a[0]; }));
  user->LookupLocal("mine")->SetMacro();
  // An unqualified macro name is looked up in core, which is why (twice a) expands above while
  // (mine 7) comes back untouched.
  EXPECT_EQ(e.ev("(macroexpand '(mine 7))"), "(mine 7)");
  // The macro returns a[0], so the 7 also shows that the first argument is the first form of the
  // call, with nothing put in front of it.
  EXPECT_EQ(e.ev("(macroexpand '(user/mine 7))"), "7");
  // Inside a binding, alter-var-root still starts from the root.
  vm::Var* x = user->LookupLocal("x");
  // The root is 5 at this point and the binding is 10. Starting from the root gives 6, where
  // starting from the bound value would give 11.
  x->PushBinding(vm::MakeInt(10));
  EXPECT_EQ(e.ev("(alter-var-root (resolve 'x) inc)"), "6");
  // Each push needs its pop, or the binding would outlive the test body and still be in place
  // while the fixture is torn down.
  x->PopBinding();
}

TEST_F(Namespaces, MethodCallFallback) {
  ASSERT_TRUE(e.run("(def R (make-record-type \"R\" :x)) (def r (make-record R {:x 1}))").ok());
  // A record answers from its fields first. Otherwise a function with the method's name can
  // answer, with the receiver as the collection or the argument: inc turns 5 into 6, and reduce
  // gives 1 + 2 + 3 = 6, or 16 from a start of 10. In the getBytes row é takes two bytes in UTF-8,
  // so with the h there are 3.
  checkAll(e, {
      {"(. r (quote x))", "1"},
      {"(. r (quote y))", "error: no method y on record R"},
      {"(. \"abc\" (quote toUpperCase))", "error: method toUpperCase not found on string"},
      {"(. [1 2 3] (quote reduce) +)", "6"},
      {"(. [1 2 3] (quote reduce) + 10)", "16"},
      {"(. 5 (quote inc))", "6"},
      {"(. 5 \"m\")", "error: method-invoke expected Symbol"},
      {"(. 5)", "error: wrong number of arguments 1"},
      {"(count (. \"h\\u00e9\" (quote getBytes)))", "3"},
      {"(. \"x\" (quote getBytes) \"latin1\")", "error: string.getBytes: only UTF-8 supported, got \"latin1\""},
      {"(. 5 (quote nothing-answers))", "error: method-invoke expected Receiver"},
  });
  // A function of that name in a namespace the current one does not refer
  // is not called.
  vm::NS("elsewhere")->Def("toUpperCase", vm::Wrap([](Args) -> Result { return vm::NewString("WRONG"); }));
  EXPECT_EQ(e.ev("(. \"abc\" (quote toUpperCase))"), "error: method toUpperCase not found on string");
  // One the current namespace defines is.
  user->Def("toUpperCase", vm::Wrap([](Args a) -> Result { return vm::NewString("UP"); }));
  // The same call failed a moment ago, so the name is looked up again at each call and the earlier
  // failure is not remembered. The function ignores its arguments, so "UP" tells only which one
  // ran.
  EXPECT_EQ(e.ev("(. \"abc\" (quote toUpperCase))"), "\"UP\"");
  // The Checker shim of deftypes.
  ASSERT_TRUE(e.run("(def c (make-deftype-instance (make-deftype \"NumChecker\")))").ok());
  // make-deftype was given a name and no methods, so these answers come from the runtime. An Int
  // is not taken for a double: 1 gives false for isDouble and true for isLong.
  checkAll(e, {
      {"[(. c (quote isDouble) 1.5) (. c (quote isDouble) 1) (. c (quote isLong) 1)]", "[true false true]"},
  });
}

TEST(Files, SlurpSpit) {
  Evaluator e;
  // mkdtemp writes the chosen name over the six X characters, so this must be a writable array,
  // and the path of f can be built only after the call.
  char dir[] = "/tmp/qk-files-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string f = std::string(dir) + "/f.txt";
  e.def("f", vm::NewString(f));
  e.def("d", vm::NewString(dir));
  // The rows share one file. Writing "bc" over "a" must read back as "bc" and not "abc", which
  // shows that spit replaces the contents.
  checkAll(e, {
      {"(spit f \"a\")", "nil"},
      {"(slurp f)", "\"a\""},
      {"(do (spit f \"bc\") (slurp f))", "\"bc\""},
      {"(slurp 1)", "error: slurp expected String"},
      {"(spit f 5)", "error: spit expected String"},
      {"(spit 5 \"x\")", "error: spit expected String"},
      {"(slurp)", "error: wrong number of arguments 0"},
      {"(spit f)", "error: wrong number of arguments 1"},
  });
  EXPECT_EQ(e.ev("(slurp \"/nonexistent/missing\")"),
            "error: slurp failed: open /nonexistent/missing: no such file or directory");
  // A directory can be opened for reading, so the failure comes from the read. Only the start of
  // the message is compared, since the rest depends on the temporary name; rfind with position 0
  // matches nowhere but at the start.
  EXPECT_EQ(e.ev("(slurp d)").rfind("error: slurp failed: read ", 0), 0u);
  EXPECT_EQ(e.ev("(spit \"/nonexistent/x\" \"a\")"),
            "error: spit failed: open /nonexistent/x: no such file or directory");
  // rmdir removes only an empty directory, so the file has to go first.
  unlink(f.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace qk::rt::testing

#include "vm/host/boxed.h"
#include "vm/engine/code_chunk.h"
#include "vm/engine/consts.h"
#include "vm/host/host_func.h"
#include "vm/engine/opcodes.h"

namespace qk::rt::testing {
namespace {

// A chunk that returns its last argument slot, boxed as the "ir" namespace
// hands chunks to the language.
Value boxedChunk(int slot) {
  vm::CodeChunk* c = vm::NewCodeChunk(vm::NewConsts());
  c->Append32(vm::MakeInstr(vm::OP_LOAD_ARG));
  // The slot is the operand of OP_LOAD_ARG and takes the word right after it. Slots count from 0,
  // so boxedChunk(1) returns the second argument.
  c->Append32(slot);
  c->Append32(vm::MakeInstr(vm::OP_RETURN));
  // The chunk pushes one value and returns it, so one stack place is enough. It must be raised if
  // the chunk is given more to push.
  c->SetMaxStack(1);
  return vm::NewBoxed(vm::HostValue::ofPtr(c, vm::hostTypeOf<vm::CodeChunk*>()));
}

TEST(ChunkToFn, Cases) {
  Evaluator e;
  e.def("c1", boxedChunk(1));
  // This is a box around a pointer of another type, so it passes the test for being boxed and must
  // be stopped by the check of the type inside.
  e.def("other", vm::NewBoxed(vm::HostValue::ofPtr(vm::gcNew<int64_t>(), vm::hostTypeOf<int64_t*>())));
  e.def("chunk->fn", vm::Wrap(chunkToFn));
  // In a variadic function the arity counts the rest parameter: with 2 and true there is one fixed
  // argument, and slot 1 holds the others as a list. So :a :b :c gives (:b :c), and :a alone gives
  // an empty list, not nil.
  checkAll(e, {
      {"((chunk->fn 2 nil c1) :a :b)", ":b"},
      {"((chunk->fn 2 true c1) :a :b :c)", "(:b :c)"},
      {"((chunk->fn 2 true c1) :a)", "()"},
      {"(chunk->fn \"2\" nil c1)", "error: chunk->fn: arity must be Int, got quenk.lang.String"},
      {"(chunk->fn 2 1 c1)", "error: chunk->fn: variadic? must be Boolean or nil, got quenk.lang.Int"},
      {"(chunk->fn 2 nil 5)", "error: chunk->fn: third arg must be boxed CodeChunk, got quenk.lang.Int"},
      {"(chunk->fn 2 nil other)", "error: chunk->fn: boxed value is not a CodeChunk"},
      {"(chunk->fn -1 nil c1)", "error: chunk->fn: arity -1 out of range"},
      {"(chunk->fn 2 nil)", "error: chunk->fn expects (arity variadic? chunk), got 2 args"},
  });
  std::string arity = e.ev("((chunk->fn 2 nil c1) :a)");
  EXPECT_NE(arity.find("expected 2 args, got 1"), std::string::npos) << arity;
}

TEST(Now, IsABoxedHostTime) {
  Evaluator e;
  e.def("now", vm::Wrap(now));
  // The two arguments are ignored, not refused.
  Result t = e.run("(now 1 2)");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.val.Type()->Name(), "go.time.Time");
  // The printed time starts with the year, so only its first digit is checked.
  EXPECT_EQ(t.val.String().rfind("<go.time.Time 2", 0), 0u) << t.val.String();
  e.def("t", t.val);
  Result ms = e.run("(. t (quote UnixMilli))");
  ASSERT_TRUE(ms.ok()) << ms.err->Text();
  int64_t wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // The wall clock is read after now was called, so the difference is the time spent between the
  // two. Five seconds leaves room for a slow machine.
  EXPECT_LE(wall - ms.val.asInt(), 5000);
  Result secs = e.run("(. t (quote Unix))");
  ASSERT_TRUE(secs.ok());
  // Both numbers come from the same t, so they must match exactly, with the milliseconds cut off
  // and not rounded: 1999 would give 1.
  EXPECT_EQ(secs.val.asInt(), ms.val.asInt() / 1000);
}

}  // namespace
}  // namespace qk::rt::testing
