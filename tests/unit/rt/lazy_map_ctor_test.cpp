// The lazy map and the collection constructors.
#include "support/eval_util.h"
#include "rt/seq_coerce.h"
#include "vm/data/coll/lazy_seq.h"

namespace qk::rt::testing {
namespace {

// The two conversions of a value to a sequence: what gives none, what is
// kept as it is, and what fails.
TEST(SeqCoercion, SeqOfAndToSeq) {
  Evaluator e;
  // Evaluates source text and hands back its value. EXPECT is used because gtest's ASSERT macros
  // return without a value, which a lambda returning one cannot do, so a failed evaluation is
  // reported with its source and the test goes on.
  auto val = [&](const char* src) {
    Result r = e.run(src);
    EXPECT_TRUE(r.ok()) << src;
    return r.val;
  };
  // Folds the three outcomes of seqOf into one string, so one comparison tells them apart: a
  // failure, no sequence, or a printed sequence. The error is looked at first, since the value is
  // meaningful only without one.
  auto seqOfShown = [](Value v) {
    Result r = seqOf(v);
    if (r.err) return "error: " + r.err->Text();
    return r.val.isAbsent() ? std::string("none") : r.val.String();
  };
  // Nil and the empty collections give an absent value without an error from seqOf, and a null
  // pointer from toSeq.
  for (const char* empty : {"nil", "()", "[]", "{}", "#{}", "\"\""}) {
    EXPECT_EQ(seqOfShown(val(empty)), "none") << empty;
    EXPECT_EQ(toSeq(val(empty)), nullptr) << empty;
  }
  EXPECT_EQ(seqOfShown(val("5")), "error: don't know how to create ISeq from quenk.lang.Int");
  EXPECT_EQ(seqOfShown(val(":k")), "error: don't know how to create ISeq from quenk.lang.Keyword");
  EXPECT_EQ(seqOfShown(val("\"h\\u00e9\"")), "(\\h \\é)");
  // Here the two conversions part: seqOf names the type it cannot convert, while toSeq gives the
  // same null as for an empty collection. A caller that must tell 5 from [] needs seqOf.
  EXPECT_EQ(toSeq(val("5")), nullptr);

  // seqOf leaves a lazy sequence unrealised; toSeq realises it, and one that
  // realises to nothing gives none.
  Value lazy = val("(lazy-seq* (fn [] [1]))");
  // This check and the next must come before toSeq, which realises the same object and would make
  // IsRealized true.
  EXPECT_EQ(seqOf(lazy).val.asObject(), lazy.asObject());
  EXPECT_FALSE(lazy.as<vm::LazySeq>()->IsRealized());
  vm::Object* realised = toSeq(lazy);
  // Stops the test on null, because the pointer is wrapped and printed next.
  ASSERT_NE(realised, nullptr);
  EXPECT_EQ(Value(realised).String(), "(1)");
  EXPECT_EQ(toSeq(val("(lazy-seq* (fn [] ()))")), nullptr);

  // A cons cell over an endless rest is the sequence itself, never counted.
  Value c = val("(cons 1 (range))");
  // Identity is compared because the rest has no end: code that counted or copied the cell would
  // hang here.
  EXPECT_EQ(toSeq(c), c.asObject());
  EXPECT_EQ(seqOf(c).val.asObject(), c.asObject());
}

TEST(LazyMap, Cases) {
  Evaluator e;
  // The shortest collection ends the result, so an empty second argument gives () before the 5
  // after it is looked at, while [1] followed by 5 fails. Taking only the first of [1 :x 3] gives
  // 2, because the failure on :x belongs to the second element.
  checkAll(e, {
      {"(map* inc nil)", "()"},
      {"(map* inc [])", "()"},
      {"(map* inc \"\")", "()"},
      {"(map* inc 5)", "error: map expected Sequable"},
      {"(map* 5 [1])", "error: map expected Fn"},
      {"(map* inc)", "error: wrong number of arguments 1"},
      {"(map* inc [1 2 3])", "(2 3 4)"},
      {"(map* + [1 2 3] [10 20])", "(11 22)"},
      {"(map* + [1] [] 5)", "()"},
      {"(map* + [1] 5)", "error: map expected Sequable collection"},
      {"(map* inc (lazy-seq* (fn [] ())))", "()"},
      {"(map* identity \"h\\u00e9llo\")", "(\\h \\é \\l \\l \\o)"},
      {"(first (map* inc [1 :x 3]))", "2"},
      {"(mapv inc nil)", "[]"},
      {"(mapv + [1 2] [3 4])", "[4 6]"},
  });
}

TEST(LazyMap, FailingElementFailsEachTime) {
  Evaluator e;
  Result m = e.run("(map* inc [1 :x 3])");
  ASSERT_TRUE(m.ok());
  // Binding the value lets the later sources share one sequence. Evaluating the map* form again
  // would build a new one and show nothing about asking twice. The failure must stay the same
  // text, and must not spoil the first element.
  e.def("m", m.val);
  std::string first = e.ev("(second m)");
  EXPECT_NE(first.find("error: "), std::string::npos) << first;
  EXPECT_EQ(e.ev("(second m)"), first);
  EXPECT_EQ(e.ev("(first m)"), "2");
}

// Both sources are endless, so an eager map would never return. The atom counts calls: reaching
// index 2 costs exactly 3, which rules out computing elements ahead, and asking for index 2 twice
// still gives 3, not 6, because results are kept.
TEST(LazyMap, StaysLazyAndCallsOncePerElement) {
  Evaluator e;
  checkAll(e, {
      {"(let [calls (atom 0)"
       "      s (map* (fn [x] (swap! calls inc) x) (iterate inc 0))]"
       "  [(first s) (second s) (nth s 2) (deref calls)])",
       "[0 1 2 3]"},
      {"(let [calls (atom 0) s (map* (fn [x] (swap! calls inc) x) (range))]"
       "  (nth s 2) (nth s 2) (deref calls))",
       "3"},
  });
}

TEST(Constructors, Cases) {
  Evaluator e;
  // A repeated key keeps its last value but, in an array-map, its first place: :b 1 :a 2 :b 3
  // gives :b 3, then :a 2. A comparator result of 0.5 makes two keys equal, so that set holds one.
  // A range whose step is zero or leads away from the end is empty rather than endless. A nil
  // namespace is dropped, but an empty string is kept and prints as :/b.
  checkAll(e, {
      {"(hash-map)", "{}"},
      {"(hash-map :a 1 :a 2)", "{:a 2}"},
      {"(hash-map :a)", "error: hash-map requires an even number of arguments, got 1"},
      {"(seq (array-map :b 1 :a 2 :b 3))", "([:b 3] [:a 2])"},
      {"(array-map :a)", "error: array-map requires an even number of arguments, got 1"},
      {"(seq (sorted-map :b 1 :a 2))", "([:a 2] [:b 1])"},
      {"(sorted-map :a)", "error: sorted-map requires even number of arguments, got 1"},
      {"(seq (sorted-set-by > 3 1 2))", "(3 2 1)"},
      // The sorted collections report a comparator that cannot order two keys.
      {"(sorted-set-by (fn [a b] nil) 1 2)", "error: comparator returned non-numeric value nil"},
      {"(sorted-map-by compare)", "{}"},
      {"(sorted-map-by compare :a)", "error: sorted-map-by requires even number of key-value arguments"},
      {"(sorted-map-by)", "error: sorted-map-by requires a comparator"},
      {"(sorted-map-by 5 :a 1)", "error: sorted-map-by first arg must be a function"},
      {"(sorted-set-by 5 1)", "error: sorted-set-by first arg must be a function"},
      {"(sorted-set-by)", "error: sorted-set-by requires a comparator"},
      {"(count (sorted-set-by (fn [a b] 0.5) 1 2))", "1"},
      {"(vec nil)", "[]"},
      {"(vec ())", "[]"},
      {"(vec \"\")", "[]"},
      {"(vec \"ab\")", "[\\a \\b]"},
      {"(vec {:a 1})", "[[:a 1]]"},
      {"(vec 5)", "error: don't know how to create ISeq from quenk.lang.Int"},
      {"(vec)", "error: wrong number of arguments 0"},
      {"(count (vec (range 100)))", "100"},
      {"(vec (map* inc [1 2]))", "[2 3]"},
      {"(range 0)", "()"},
      {"(range -3)", "()"},
      {"(range 3 3)", "()"},
      {"(range 0 10 3)", "(0 3 6 9)"},
      {"(range 10 0 -3)", "(10 7 4 1)"},
      {"(range 0 10 0)", "()"},
      {"(range 0 10 -1)", "()"},
      {"(range)", "(range ...)"},
      {"(range 1 2 3 4)", "error: wrong number of arguments 4"},
      {"(keyword nil)", "nil"},
      {"(keyword \"a\" \"b\")", ":a/b"},
      {"(keyword nil \"b\")", ":b"},
      {"(keyword \"\" \"b\")", ":/b"},
      {"(keyword 'a/b)", ":a/b"},
      {"(keyword 1)", "error: keyword expects keyword, symbol, or string, got quenk.lang.Int"},
      {"(keyword 1 \"b\")", "error: keyword namespace must be a string, got quenk.lang.Int"},
      {"(keyword \"a\" :b)", "error: keyword name must be a string, got quenk.lang.Keyword"},
      {"(keyword)", "error: wrong number of arguments 0"},
      {"(symbol :a/b)", "a/b"},
      {"(symbol nil)", "error: symbol expected String, Symbol, Keyword, or Var"},
      {"(symbol 1)", "error: symbol expected String or Symbol"},
      {"(symbol \"x\" :y)", "error: symbol expected String name"},
      {"(symbol :x \"y\")", "error: symbol expected String namespace"},
      {"(symbol nil \"y\")", "y"},
  });
  Result r = e.run("(range 1.5)");
  EXPECT_NE(r.err, nullptr);
}

TEST(Constructors, VecSharesObjectArrayStorage) {
  Evaluator e;
  // The vector is made before aset runs, yet shows :x at index 0. A copying vec would print [nil
  // nil].
  checkAll(e, {
      {"(let [a (object-array 2) v (vec a)] (aset a 0 :x) v)", "[:x nil]"},
  });
}

TEST(FnComparator, Rules) {
  Evaluator e;
  // For 3 and 1, (< 3 1) is false, so (< 1 3) is asked, and its true puts 1 first. Results are not
  // narrowed to an integer before their sign is taken, or 1e300 times a difference would overflow.
  // With 0.5 the elements count as equal and keep their input order.
  checkAll(e, {
      // true orders first; false asks the reverse question; numbers give their sign.
      {"(sort (fn [a b] (< a b)) [3 1 2])", "(1 2 3)"},
      {"(sort (fn [a b] (- b a)) [1 3 2])", "(3 2 1)"},
      {"(sort (fn [a b] nil) [2 1])", "error: comparator returned non-numeric value nil"},
      {"(sort (fn [a b] :x) [2 1])", "error: comparator returned non-numeric value quenk.lang.Keyword"},
      // Differences beyond the Int range still order by their sign.
      {"(sort (fn [a b] (- a b)) [100000000000000000000N 1N -100000000000000000000N])",
       "(-100000000000000000000N 1N 100000000000000000000N)"},
      {"(sort (fn [a b] (* 1e300 (- a b))) [3 1 2])", "(1 2 3)"},
      {"(sort (fn [a b] 0.5) [3 1 2])", "(3 1 2)"},
  });
}

}  // namespace
}  // namespace qk::rt::testing
