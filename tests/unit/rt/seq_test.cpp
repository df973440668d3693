// Sequence builtins, sort and transducer sequences.
#include "support/eval_util.h"

namespace qk::rt::testing {
namespace {

// The rule behind these rows is how emptiness is reported: next and seq answer nil, rest answers
// (), and first and second answer nil. A lazy sequence that realises to nil or to () counts as
// empty too.
TEST(Seqs, TakingApart) {
  Evaluator e;
  // (next (cons 1 (lazy-seq* (fn [] ())))) must look inside the lazy tail to answer nil; returning
  // the tail untested would give an empty sequence instead. The rows over the endless (range)
  // finish only because no more than the needed items are realised. A string is walked by
  // characters, a map by [key value] entries, and each error names the builtin that was called.
  checkAll(e, {
      {"(cons 1 nil)", "(1)"},
      {"(cons 1 [])", "(1)"},
      {"(cons 1 5)", "error: cons expected Seq"},
      {"(first (next (cons 1 (range))))", "0"},
      {"(cons 1)", "error: wrong number of arguments 1"},
      {"(first nil)", "nil"},
      {"(first [])", "nil"},
      {"(first {:a 1})", "[:a 1]"},
      {"(first \"h\\u00e9\")", "\\h"},
      {"(first 5)", "error: first expected Seq"},
      {"(first (lazy-seq* (fn [] nil)))", "nil"},
      {"(second [1])", "nil"},
      {"(second [1 2])", "2"},
      {"(second 5)", "error: second expected Seq"},
      {"(next [1])", "nil"},
      {"(next (cons 1 (lazy-seq* (fn [] ()))))", "nil"},
      {"(next 5)", "error: next expected Seq"},
      {"(rest [1])", "()"},
      {"(rest nil)", "()"},
      {"(rest [1 2])", "(2)"},
      {"(rest 5)", "error: rest expected Seq"},
      {"(seq [])", "nil"},
      {"(seq \"\")", "nil"},
      {"(seq (lazy-seq* (fn [] nil)))", "nil"},
      {"(seq 5)", "error: seq expected Seqable"},
      {"(seq {:a 1})", "([:a 1])"},
      {"(first (seq (range)))", "0"},
  });
}

TEST(Seqs, Predicates) {
  Evaluator e;
  // Things that print alike may differ here: (cons 1 nil) prints as (1) but is no list, and the
  // entry taken from {:a 1} prints as a vector yet passes seq?, which [1] does not. For coll?,
  // (range 3) passes while the endless (range), repeat and iterate do not, and neither do strings,
  // arrays or nil.
  checkAll(e, {
      {"[(seq? (list 1)) (seq? [1]) (seq? (range 3)) (seq? (first {:a 1})) (seq? nil) (seq? {})]",
       "[true false true true false false]"},
      {"[(list? (cons 1 nil)) (list? ()) (list? (list 1)) (list? (lazy-seq* (fn [] nil)))]",
       "[false true true false]"},
      {"[(coll? \"\") (coll? (range 3)) (coll? (range)) (coll? nil) (coll? {}) (coll? (int-array 1))]",
       "[false true false false true false]"},
      {"[(coll? (make-record (make-record-type \"R\" :a) {:a 1})) (coll? (first {:a 1})) (coll? (cons 1 nil))"
       " (coll? (lazy-seq* (fn [] nil))) (coll? (repeat 2 1)) (coll? (iterate inc 0)) (coll? 1)]",
       "[true true true true false false false]"},
      {"(seq?)", "error: wrong number of arguments 0"},
  });
}

// Without an initial value the first item becomes the accumulator, so a single item comes back
// with the function never called, which the throwing function over [7] proves. With no items at
// all the function is called without arguments, and (+) is 0.
TEST(Seqs, Reduce) {
  Evaluator e;
  // A nil collection returns the initial value before the function is checked, hence (reduce 5 :x
  // nil) gives :x while (reduce 5 [1]) fails. Stopping early unwraps one layer: (reduced (reduced
  // 1)) leaves #reduced<1>. An initial value that is already reduced is handed back still wrapped
  // when there are no items. Over (range) the accumulator starts as 0, x runs 1, 2, 3, and 3 ends
  // the walk. Reducing a map adds entries, here [1 2] and [3 4], which + rejects.
  checkAll(e, {
      {"(reduce + nil)", "0"},
      {"(reduce + 5 nil)", "5"},
      {"(reduce 5 :x nil)", ":x"},
      {"(reduce 5 [1])", "error: reduce expected Fn"},
      {"(reduce (fn [a b] (throw :called)) [7])", "7"},
      {"(reduce + [])", "0"},
      {"(reduce + 0 (lazy-seq* (fn [] ())))", "0"},
      {"(reduce + [1 2 3])", "6"},
      {"(reduce + 10 (list 1 2 3))", "16"},
      {"(reduce + (range 5))", "10"},
      {"(reduce + (map* inc (range 4)))", "10"},
      {"(reduce (fn [a x] (if (= x 3) (reduced :stop) x)) (range))", ":stop"},
      {"(reduce (fn [a x] (reduced (reduced x))) 0 [1])", "#reduced<1>"},
      {"(reduced? (reduce + (reduced 1) []))", "true"},
      {"(reduce + 0 5)", "error: reduce expected Seq"},
      {"(reduce +)", "error: wrong number of arguments 1"},
      {"(reduce (fn [a x] (throw :boom)) 0 [1 2])", "error: :boom"},
      {"(reduce + (vec (range 100)))", "4950"},
      {"(reduce + (seq (vec (range 100))))", "4950"},
      {"(reduce + {1 2 3 4})", "error: cannot add quenk.lang.ArrayVector and quenk.lang.ArrayVector"},
  });
}

// some gives back what the function returned, not the item, and passes over both nil and false. An
// error inside the function ends the search: in [1 :x] the 1 is tested first and is not even, then
// :x raises.
TEST(Seqs, SomeApplyConcat) {
  Evaluator e;
  // The variadic function applied to v must leave v as it was, so the row returns v afterwards.
  // concat* skips nil, takes a string apart into characters and builds a real list, as list?
  // confirms.
  checkAll(e, {
      {"(some even? [1 3])", "nil"},
      {"(some identity [nil false 2])", "2"},
      {"(some even? 5)", "error: some expected Seq"},
      {"(some 5 [1])", "error: some expected Fn"},
      {"(some even? nil)", "nil"},
      {"(some even? [1 :x])", "error: even? expected Int, got :x"},
      {"(apply* + [1 2 3])", "6"},
      {"(let [v [1 2 3]] (apply* (fn [& xs] (count xs)) v) v)", "[1 2 3]"},
      {"(apply* + nil)", "0"},
      {"(apply* + (map* inc (list 1 2)))", "5"},
      {"(apply* + (lazy-seq* (fn [] ())))", "0"},
      {"(apply* 5 [])", "error: apply expected Fn"},
      {"(apply* + 5)", "error: apply expected Seq"},
      {"(concat*)", "()"},
      {"(concat* [1] nil (list 2 3))", "(1 2 3)"},
      {"(concat* [1] 5)", "error: concat expected Seq"},
      {"(list? (concat* [1] \"ab\"))", "true"},
  });
}

TEST(Seqs, NamesAndMakers) {
  Evaluator e;
  // A repeat count is cut to a whole number, 2.9 to 2; zero and negative counts give (), and
  // leaving the count out gives an endless sequence. reduced? answers false for a wrong number of
  // arguments where its neighbours raise an error. unreduced removes one layer only, so a doubly
  // reduced value is still reduced, and ensure-reduced returns an already reduced value itself
  // instead of wrapping it twice.
  checkAll(e, {
      {"(name :a/b)", "\"b\""},
      {"(name \"s\")", "\"s\""},
      {"(name nil)", "error: name called on nil"},
      {"(name 1)", "error: name expected Named"},
      {"(namespace :a)", "nil"},
      {"(namespace 'x/y)", "\"x\""},
      {"(namespace \"s\")", "error: namespace expected Named"},
      {"(repeat 3 :a)", "(:a :a :a)"},
      {"(repeat 0 :a)", "()"},
      {"(repeat -1 :a)", "()"},
      {"(count (repeat 2.9 :a))", "2"},
      {"(repeat true :a)", "error: repeat expected an Int"},
      {"(repeat :x :a)", "error: repeat expected an Int"},
      {"(first (next (repeat :a)))", ":a"},
      {"(repeat)", "error: wrong number of arguments 0"},
      {"(nth (iterate inc 0) 3)", "3"},
      {"(iterate 5 0)", "error: iterate expected a function"},
      {"(lazy-seq* 5)", "error: lazy-seq* expected a function"},
      {"(lazy-seq*)", "error: lazy-seq* expected 1 argument, got 0"},
      {"(lazy-seq* (fn [] [1 2]))", "(1 2)"},
      {"[(reduced? (reduced 1)) (reduced?) (reduced? 1 2)]", "[true false false]"},
      {"(reduced? (unreduced (reduced (reduced 1))))", "true"},
      {"(unreduced 5)", "5"},
      {"(deref (ensure-reduced 1))", "1"},
      {"(let [r (reduced 1)] (identical? r (ensure-reduced r)))", "true"},
      {"(reduced)", "error: reduced expects 1 arg"},
      {"(unreduced)", "error: unreduced expects 1 arg"},
      {"(ensure-reduced)", "error: ensure-reduced expects 1 arg"},
  });
}

// A comparator may answer with a boolean, as > does, or with a number, as compare does. Items it
// ranks equal keep their input order: among the pairs with key 1, :a, :c and :e stay in that
// sequence.
TEST(Sort, Cases) {
  Evaluator e;
  // An endless (range) is refused as not being a Collection, since collecting its items would not
  // end. The error for [1 :a] names the Keyword before the Int, so the order of the two types is
  // part of the expectation. Numbers of different kinds are ordered by value: -1.0, 1, 3/2, 2.5.
  checkAll(e, {
      {"(sort [3 1 2])", "(1 2 3)"},
      {"(sort > [1 3 2])", "(3 2 1)"},
      {"(sort nil)", "()"},
      {"(sort [])", "()"},
      {"(sort (fn [a b] (< (first a) (first b))) [[1 :a] [0 :b] [1 :c] [0 :d] [1 :e]])",
       "([0 :b] [0 :d] [1 :a] [1 :c] [1 :e])"},
      {"(sort compare [2 1])", "(1 2)"},
      {"(sort [1 :a])", "error: cannot compare quenk.lang.Keyword and quenk.lang.Int"},
      {"(sort 5)", "error: sort expected a Collection"},
      {"(sort (range))", "error: sort expected a Collection"},
      {"(sort 5 [1])", "error: sort expected a comparator function"},
      {"(sort)", "error: wrong number of arguments 0"},
      {"(sort {:b 1 :a 2})", "([:a 2] [:b 1])"},
      {"(sort \"c\\u00e9a\")", "(\\a \\c \\é)"},
      {"(= (sort (seq (vec (range 40 0 -1)))) (range 1 41))", "true"},
      {"(sort [2.5 1 3/2 -1.0])", "(-1.0 1 3/2 2.5)"},
      {"(sort (map* inc [3 1]))", "(2 4)"},
  });
}

TEST(Sort, StableOnLargeInputs) {
  Evaluator e;
  // 500 pairs [key index] with 7 distinct keys, sorted by key only.
  Result r = e.run(
      "(sort (fn [a b] (< (first a) (first b)))"
      "      (map* (fn [i] [(mod (* i 7919) 7) i]) (range 500)))");
  // The loop below walks the result, so a failed sort has to stop the test here.
  ASSERT_TRUE(r.ok());
  // Keys and indexes start at 0, so -1 lets the first pair pass as an increase.
  int64_t lastKey = -1, lastIndex = -1, n = 0;
  for (Object* s = r.val.asObject(); !vm::SeqIsEmpty(s); s = s->Next(), n++) {
    // Each item is a [key index] pair. As 7919 mod 7 is 2, the key is 2i mod 7: indexes 0 to 6
    // give 0, 2, 4, 6, 1, 3, 5, and equal keys lie seven positions apart in the input.
    int64_t k = s->First()->ValueAt(vm::MakeInt(0)).asInt(), i = s->First()->ValueAt(vm::MakeInt(1)).asInt();
    // Within one key the index must grow, which is what stability means here. When the key rises
    // the index may fall back: key 0 ends at index 497 and key 1 begins at index 4.
    ASSERT_TRUE(k > lastKey || (k == lastKey && i > lastIndex)) << k << " " << i;
    lastKey = k;
    lastIndex = i;
  }
  // Repeated pairs would break the strict order above, but lost ones would not; only the count
  // catches those, and an empty result as well.
  EXPECT_EQ(n, 500);
}

TEST(Sort, ComparatorNotCalledAfterFailure) {
  Evaluator e;
  // nil is neither a boolean nor a number, so the first comparison with 3 on the left turns the
  // whole sort into an error.
  checkAll(e, {
      {"(let [calls (atom 0)]"
       "  [(sort (fn [a b] (swap! calls inc) (if (= a 3) nil (< a b))) [5 4 3 2 1 6 7 8])"
       "   (deref calls)])",
       "error: comparator returned non-numeric value nil"},
  });
  // calls is a global definition, unlike the let-bound atom above, so it can still be read after
  // the run has failed. Sorting 20 items needs at least 19 comparisons, so a throw on the third
  // comes well before the end.
  Result r = e.run(
      "(def calls (atom 0))"
      "(sort (fn [a b] (swap! calls inc) (if (= (deref calls) 3) (throw :bad) (< a b))) (range 20 0 -1))");
  // Text() is called on err next, so a run that succeeded by mistake must stop here.
  ASSERT_NE(r.err, nullptr);
  EXPECT_EQ(r.err->Text(), ":bad");
  // Exactly 3 means the comparator was not called again after it threw.
  EXPECT_EQ(e.ev("(deref calls)"), "3");
}

}  // namespace
}  // namespace qk::rt::testing

