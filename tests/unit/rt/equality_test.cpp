/*
 * Checks which pairs of values valueEquals treats as equal, across numbers, nil, sequences, maps,
 * sets and arrays. Small builders make each collection in a chosen representation, because
 * equality has to hold between different representations of the same contents. Most pairs go
 * through checkBothWays, which compares them in both orders. The remaining tests cover endless
 * sequences, array identity, the variadic equals builtin, and an error raised while a lazy
 * sequence is being compared.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "rt/equality.h"
#include "support/rt_test_util.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/coll/map_entry.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/coll/range.h"
#include "vm/data/coll/host_map.h"
#include "vm/data/coll/host_set.h"
#include "vm/data/coll/sorted_map.h"
#include "vm/data/coll/sorted_set.h"
#include "support/test_fn.h"
#include "vm/data/typed_array.h"

using namespace qk::rt::testing;
using qk::rt::valueEquals;
using qk::vm::Args;
using qk::vm::EmptyList;
using qk::vm::NIL;
using qk::vm::Result;

namespace {

Value nan() { return Value::MakeFloat(std::nan("")); }
// The function captures v by value, since it runs only when the sequence is first realized, after
// this helper has returned.
Value lazy(Value v) {
  return qk::vm::NewLazySeq(qk::vm::testing::fn([v](Args) -> Result { return v; }));
}
Value hashMap(std::initializer_list<Value> kvs) { return qk::vm::NewPersistentMap(Args(kvs.begin(), kvs.size())); }
Value hashSet(std::initializer_list<Value> vs) { return qk::vm::NewSet(Args(vs.begin(), vs.size())); }
Value sortedMap(std::initializer_list<Value> kvs) {
  return qk::vm::NewSortedMap(qk::vm::Comparator{}, Args(kvs.begin(), kvs.size()));
}
Value sortedSet(std::initializer_list<Value> vs) {
  return qk::vm::NewSortedSet(qk::vm::Comparator{}, Args(vs.begin(), vs.size()));
}
// Keys and values alternate in the list and the loop steps by two, so an odd number of items would
// read past the end.
Value hostMap(std::initializer_list<Value> kvs) {
  auto* t = qk::vm::newHostTable();
  for (auto it = kvs.begin(); it != kvs.end(); it += 2) (*t)[it[0]] = it[1];
  return new qk::vm::Map(t);
}
Value hostSet(std::initializer_list<Value> vs) {
  auto* t = qk::vm::newHostElemTable();
  for (Value v : vs) t->insert(v);
  return new qk::vm::Set(t);
}
// Builds the trie form directly, so that it can be compared with the array vector that holds the
// same items.
Value trieVec(std::initializer_list<Value> vs) { return qk::vm::NewPersistentVector(Args(vs.begin(), vs.size())); }

struct Pair {
  const char* what;
  Value a, b;
  bool want;
};

// A comparison that branches on the type of its left operand can give different answers by order,
// so each pair is tested again with the sides swapped. The label tells which pair and which order
// failed.
void checkBothWays(const qk::vm::GcVector<Pair>& pairs) {
  for (const auto& p : pairs) {
    EXPECT_EQ(valueEquals(p.a, p.b), p.want) << p.what;
    EXPECT_EQ(valueEquals(p.b, p.a), p.want) << p.what << " (swapped)";
  }
}

}  // namespace

TEST(Equality, NumbersAndNil) {
  // Int and BigInt compare by value, but Int, Float, Ratio and BigDecimal do not mix: 1/2 and 0.5
  // differ although both are one half. Trailing zeros of a BigDecimal do not count. A default
  // Value, which holds nothing, equals nil, while an empty list or vector does not.
  checkBothWays({
      {"1 1N", lit("1"), lit("1N"), true},
      {"1 1.0", lit("1"), lit("1.0"), false},
      {"1/2 0.5", lit("1/2"), lit("0.5"), false},
      {"1.0 1.0M", lit("1.0"), lit("1.0M"), false},
      {"1 1M", lit("1"), lit("1M"), false},
      {"1.0M 1.00M", lit("1.0M"), lit("1.00M"), true},
      {"0.0 -0.0", lit("0.0"), lit("-0.0"), true},
      {"NaN NaN", nan(), nan(), false},
      {"f32 and its double", lit("f32:0.5"), lit("0.5"), true},
      {"nil nil", NIL, NIL, true},
      {"nil ()", NIL, EmptyList, false},
      {"nil []", NIL, vec({}), false},
      {"nil false", NIL, lit("false"), false},
      {"nil absent", NIL, Value(), true},
  });
}

TEST(Equality, Sequences) {
  Value one = lit("1"), two = lit("2");
  // The tail is a lazy sequence that turns out empty, so this is a sequence of one item. Equality
  // has to realize the tail to find that out, and cannot take its presence as a sign of a second
  // item.
  Value consLazyEmpty = qk::vm::NewCons(one, lazy(EmptyList).asObject());
  // Vectors, lists, ranges and lazy sequences are equal when their items match in order, but
  // strings, maps and sets never equal a sequence here, even when both are empty. The rule for
  // items depends on the kinds that meet: [nil] equals [()] between two vectors, yet [nil] differs
  // from the list (()).
  checkBothWays({
      {"() []", EmptyList, vec({}), true},
      {"[1 2] '(1 2)", vec({one, two}), list({one, two}), true},
      {"[1 2] (range 1 3)", vec({one, two}), qk::vm::NewRange(1, 3, 1), true},
      {"() (lazy-seq nil)", EmptyList, lazy(NIL), true},
      {"'(1) (lazy-seq nil)", list({one}), lazy(NIL), false},
      {"'(nil) (lazy-seq nil)", list({NIL}), lazy(NIL), false},
      {"[nil] [()]", vec({NIL}), vec({EmptyList}), true},
      {"[nil] '(())", vec({NIL}), list({EmptyList}), false},
      {"'(NaN) '(NaN)", list({nan()}), list({nan()}), true},
      {"[NaN] [NaN]", vec({nan()}), vec({nan()}), false},
      {"\"abc\" [\\a \\b \\c]", qk::vm::NewString("abc"), vec({lit("\\a"), lit("\\b"), lit("\\c")}), false},
      {"\"\" []", qk::vm::NewString(""), vec({}), false},
      {"{} []", hashMap({}), vec({}), false},
      {"#{} []", hashSet({}), vec({}), false},
      {"(range 5) (range 5)", qk::vm::NewRange(0, 5, 1), qk::vm::NewRange(0, 5, 1), true},
      {"(range 5) (range 4)", qk::vm::NewRange(0, 5, 1), qk::vm::NewRange(0, 4, 1), false},
      {"cons 1 lazy () = [1]", consLazyEmpty, vec({one}), true},
      {"cons 1 lazy () = '(1)", consLazyEmpty, list({one}), true},
      {"array vector and trie vector", vec({one, two}), trieVec({one, two}), true},
      {"vector and map entry", vec({one, two}), new qk::vm::MapEntry(one, two), true},
      {"[1 2] [1 2 3]", vec({one, two}), vec({one, two, lit("3")}), false},
      {"'(1 2) '(1 2 3)", list({one, two}), list({one, two, lit("3")}), false},
  });
  // The same endless range stands on both sides, so only a test for identity can answer; walking
  // the items would never finish.
  Value endless = qk::vm::NewInfiniteRange(0, 1);
  EXPECT_TRUE(valueEquals(endless, endless));
}

TEST(Equality, MapsSetsAndScalars) {
  Value a = lit(":a"), one = lit("1");
  checkBothWays({
      {"{:a nil} {:a ()}", hashMap({a, NIL}), hashMap({a, EmptyList}), true},
      {"{:a 1} {:a 1}", hashMap({a, one}), hashMap({a, one}), true},
      {"{:a 1} {:a 2}", hashMap({a, one}), hashMap({a, lit("2")}), false},
      {"{:a 1} {:b 1}", hashMap({a, one}), hashMap({lit(":b"), one}), false},
      {"#{1 2} #{2 1}", hashSet({one, lit("2")}), hashSet({lit("2"), one}), true},
      {"#{1} #{1 2}", hashSet({one}), hashSet({one, lit("2")}), false},
      {":a :a", a, lit(":a"), true},
      {"'x/y 'x/y", lit("'x/y"), lit("'x/y"), true},
      {"\\a \\a", lit("\\a"), lit("\\a"), true},
      {"\"a\" \"a\"", qk::vm::NewString("a"), qk::vm::NewString("a"), true},
      {":a \"a\"", a, qk::vm::NewString("a"), false},
      {"'a :a", lit("'a"), a, false},
      {"true true", lit("true"), lit("true"), true},
      {"true 1", lit("true"), one, false},
  });
  // Hash, sorted and host collections compare by contents, whatever the iteration order. A map
  // never equals a set of its keys or a vector of its entries.
  checkBothWays({
      {"{:a 1} (sorted-map :a 1)", hashMap({a, one}), sortedMap({a, one}), true},
      {"{:a 1} (sorted-map :a 2)", hashMap({a, one}), sortedMap({a, lit("2")}), false},
      {"{:a nil} (sorted-map :a ())", hashMap({a, NIL}), sortedMap({a, EmptyList}), false},
      {"#{1 2} (sorted-set 2 1)", hashSet({one, lit("2")}), sortedSet({lit("2"), one}), true},
      {"#{1} (sorted-set 2 1)", hashSet({one}), sortedSet({lit("2"), one}), false},
      {"sorted maps", sortedMap({a, one}), sortedMap({a, one}), true},
      {"host map and hash map", hostMap({a, one}), hashMap({a, one}), true},
      {"host map and sorted map", hostMap({a, one}), sortedMap({a, one}), true},
      {"host maps", hostMap({a, one}), hostMap({a, one}), true},
      {"host maps differing", hostMap({a, one}), hostMap({a, lit("2")}), false},
      {"host set and hash set", hostSet({one}), hashSet({one}), true},
      {"host set and sorted set", hostSet({one}), sortedSet({one}), true},
      {"host sets", hostSet({one, lit("2")}), hostSet({lit("2"), one}), true},
      {"map and set", hashMap({a, one}), hashSet({a}), false},
      {"sorted map and vector", sortedMap({a, one}), vec({vec({a, one})}), false},
  });
  // Both arrays have one element, zero, and still differ: arrays are mutable and compare by
  // identity.
  auto* x = qk::vm::NewIntArray(1);
  auto* y = qk::vm::NewIntArray(1);
  EXPECT_FALSE(valueEquals(x, y));
  EXPECT_TRUE(valueEquals(x, x));
}

TEST(Equality, EqualsBuiltin) {
  check({
      {QK_B(equals), {}, "error: wrong number of arguments 0"},
      {QK_B(equals), {"42"}, "true"},
      {QK_B(equals), {"1", "1", "2"}, "false"},
      {QK_B(equals), {"1", "1", "1.0"}, "false"},
      {QK_B(equals), {"1", "1N", "1"}, "true"},
  });
}

// The bool result of valueEquals leaves no room for an error, so a failure while realizing the
// sequence travels as a C++ exception that carries the original message. FAIL is reached only if
// the call returns normally.
TEST(Equality, FailingLazySequenceRaisesItsError) {
  Value bad = qk::vm::NewLazySeq(qk::vm::testing::fn([](Args) -> Result { return qk::vm::Errorf("no luck"); }));
  try {
    valueEquals(vec({lit("1")}), bad);
    FAIL() << "expected a host fault";
  } catch (const qk::vm::thrownPanic& p) {
    EXPECT_EQ(p.err->Text(), "no luck");
  }
}
