// Kind predicates, subvec and rseq; records, deftypes, protocols and
// multimethods; dynamic bindings, metadata and exceptions.
#include "support/eval_util.h"
#include "vm/engine/namespace.h"
#include "vm/engine/var.h"

namespace qk::rt::testing {
namespace {

// The rows show two ways of meeting a wrong argument count. `fn?` and `double?` answer false, as
// in `(fn? 1 2)` and `(double?)`, while `instance?`, `identical?` and `any?` give an error that
// names the count. A change to argument checks has to keep the two groups apart.
TEST(Predicates, Kinds) {
  Evaluator e;
  // The rows below name `pf`, so a failed setup must end the test here; otherwise they would only
  // report unbound symbols.
  ASSERT_TRUE(e.run("(def p (defprotocol* \"P\" 'm)) (def pf (make-protocol-fn p 'm))").ok());
  // Several answers share one vector per row to keep the table short. An error in one element
  // becomes the result of the whole vector, so error cases have rows of their own. For
  // `identical?`, equal numbers of one kind match (1/3 and 2/6, 1.5M and 1.50M) but 1N and 1 do
  // not. Vectors go by object: `v` matches itself, while two `[1 2]` literals evaluate to two
  // vectors.
  checkAll(e, {
      {"[(fn? inc) (fn? :a) (fn? pf) (fn? (defmulti* \"m\" :k)) (fn? 1 2)]", "[true false false true false]"},
      {"[(ifn? :a) (ifn? 'a) (ifn? (promise)) (ifn? pf) (ifn? {}) (ifn? 1) (ifn? \"s\")]",
       "[true true true true true false false]"},
      {"[(double? 1.5) (double? 1) (double?)]", "[true false false]"},
      {"[(sorted? (sorted-map)) (sorted? (sorted-set)) (sorted? {})]", "[true true false]"},
      {"[(map? (sorted-map)) (map? {}) (map? (array-map)) (map? []) (map? (make-record (make-record-type \"R\") {}))]",
       "[true true true false false]"},
      {"[(set? #{}) (set? (sorted-set)) (set? [])]", "[true true false]"},
      {"[(map-entry? (first {:a 1})) (map-entry? [1 2])]", "[true false]"},
      {"[(lazy-seq? (map* inc [1])) (lazy-seq? (list 1))]", "[true false]"},
      {"[(reversible? []) (reversible? (vec (range 40))) (reversible? (sorted-map)) (reversible? (list))]",
       "[true true true false]"},
      {"[(instance? String \"a\") (instance? 1 \"a\") (instance? Object 1)]", "[true false false]"},
      {"(instance? String)", "error: wrong number of arguments 1"},
      {"[(identical? :a :a) (identical? 1000 1000) (identical? 1 1.0) (identical? \"ab\" (str \"a\" \"b\"))]",
       "[true true false true]"},
      {"(let [v [1 2]] [(identical? v v) (identical? [1 2] [1 2])])", "[true false]"},
      {"(identical? (first {:a 1}) (first {:a 1}))", "true"},
      {"(identical? ##NaN ##NaN)", "false"},
      {"[(identical? 100000000000000000000000 100000000000000000000000) (identical? 1/3 2/6) "
       "(identical? 1.5M 1.50M) (identical? 2N 3N) (identical? 1N 1) (identical? 1/2 0.5M)]",
       "[true true true false false false]"},
      {"(identical? 1)", "error: wrong number of arguments 1"},
      {"(any? nil)", "true"},
      {"(any?)", "error: wrong number of arguments 0"},
  });
}

// The end index is exclusive and the start may equal the length, so `(subvec [1 2 3] 3)` is empty
// and not an error. A start of 1.7 is cut to 1, which gives `[2 3]`.
TEST(Predicates, SubvecRseq) {
  Evaluator e;
  // The messages also pin the order of the checks. `(subvec (list 1 2) :a)` has both a bad
  // collection and a bad start, and the start is the one reported; with a valid start of 0 the
  // collection is reported instead. An empty vector or sorted set gives nil from `rseq`, not an
  // empty list.
  checkAll(e, {
      {"(subvec [1 2 3 4] 1 3)", "[2 3]"},
      {"(subvec [1 2 3] 3)", "[]"},
      {"(subvec [1 2 3] 2 1)", "error: subvec: index out of bounds"},
      {"(subvec [1 2 3] -1)", "error: subvec: index out of bounds"},
      {"(subvec [1 2 3] 0 4)", "error: subvec: index out of bounds"},
      {"(subvec [1 2 3] 1.7)", "[2 3]"},
      {"(subvec (vec (range 40)) 38)", "[38 39]"},
      {"(subvec (list 1 2) 0)", "error: subvec expected vector"},
      {"(subvec (list 1 2) :a)", "error: subvec expected Int start"},
      {"(subvec [1 2] 0 :b)", "error: subvec expected Int end"},
      {"(subvec [1])", "error: subvec expects 2-3 args"},
      {"(rseq [])", "nil"},
      {"(rseq [1 2 3])", "(3 2 1)"},
      {"(list? (rseq [1 2 3]))", "true"},
      {"(rseq (sorted-set 3 1 2))", "(3 2 1)"},
      {"(rseq (sorted-map :a 1 :b 2))", "([:b 2] [:a 1])"},
      {"(rseq (sorted-set))", "nil"},
      {"(rseq (list 1 2))", "error: rseq not supported on: quenk.lang.PersistentList"},
      {"(rseq)", "error: wrong number of arguments"},
  });
}

// Records and deftypes treat surplus and missing data differently. A record keeps keys its type
// does not declare, as `:a` on `Q`; a deftype instance drops arguments beyond its fields and fills
// absent ones with nil.
TEST(UserTypes, RecordsAndDeftypes) {
  Evaluator e;
  // `Q` declares no fields, so what its records hold comes from the map alone. `P` declares `:x`
  // and `:y`, which the nil-field rows need.
  ASSERT_TRUE(e.run("(def P (make-record-type \"P\" :x :y)) (def Q (make-record-type \"Q\"))"
                    "(def T (make-deftype \"T\" 'a 'b))")
                  .ok());
  // A declared field holding nil counts as absent: with `:x nil`, `contains?` gives false though
  // the map passed in had the key. The last row builds a second type with the name and fields of
  // `P`, and a record of it is no instance of `P`, so types are told apart by identity and not by
  // name.
  checkAll(e, {
      {"(:a (make-record Q {:a 1}))", "1"},
      {"(make-record Q {:a 1})", "#Q{:a 1}"},
      {"(make-record P (sorted-map :x 1))", "error: make-record expected Map"},
      {"(make-record P nil)", "error: make-record expected Map"},
      {"(make-record 5 {})", "error: make-record expected RecordType"},
      {"(make-record P)", "error: wrong number of arguments 1"},
      {"(:x (make-record P (hash-map :x nil :y 2)))", "nil"},
      {"(contains? (make-record P (hash-map :x nil :y 2)) :x)", "false"},
      {"(make-record-type)", "error: wrong number of arguments 0"},
      {"(make-record-type :P)", "error: make-record-type expected String name"},
      {"(make-record-type \"P\" 'x)", "error: make-record-type expected Keyword fields"},
      {"[(record? (make-record P {:x 1})) (record? {:x 1}) (record? (make-deftype-instance T 1 2))]",
       "[true false false]"},
      {"(record?)", "error: wrong number of arguments 0"},
      {"(make-deftype-instance T 1 2 3)", "#<T a=1 b=2>"},
      {"(make-deftype-instance T)", "#<T a=nil b=nil>"},
      {"(make-deftype-instance 5)", "error: make-deftype-instance expected DType, got quenk.lang.Int"},
      {"(make-deftype-instance)", "error: wrong number of arguments 0"},
      {"(make-deftype \"T\" :a)", "error: make-deftype expected Symbol fields"},
      {"(make-deftype 'T)", "error: make-deftype expected String name"},
      {"(. (make-deftype-instance T 1 2) (quote b))", "2"},
      {"(instance? P (make-record (make-record-type \"P\" :x :y) {}))", "false"},
  });
}

// The row order matters here, because `extend-type*` changes `P` in place and later rows rely on
// it. `(satisfies? P nil)` is false at first and true after the row that extends nil.
TEST(UserTypes, Protocols) {
  Evaluator e;
  ASSERT_TRUE(e.run("(def P (defprotocol* \"P\" 'm)) (def m (make-protocol-fn P 'm))"
                    "(def T (make-deftype \"T\")) (def t (make-deftype-instance T))")
                  .ok());
  // Type `T` goes through two stages. Extending it with an empty map already makes `satisfies?`
  // true, yet `(m t)` still fails for want of a method; only the later row with `:m` makes it
  // return `:t`. Extending Object does not serve as a fallback, since `(m 1)` fails afterwards.
  // Dispatch looks at the first argument and passes them all on, so `(m nil 1)` gives `[nil 1]`.
  checkAll(e, {
      {"(extend-type* P 1 {})", "error: extend-type* expected a type, got quenk.lang.Int"},
      {"(extend-type* P 1 nil)", "error: extend-type* expected map of implementations"},
      {"(extend-type* 5 nil {})", "error: extend-type* expected Protocol"},
      {"(extend-type* P nil)", "error: wrong number of arguments 2"},
      {"(satisfies? P nil)", "false"},
      {"(do (extend-type* P nil {:m (fn [x y] [x y])}) (m nil 1))", "[nil 1]"},
      {"(satisfies? P nil)", "true"},
      {"(do (extend-type* P T {}) (satisfies? P t))", "true"},
      {"(m t)", "error: no implementation of protocol P method m for type T"},
      {"(do (extend-type* P Object {:m (fn [x] :obj)}) (m 1))",
       "error: no implementation of protocol P method m for type quenk.lang.Int"},
      {"(m)", "error: protocol fn m requires at least one argument"},
      {"(do (extend-type* P T {:m (fn [x] :t)}) (m t))", ":t"},
      {"(satisfies? 5 1)", "error: satisfies? expected Protocol"},
      {"(satisfies? P)", "error: wrong number of arguments 1"},
      {"(defprotocol* \"P\" :m)", "error: defprotocol* expected Symbol method names"},
      {"(defprotocol* 1)", "error: defprotocol* expected String name"},
      {"(defprotocol*)", "error: wrong number of arguments 0"},
      {"(make-protocol-fn P :m)", "error: make-protocol-fn expected Symbol"},
      {"(make-protocol-fn 5 'm)", "error: make-protocol-fn expected Protocol"},
      {"P", "<protocol P>"},
      {"m", "<protocol-fn P/m>"},
  });
}

// `defmethod*` returns a new multimethod and leaves the one it was given as it was. That is why
// each step is kept under its own name and `area` still has no method for `:circle` after `area2`
// is made.
TEST(UserTypes, Multimethods) {
  Evaluator e;
  ASSERT_TRUE(e.run("(def area (defmulti* \"area\" :shape :default))"
                    "(def area2 (defmethod* area :circle (fn [s] [:circle (:r s)])))"
                    "(def area3 (defmethod* area2 :default (fn [s] :other)))")
                  .ok());
  // `area3` holds `:circle` and `:default`, hence the count of 2. Adding `:circle` again replaces
  // the old method, so the count stays 2 and the new function answers 1. The `:default` method is
  // used for `:square`, which has no method of its own.
  checkAll(e, {
      {"(area2 {:shape :circle :r 2})", "[:circle 2]"},
      {"(area2 {:shape :square})", "error: no method in multimethod 'area' for dispatch value: :square"},
      {"(area {:shape :circle})", "error: no method in multimethod 'area' for dispatch value: :circle"},
      {"(area3 {:shape :square})", ":other"},
      {"(count (methods area3))", "2"},
      {"(count (methods (defmethod* area3 :circle (fn [s] 1))))", "2"},
      {"((defmethod* area3 :circle (fn [s] 1)) {:shape :circle})", "1"},
      {"(count (methods (defmulti* \"f\" :k)))", "0"},
      {"((defmethod* (defmulti* \"f\" :k) :default (fn [x] :d)) {})", ":d"},
      {"(defmulti* \"f\" 1)", "error: defmulti* expected Fn"},
      {"(defmulti* :f :k)", "error: defmulti* expected String name"},
      {"(defmulti* \"f\" :k :d :e)", "error: wrong number of arguments 4"},
      {"(defmethod* 5 :a inc)", "error: defmethod* expected MultiFn"},
      {"(defmethod* area :a 5)", "error: defmethod* expected Fn"},
      {"(methods 5)", "error: methods expected MultiFn"},
      {"((defmulti* \"g\" (fn [x] (throw :d))) 1)", "error: multimethod g dispatch failed: :d"},
      {"area", "<multifn area>"},
  });
}

// A var in a namespace of its own, bound to a name for the evaluator.
vm::Var* testVar(Evaluator& e, const char* name, Value root) {
  vm::Namespace* ns = vm::NewNamespace("bindings-test");
  vm::Var* v = ns->Def(name, root);
  e.def(std::string("#'") + name, v);
  // Symbol lookup in the evaluator returns the stored value as it is, so `v` in an expression
  // stands for the Var itself. The binding builtins need exactly that, and expressions read the
  // value with `(deref v)`.
  e.def(name, v);
  return v;
}

TEST(Bindings, PushPopAndBoundFn) {
  Evaluator e;
  vm::Var* v = testVar(e, "v", vm::MakeInt(0));
  // These rows run before anything is pushed. Popping an empty stack gives nil and no error, and
  // the failing calls must leave the root value 0 in view, which the next check confirms.
  checkAll(e, {
      {"(pop-binding! v)", "nil"},
      {"(var-get* v)", "error: unbound symbol var-get*"},
      {"(push-binding! 1 2)", "error: push-binding expected Var"},
      {"(pop-binding! 1)", "error: pop-binding expected Var"},
      {"(push-binding! v)", "error: wrong number of arguments 1"},
      {"(bound-fn* 5)", "error: bound-fn* expected Fn"},
      {"(bound-fn*)", "error: bound-fn* expects 1 arg"},
  });
  EXPECT_EQ(v->Deref().asInt(), 0);
  // Two pushes make a stack with 2 on top of 1 over the root 0. One pop must then uncover 1, not
  // the root.
  ASSERT_TRUE(e.run("(push-binding! v 1) (push-binding! v 2)").ok());
  EXPECT_EQ(v->Deref().asInt(), 2);
  ASSERT_TRUE(e.run("(pop-binding! v)").ok());
  EXPECT_EQ(v->Deref().asInt(), 1);
  // A function made now carries the binding 1 past its pop.
  ASSERT_TRUE(e.run("(def g (bound-fn* (fn [] (deref v))))"
                    "(def h (bound-fn* (fn [] (throw :h))))")
                  .ok());
  // This removes the last binding, so a direct read gives the root 0 again while `g` still answers
  // 1 from the bindings captured when it was made.
  ASSERT_TRUE(e.run("(pop-binding! v)").ok());
  EXPECT_EQ(v->Deref().asInt(), 0);
  EXPECT_EQ(e.ev("(g)"), "1");
  EXPECT_EQ(v->Deref().asInt(), 0);
  // The captured bindings have to be taken off on the error path too. If `h` left its binding of 1
  // behind, the read that follows would give 1 instead of 0.
  EXPECT_EQ(e.ev("(h)"), "error: :h");
  EXPECT_EQ(v->Deref().asInt(), 0);
  // A read of 0 cannot tell the root from a leftover binding that also holds 0, so the stack
  // itself is checked for being empty.
  EXPECT_FALSE(v->HasBindings());
  // With nothing bound, bound-fn* gives the function itself.
  EXPECT_EQ(e.ev("(let [f (fn [] 1)] (identical? f (bound-fn* f)))"), "true");
}

TEST(Bindings, FuturesRunUnderTheBindingsOfTheirCall) {
  Evaluator e;
  // The root 0 differs from the pushed 5, so a future that ran without its caller's bindings would
  // show up as 0.
  vm::Var* v = testVar(e, "v", vm::MakeInt(0));
  // The future's result is delivered only after its run has put the binding
  // stacks back, so the pop below finds the caller's own binding.
  EXPECT_EQ(e.ev("(do (push-binding! v 5) (let [r (deref (future* (fn [] (deref v))))] (pop-binding! v) r))"),
            "5");
  EXPECT_FALSE(v->HasBindings());
  EXPECT_EQ(v->Deref().asInt(), 0);
}

// The readers `ex-message`, `ex-data` and `ex-cause` give nil for values that are not exceptions,
// and a cause that is not an exception, such as 42, reads back as nil.
TEST(MetaAndExceptions, Cases) {
  Evaluator e;
  // Metadata does not show when a value is printed, so the rows read it back with `meta`. Giving
  // metadata to an atom makes a second atom with its own state: after `b` is reset to 2, `a` still
  // holds 1. A thrown `ex-info` reports just its message, so the last row gives `error: bad`
  // without the data.
  checkAll(e, {
      {"(with-meta nil {:a 1})", "nil"},
      {"(meta (with-meta [1 2] {:a 1}))", "{:a 1}"},
      {"(with-meta [1 2] {:a 1})", "[1 2]"},
      {"(meta (with-meta {:a 1} {:m 2}))", "{:m 2}"},
      {"(with-meta 'x {:a 1})", "error: with-meta not supported on quenk.lang.Symbol"},
      {"(with-meta (fn [] 1) {})", "error: with-meta not supported on quenk.lang.Fn"},
      {"(with-meta (cons 1 nil) {})", "error: with-meta not supported on quenk.lang.PersistentList"},
      {"(with-meta [1])", "error: wrong number of arguments 1"},
      {"[(meta 'x) (meta 1) (meta nil)]", "[nil nil nil]"},
      {"(meta (with-meta (int-array 2) {:a 1}))", "nil"},
      {"(let [a (atom 1) b (with-meta a {:m 1})] (reset! b 2) [(deref a) (deref b) (meta b)])", "[1 2 {:m 1}]"},
      {"(meta)", "error: wrong number of arguments 0"},
      {"(throw :boom)", "error: :boom"},
      {"(throw)", "error: wrong number of arguments 0"},
      {"(ex-info \"bad\" {:k 1})", "#error {:message \"bad\", :data {:k 1}}"},
      {"(let [x (ex-info \"bad\" {:k 1})] [(ex-message x) (ex-data x)])", "[\"bad\" {:k 1}]"},
      {"(ex-message (ex-cause (ex-info \"outer\" {} (ex-info \"inner\" {}))))", "\"inner\""},
      {"(ex-cause (ex-info \"x\" {} 42))", "nil"},
      {"(ex-cause (ex-info \"x\" {}))", "nil"},
      {"(ex-info \"x\" nil)", "error: ex-info expected Map data"},
      {"(ex-info \"x\" (sorted-map))", "error: ex-info expected Map data"},
      {"(ex-info :x {})", "error: ex-info expected String message"},
      {"(ex-info \"x\")", "error: wrong number of arguments 1"},
      {"[(ex-message :boom) (ex-data {:a 1}) (ex-cause 5)]", "[nil nil nil]"},
      {"(ex-message)", "error: wrong number of arguments"},
      {"(ex-data 1 2)", "error: wrong number of arguments"},
      {"(ex-cause)", "error: wrong number of arguments"},
      {"(throw (ex-info \"bad\" {:k 1}))", "error: bad"},
  });
}

}  // namespace
}  // namespace qk::rt::testing