namespace qk::rt::testing {
namespace {

// Transducers written as the core library writes them, with the three
// arities folded into one variadic function.
const char* kTransducers =
    "(def mapping (fn [f] (fn [rf] (fn [& a]"
    "  (if (= 2 (count a)) (rf (first a) (f (second a))) (apply* rf a))))))"
    "(def filtering (fn [p] (fn [rf] (fn [& a]"
    "  (if (= 2 (count a)) (if (p (second a)) (rf (first a) (second a)) (first a)) (apply* rf a))))))"
    "(def taking (fn [n] (fn [rf] (let [left (volatile! n)] (fn [& a]"
    "  (if (= 2 (count a))"
    "    (let [k (deref left)] (vreset! left (dec k))"
    "      (if (> k 1) (rf (first a) (second a)) (ensure-reduced (rf (first a) (second a)))))"
    "    (apply* rf a)))))))"
    "(def partitioning (fn [f] (fn [rf] (let [grp (atom []) lastk (atom :none)] (fn [& a]"
    "  (if (= 2 (count a))"
    "    (let [x (second a) k (f x)]"
    "      (if (if (= (deref lastk) :none) true (= k (deref lastk)))"
    "        (do (reset! lastk k) (swap! grp conj x) (first a))"
    "        (let [g (deref grp)] (reset! grp [x]) (reset! lastk k) (rf (first a) g))))"
    "    (let [g (deref grp)]"
    "      (if (= 0 (count g)) (apply* rf a) (do (reset! grp []) (rf (rf (first a) g)))))))))))"
    "(def failing-at (fn [n] (fn [rf] (fn [& a]"
    "  (if (= 2 (count a)) (if (= n (second a)) (throw :step-failed) (rf (first a) (second a)))"
    "    (apply* rf a))))))"
    "(def failing-after-item (fn [rf] (fn [& a]"
    "  (if (= 2 (count a)) (do (rf (first a) (second a)) (throw :after-item)) (rf (rf (first a) :flushed))))))";

TEST(TransducerSeq, Cases) {
  Evaluator e;
  // The definitions go into this evaluator, and each test makes its own, so they are run again
  // every time before the cases that use them.
  ASSERT_TRUE(e.run(kTransducers).ok());
  // In (taking 2), left starts at 2: item 0 sees 2 and passes, item 1 sees 1 and is passed on as
  // reduced, which ends the walk over (range). In (partitioning odd?) 1 and 3 are held back, 2
  // changes the key and releases [1 3], and only the completing one-argument call releases [2]. An
  // empty vector never reaches the transducer, as the throwing one shows. inc fails because it is
  // called with the reducing function as its argument.
  checkAll(e, {
      {"(transformer-seq* (mapping inc) [1 2 3])", "(2 3 4)"},
      {"(transformer-seq* (fn [rf] (throw :called)) [])", "()"},
      {"(transformer-seq* (filtering even?) [1 2 3 4])", "(2 4)"},
      {"(transformer-seq* (filtering even?) [1 3])", "()"},
      {"(transformer-seq* (taking 2) (range))", "(0 1)"},
      {"(transformer-seq* (partitioning odd?) [1 3 2])", "([1 3] [2])"},
      {"(transformer-seq* inc [1])", "error: cannot add quenk.lang.NativeFn and quenk.lang.Int"},
      {"(transformer-seq* (fn [rf] 5) [1])", "error: xform did not return a function"},
      {"(transformer-seq* 5 [1])", "error: transformer-seq* expected xform Fn"},
      {"(transformer-seq* (mapping inc) 5)", "error: don't know how to create ISeq from quenk.lang.Int"},
      {"(transformer-seq* (mapping inc))", "error: transformer-seq* expects 2 args"},
  });
}

TEST(TransducerSeq, PullsOnlyWhatIsWalked) {
  Evaluator e;
  ASSERT_TRUE(e.run(kTransducers).ok());
  // The bound of 5 leaves room for the source being computed a little ahead of the two items
  // taken, but fails if the walk runs on. The second case differs from an empty vector, where the
  // transducer is not even called: this source turns out empty only once realised, so the
  // completion still has to run, and just once.
  checkAll(e, {
      // take 2 of an endless source: the step is not called after the second.
      {"(let [steps (atom 0) s (transformer-seq* (taking 2)"
       "                        (map* (fn [x] (swap! steps inc) x) (range)))]"
       "  [(vec s) (< (deref steps) 5)])",
       "[[0 1] true]"},
      // A source that realises to nothing: no step, one completion.
      {"(let [done (atom 0)"
       "      xf (fn [rf] (fn [& a] (if (= 1 (count a)) (do (swap! done inc) (first a)) (throw :step))))"
       "      s (transformer-seq* xf (lazy-seq* (fn [] ())))]"
       "  [(vec s) (deref done)])",
       "[[] 1]"},
  });
}

TEST(TransducerSeq, AStepFailureIsRaisedWhereItHappens) {
  Evaluator e;
  ASSERT_TRUE(e.run(kTransducers).ok());
  // Taking the first and second item does not touch the failing 3, while vec and count walk on and
  // meet it. failing-after-item passes 1 along and then throws in the same step, so 1 is delivered
  // before the error, and the 2 in the source is never stepped.
  checkAll(e, {
      // The items before the failing step are delivered; the next one fails
      // instead of the sequence ending early.
      {"(let [s (transformer-seq* (failing-at 3) [1 2 3 4])] [(first s) (second s)])", "[1 2]"},
      {"(vec (transformer-seq* (failing-at 3) [1 2 3 4]))", "error: :step-failed"},
      {"(count (transformer-seq* (failing-at 3) [1 2 3 4]))", "error: :step-failed"},
      // A step that buffers its item and then fails: the item comes out,
      // then the error; the completion (which would add :flushed) never runs.
      {"(first (transformer-seq* failing-after-item [1 2]))", "1"},
      {"(second (transformer-seq* failing-after-item [1 2]))", "error: :after-item"},
      // A failing completion likewise, after the items it had buffered.
      {"(vec (transformer-seq* (fn [rf] (fn [& a] (if (= 1 (count a)) (throw :done-failed) (apply* rf a)))) [1]))",
       "error: :done-failed"},
  });
}

}  // namespace
}  // namespace qk::rt::testing
