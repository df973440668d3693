// Reading and updating collections: assoc ... pop.
#include "support/eval_util.h"

namespace qk::rt::testing {
namespace {

// A vector accepts an index equal to its count as an append, so 2 works on [1 2] and 5 fails,
// while nil acts as an empty map. Keys and values must come in pairs, and the arity message counts
// the collection too: (assoc {} :a 1 :b) reports 4. With a single argument dissoc returns it
// unchecked.
TEST(CollAccess, AssocDissocUpdate) {
  Evaluator e;
  // For update, the function receives the old value, or nil for an absent key, followed by the
  // extra arguments: + gets 1, 10 and 100 and gives 111. An error thrown inside the function comes
  // out unchanged.
  checkAll(e, {
      {"(assoc nil :a 1)", "{:a 1}"},
      {"(assoc [1 2] 2 3)", "[1 2 3]"},
      {"(assoc [1 2] 5 3)", "error: assoc failed for key 5"},
      {"(assoc [1 2] :a 3)", "error: assoc failed for key :a"},
      {"(assoc {} :a)", "error: wrong number of arguments 2"},
      {"(assoc {} :a 1 :b)", "error: wrong number of arguments 4"},
      {"(assoc 5 :a 1)", "error: assoc expected Associative"},
      {"(assoc {:a 1} :b 2 :a 3)", "{:a 3 :b 2}"},
      {"(dissoc)", "error: wrong number of arguments 0"},
      {"(dissoc 5)", "5"},
      {"(dissoc nil :a)", "nil"},
      {"(dissoc [1 2] 0)", "error: dissoc failed for key 0"},
      {"(dissoc {:a 1 :b 2} :a :c)", "{:b 2}"},
      {"(dissoc 5 :a)", "error: dissoc expected Associative"},
      {"(update {:a 1} :a inc)", "{:a 2}"},
      {"(update nil :a (fn [x] [x]))", "{:a [nil]}"},
      {"(update {:a 1} :a + 10 100)", "{:a 111}"},
      {"(update [1 2] 1 inc)", "[1 3]"},
      {"(update [1 2] 2 (fn [x] 9))", "[1 2 9]"},
      // Past the end fails as assoc does, never quietly gives nil.
      {"(update [1 2] 5 (fn [x] 9))", "error: assoc failed for key 5"},
      {"(update {:a 1} :a)", "error: wrong number of arguments 2"},
      {"(update 5 :a inc)", "error: update expected Associative"},
      {"(update {} :a 5)", "error: update expected Fn"},
      {"(update {:a 1} :a (fn [x] (throw :no)))", "error: :no"},
  });
}

// New items go where the collection grows cheaply: at the end of a vector, at the front of a list
// or sequence. Since nil grows as a list, (conj nil 1 2) gives (2 1). The endless (range) can take
// an item because conj does not walk it. Rows that add several items to a hash map or set sort the
// result, so that they do not depend on iteration order.
TEST(CollAccess, ConjDisj) {
  Evaluator e;
  checkAll(e, {
      {"(conj)", "[]"},
      {"(conj 5)", "5"},
      {"(conj nil 1 2)", "(2 1)"},
      {"(conj [1] 2 3)", "[1 2 3]"},
      {"(conj {} [:a 1])", "{:a 1}"},
      {"(sort (conj {} {:a 1 :b 2}))", "([:a 1] [:b 2])"},
      {"(conj {} [:a 1 2])", "error: conj expected map entry"},
      {"(conj {} nil)", "error: conj expected map entry"},
      {"(conj \"ab\" \\c)", "error: conj expected Collection"},
      {"(conj 5 1)", "error: conj expected Collection"},
      {"(conj (range 3) 0)", "(0 0 1 2)"},
      {"(sort (conj #{1} 2 1))", "(1 2)"},
      {"(first (conj (range) :x))", ":x"},
      {"(disj nil 1)", "nil"},
      {"(disj #{1 2} 1 3)", "#{2}"},
      {"(disj [1] 1)", "error: disj expected Set"},
      {"(disj 5)", "5"},
      {"(disj)", "error: wrong number of arguments 0"},
      {"(seq (disj (sorted-set 1 2 3) 2))", "(1 3)"},
  });
}

// On vectors, lists, strings and lazy sequences contains? asks about an index, not a value: [5 6]
// contains 1 but not 5. Lazy sequences are walked no further than the index, so endless ones still
// answer. String positions count characters, so "héllo" ends at index 4 although it takes six
// bytes in UTF-8.
TEST(CollAccess, ContainsEmptyGet) {
  Evaluator e;
  // A key bound to nil is still contained, which get without a default cannot tell from an absent
  // one. The empty builtin keeps metadata, and key and val demand a real map entry, not merely a
  // vector of two.
  checkAll(e, {
      {"(contains? nil 1)", "false"},
      {"(contains? [5 6] 1)", "true"},
      {"(contains? [5 6] 5)", "false"},
      {"(contains? (list 1 2) 1)", "true"},
      {"(contains? \"h\\u00e9llo\" 4)", "true"},
      {"(contains? \"h\\u00e9llo\" 5)", "false"},
      {"(contains? \"abc\" :a)", "error: contains? on a string requires an integer key, got quenk.lang.Keyword"},
      {"(contains? (map* inc (range)) 10)", "true"},
      {"(contains? (repeat :x) 1000)", "true"},
      {"(contains? {:a nil} :a)", "true"},
      {"(contains? 5 1)", "false"},
      {"(contains? [1])", "error: wrong number of arguments 1"},
      {"(empty nil)", "nil"},
      {"(empty \"abc\")", "nil"},
      {"(empty (range))", "()"},
      {"(empty [1])", "[]"},
      {"(empty 5)", "nil"},
      {"(empty {:a 1})", "{}"},
      {"(meta (empty (with-meta {:a 1} {:m 1})))", "{:m 1}"},
      {"(empty (make-record (make-record-type \"R\" :x) {:x 1}))", "error: empty is not supported on records"},
      {"(get [1 2] 1)", "2"},
      {"(get [1 2] 5 :x)", ":x"},
      {"(get (list 1 2) 1)", "2"},
      {"(get 5 1)", "nil"},
      {"(get #{:a} :a)", ":a"},
      {"(get {:a 1} :b 0)", "0"},
      {"(get \"h\\u00e9llo\" 1)", "\\é"},
      {"(get {:a 1})", "error: wrong number of arguments 1"},
      {"(key (first {:a 1}))", ":a"},
      {"(val (first {:a 1}))", "1"},
      {"(key [1 2])", "error: key expects map entry"},
      {"(val [1 2])", "error: val expects map entry"},
  });
}

// Unlike get, nth raises an error past the end unless a default is given, yet nil and
// non-collections such as 5 yield nil.
TEST(CollAccess, NthCountPeekPop) {
  Evaluator e;
  // Both peek and pop work at the end where conj adds: the last item of a vector, the first of a
  // list. An empty collection peeks as nil but cannot be popped. In the last row the vector holds
  // 0 to 40, pop drops the 40, and peek sees 39.
  checkAll(e, {
      {"(nth [1 2] 2)", "error: nth index out of bounds"},
      {"(nth [1 2] 2 :x)", ":x"},
      {"(nth [1 2] -1)", "error: nth index out of bounds"},
      {"(nth [1 2] 1.0)", "error: nth index must be an integer"},
      {"(nth nil 3)", "nil"},
      {"(nth 5 0)", "nil"},
      {"(nth (iterate inc 0) 5)", "5"},
      {"(nth (map* inc (range)) 5)", "6"},
      {"(nth (cons 1 nil) 1)", "error: nth index out of bounds"},
      {"(nth (cons 1 nil) 1 :d)", ":d"},
      {"(nth \"h\\u00e9llo\" 5)", "error: nth index out of bounds"},
      {"(nth \"h\\u00e9llo\" 4)", "\\o"},
      {"(nth (repeat 3 :a) 2)", ":a"},
      {"(nth (repeat 3 :a) 3)", "error: nth index out of bounds"},
      {"(nth [1])", "error: wrong number of arguments 1"},
      {"(count nil)", "0"},
      {"(count \"h\\u00e9llo\")", "5"},
      {"(count 5)", "error: count expected Counted"},
      {"(count (map* inc [1 2 3]))", "3"},
      {"(count {:a 1 :b 2})", "2"},
      {"(peek [1 2])", "2"},
      {"(peek (list 1 2))", "1"},
      {"(peek [])", "nil"},
      {"(peek nil)", "nil"},
      {"(peek (cons 1 nil))", "error: peek not supported on quenk.lang.PersistentList"},
      {"(pop [1 2])", "[1]"},
      {"(pop [])", "error: can't pop empty vector"},
      {"(pop (list 1 2))", "(2)"},
      {"(pop (list 1))", "error: can't pop empty seq"},
      {"(pop ())", "error: can't pop empty seq"},
      {"(pop nil)", "nil"},
      {"(pop 5)", "error: pop expected Seq or Vec"},
      {"(count (pop (vec (range 40))))", "39"},
      {"(peek (pop (conj (vec (range 40)) 40)))", "39"},
  });
}

}  // namespace
}  // namespace qk::rt::testing
