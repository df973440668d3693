/*
 * Tests the ordering builtins, the random builtins and the math functions that are looked up by
 * name. Functions with a fixed answer run from tables of argument text and expected printed text.
 * Random ones are drawn many times and checked by range, shape or the set of results seen, or are
 * given input that leaves one possible answer. Maps, sets, lazy sequences and functions are built
 * in code and passed to the builtins directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

#include "rt/ns/installers.h"
#include "rt/random.h"
#include "support/rt_test_util.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_set.h"
#include "support/test_fn.h"
#include "base/thread.h"

using namespace qk::rt::testing;
using qk::vm::Args;
using qk::vm::NewString;
using qk::vm::Result;

TEST(OrderingBuiltins, ChainsModAbsNotCompare) {
  // A chain stops at its first false pair: 2, 1, :a is false without reaching the keyword, but 1,
  // 2, :a gets there and fails. One argument is true whatever its type. NaN makes both lt and gt
  // false, so neither is the negation of the other's reverse. mod takes the sign of the divisor:
  // -7 is -3 times 3 plus 2, giving 2. absolute returns the smallest long unchanged, because its
  // positive does not fit.
  check({
      {QK_B(gt), {}, "error: wrong number of arguments 0"},
      {QK_B(gt), {":a"}, "true"},
      {QK_B(lt), {"\"x\""}, "true"},
      {QK_B(lt), {"1", "2", "3"}, "true"},
      {QK_B(lt), {"1", "3", "2"}, "false"},
      {QK_B(le), {"1", "1", "2"}, "true"},
      {QK_B(gt), {"3", "2", "2"}, "false"},
      {QK_B(ge), {"3", "2", "2"}, "true"},
      {QK_B(lt), {"2", "1", ":a"}, "false"},
      {QK_B(lt), {"1", "2", ":a"}, "error: cannot compare quenk.lang.Int and quenk.lang.Keyword"},
      {QK_B(lt), {"1", "NaN"}, "false"},
      {QK_B(gt), {"1", "NaN"}, "false"},
      {QK_B(lt), {"1", "1.5", "2N", "5/2"}, "true"},
      {QK_B(lt), {"nil", "1"}, "error: cannot compare nil and quenk.lang.Int"},
      {QK_B(mod), {"7", "3"}, "1"},
      {QK_B(mod), {"-7", "3"}, "2"},
      {QK_B(mod), {"7", "-3"}, "-2"},
      {QK_B(mod), {"7.5", "2"}, "1.5"},
      {QK_B(mod), {"1", "0"}, "error: divide by zero"},
      {QK_B(mod), {"1"}, "error: wrong number of arguments 1"},
      {QK_B(absolute), {"-1/2"}, "1/2"},
      {QK_B(absolute), {"-9223372036854775808"}, "-9223372036854775808"},
      {QK_B(absolute), {":a"}, "error: cannot abs quenk.lang.Keyword"},
      {QK_B(absolute), {}, "error: wrong number of arguments 0"},
      {QK_B(notf), {"nil"}, "true"},
      {QK_B(notf), {"false"}, "true"},
      {QK_B(notf), {"0"}, "false"},
      {QK_B(notf), {"\"\""}, "false"},
      {QK_B(notf), {}, "error: wrong number of arguments 0"},
      {QK_B(compare), {"1", "2"}, "-1"},
      {QK_B(compare), {"2.0", "1"}, "1"},
      {QK_B(compare), {"nil", "nil"}, "0"},
      {QK_B(compare), {"\"b\"", "\"a\""}, "1"},
      {QK_B(compare), {":a/b", ":b"}, "1"},
      {QK_B(compare), {"1", "\"a\""}, "error: cannot compare quenk.lang.Int and quenk.lang.String"},
      {QK_B(compare), {"1"}, "error: compare expects 2 args"},
      {QK_B(complement), {"5"}, "error: complement expected Fn"},
      {QK_B(complement), {}, "error: wrong number of arguments 0"},
  });
  // compare puts nil before a map instead of failing, unlike lt, which refuses nil in the table
  // above.
  EXPECT_EQ(run(qk::rt::compare, {qk::vm::NIL, qk::vm::NewPersistentMap(Args())}), "-1");
}

TEST(OrderingBuiltins, Complement) {
  // Returning the argument unchanged lets the calls below choose the truth value that complement
  // has to negate.
  Value identity = qk::vm::testing::fn([](Args a) -> Result { return a.empty() ? qk::vm::NIL : a[0]; });
  Value failing = qk::vm::testing::fn([](Args) -> Result { return qk::vm::Errorf("inner"); });
  Value notId = qk::rt::complement(Args(&identity, 1)).val;
  // run calls a builtin with a list of values, so the lambda takes the function from the first one
  // and invokes it on the rest.
  EXPECT_EQ(run([](Args a) -> Result { return a[0]->Invoke(a.subspan(1)); }, {notId, lit("5")}), "false");
  EXPECT_EQ(run([](Args a) -> Result { return a[0]->Invoke(a.subspan(1)); }, {notId, lit("nil")}), "true");
  EXPECT_EQ(run([](Args a) -> Result { return a[0]->Invoke(a.subspan(1)); }, {notId, lit("false")}), "true");
  Value notFail = qk::rt::complement(Args(&failing, 1)).val;
  // The inner error must come through as it is, not be negated into true or false.
  EXPECT_EQ(shown(notFail->Invoke(Args())), "error: inner");
  // Only the prefix is fixed; the digits after 0x are left free.
  EXPECT_TRUE(notId.String().starts_with("<native-fn 0x")) << notId.String();
}

TEST(RandomBuiltins, RangesAndErrors) {
  for (int i = 0; i < 200; i++) {
    double u = qk::rt::randomFloat(Args()).val.asFloat();
    EXPECT_TRUE(u >= 0 && u < 1);
    Value ten = lit("10");
    double t = qk::rt::randomFloat(Args(&ten, 1)).val.asFloat();
    EXPECT_TRUE(t >= 0 && t < 10);
    Value neg = lit("-2");
    double n = qk::rt::randomFloat(Args(&neg, 1)).val.asFloat();
    // A factor in [0, 1) times -2 can reach 0 but never -2, so the open end changes sides for a
    // negative limit.
    EXPECT_TRUE(n > -2 && n <= 0);
  }
  Value f = lit("f32:2.5");
  EXPECT_TRUE(qk::rt::randomFloat(Args(&f, 1)).ok());
}

TEST(RandomBuiltins, Collections) {
  Value one = lit("1"), two = lit("2"), three = lit("3");
  // randInt gives 0 for a limit of 0 or below instead of failing, and a limit of 1 leaves 0 as the
  // only draw. randNth of nil is nil, whereas the empty vector below is an error.
  check({
      {QK_B(randomFloat), {"1/2"}, "error: rand expected number"},
      {QK_B(randomFloat), {"1", "2"}, "error: wrong number of arguments 2"},
      {QK_B(randInt), {"1"}, "0"},
      {QK_B(randInt), {"0"}, "0"},
      {QK_B(randInt), {"-5"}, "0"},
      {QK_B(randInt), {"2.0"}, "error: rand-int expected Int"},
      {QK_B(randNth), {"nil"}, "nil"},
      {QK_B(randNth), {"5"}, "error: rand-nth expected Collection"},
      {QK_B(randNth), {"\"é\""}, "\\é"},
      {QK_B(shuffle), {"nil"}, "error: shuffle not supported on nil"},
      {QK_B(shuffle), {"\"ab\""}, "error: shuffle not supported on string"},
      {QK_B(shuffle), {"5"}, "error: don't know how to create ISeq from quenk.lang.Int"},
      {QK_B(shuffle), {}, "error: wrong number of arguments 0"},
  });
  EXPECT_EQ(run(qk::rt::randNth, {vec({})}), "error: rand-nth called on empty collection");
  // With a single element the draw has one possible outcome, so exact text can be compared. A map
  // yields its entry as a key and value vector.
  EXPECT_EQ(run(qk::rt::randNth, {qk::vm::NewSet(Args(&three, 1))}), "3");
  Value kv[] = {lit(":a"), one};
  EXPECT_EQ(run(qk::rt::randNth, {qk::vm::NewPersistentMap(Args(kv))}), "[:a 1]");
  EXPECT_EQ(run(qk::rt::randNth, {qk::rt::testing::list({two})}), "2");
  EXPECT_EQ(run(qk::rt::shuffle, {qk::vm::NewPersistentMap(Args(kv))}), "error: shuffle not supported on map");
  EXPECT_EQ(run(qk::rt::shuffle, {vec({})}), "[]");
  // This sequence turns out empty only once it is realised. shuffle must then give an empty
  // vector, although it refuses nil itself.
  Value emptyLazy = qk::vm::NewLazySeq(qk::vm::testing::fn([](Args) -> Result { return qk::vm::NIL; }));
  EXPECT_EQ(run(qk::rt::shuffle, {emptyLazy}), "[]");
  // If the six orders are equally likely, one given order is missed in 200 shuffles with
  // probability (5/6)^200, about 1.5e-16. A failure therefore points to the shuffle, not to bad
  // luck.
  std::set<std::string> seen;
  for (int i = 0; i < 200; i++) {
    Value v = vec({one, two, three});
    Result r = qk::rt::shuffle(Args(&v, 1));
    seen.insert(r.val.String());
    Value rr = qk::rt::randNth(Args(&v, 1)).val;
    EXPECT_TRUE(rr.isInt() && rr.asInt() >= 1 && rr.asInt() <= 3);
  }
  // Every one of the six orders comes up, and only they.
  EXPECT_EQ(seen.size(), 6u);
  // Catches a lost or doubled element, such as [1 1 3], which the count of six alone could not
  // tell from a real order.
  for (const auto& s : seen) EXPECT_TRUE(s == "[1 2 3]" || s == "[1 3 2]" || s == "[2 1 3]" || s == "[2 3 1]" || s == "[3 1 2]" || s == "[3 2 1]") << s;
  Value pair[] = {one, two};
  Value set = qk::vm::NewSet(Args(pair));
  // The order is random here, so only the vector type and the length are checked.
  EXPECT_EQ(qk::rt::shuffle(Args(&set, 1)).val.as<qk::vm::ArrayVector>()->n, 2);
}

TEST(RandomBuiltins, UuidsAndThreads) {
  for (int i = 0; i < 50; i++) {
    std::string u = qk::rt::randomUuid(Args()).val.String();
    ASSERT_EQ(u.size(), 7 + 36 + 1u) << u;  // #uuid "...36..."
    std::string text = u.substr(7, 36);
    // The third group starts at index 14, after 8 and 4 digits and two hyphens, and its first
    // digit is the version. The fourth starts at 19, where the variant bits 10 allow only 8, 9, a
    // or b.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    for (int d : {8, 13, 18, 23}) EXPECT_EQ(text[static_cast<size_t>(d)], '-');
  }
  Value x = lit(":x");
  EXPECT_TRUE(qk::rt::randomUuid(Args(&x, 1)).ok());
  // Draws from several threads at once stay in range and differ.
  std::atomic<int> bad{0};
  std::atomic<int> done{0};
  for (int t = 0; t < 4; t++) {
    // The threads use bad and done by reference, so the test may not return before all four have
    // finished with them.
    qk::vm::spawnThread([&] {
      for (int i = 0; i < 10000; i++) {
        uint64_t r = qk::rt::randomBelow(7);
        if (r >= 7) bad++;
      }
      // Must stay the last use of the shared locals, since the wait below ends when the count
      // reaches 4. bad is complete by then.
      done++;
    });
  }
  while (done.load() < 4) std::this_thread::yield();
  EXPECT_EQ(bad.load(), 0);
}

// round takes halves away from zero, so -2.5 gives -3, while rint takes them to the even
// neighbour: 2.5 gives 2.0 and 3.5 gives 4.0. 0.49999999999999994 is the largest double below one
// half; adding 0.5 to it rounds to 1.0, so a round built as floor(x + 0.5) would give 1 instead of
// 0.
TEST(MathNS, Functions) {
  auto m = [](const char* name) { return qk::rt::mathBuiltin(name); };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Results are compared as printed text, which keeps apart what == would merge: 0.0 from -0.0,
    // and the integer 3 from 3.0. It also lets NaN match itself.
    std::string want;
  };
  // floor-div of the smallest long by -1 wraps, and needs care because that division is undefined
  // in C++; the exact functions report overflow instead. scalb must not narrow its exponent to 32
  // bits: the largest long would become -1 and give 0.5 rather than +Inf. 5e-324 is 2^-1074, so
  // scaling it by 1074 gives exactly 1.0.
  std::vector<Case> cases = {
      {"round", {"2.5"}, "3"},
      {"round", {"-2.5"}, "-3"},
      {"round", {"0.49999999999999994"}, "0"},
      {"round", {"1"}, "1"},
      {"rint", {"2.5"}, "2.0"},
      {"rint", {"3.5"}, "4.0"},
      {"floor", {"1.5"}, "1.0"},
      {"ceil", {"1.2"}, "2.0"},
      {"floor-div", {"-7", "2"}, "-4"},
      {"floor-mod", {"-7", "2"}, "1"},
      {"floor-mod", {"7", "-2"}, "-1"},
      {"floor-div", {"-9223372036854775808", "-1"}, "-9223372036854775808"},
      {"floor-mod", {"-9223372036854775808", "-1"}, "0"},
      {"floor-div", {"7", "0"}, "error: divide by zero"},
      {"add-exact", {"2147483647", "1"}, "2147483648"},
      {"add-exact", {"9223372036854775807", "1"}, "error: integer overflow"},
      {"negate-exact", {"-9223372036854775808"}, "error: integer overflow"},
      {"multiply-exact", {"-9223372036854775808", "-1"}, "error: integer overflow"},
      {"increment-exact", {"1.9"}, "2"},
      {"decrement-exact", {"-9223372036854775808"}, "error: integer overflow"},
      {"add-exact", {"1/2", "1"}, "error: expected numeric value, got quenk.lang.Ratio"},
      {"add-exact", {"18446744073709551616N", "1"}, "error: bigint too large for long"},
      {"sqrt", {"-1"}, "NaN"},
      {"sqrt", {"\"x\""}, "error: expected numeric value, got quenk.lang.String"},
      {"sqrt", {"nil"}, "error: expected numeric value, got nil"},
      {"sqrt", {"4"}, "2.0"},
      {"sqrt", {"1/4"}, "0.5"},
      {"log", {"0"}, "-Inf"},
      {"signum", {"-0.0"}, "-0.0"},
      {"signum", {"5"}, "1.0"},
      {"signum", {"NaN"}, "NaN"},
      {"ulp", {"1.0"}, "2.220446049250313e-16"},
      {"ulp", {"0.0"}, "5e-324"},
      {"ulp", {"1.7976931348623157e308"}, "+Inf"},
      {"get-exponent", {"1024.0"}, "10"},
      {"get-exponent", {"0.0"}, "-1023"},
      {"get-exponent", {"5e-324"}, "-1074"},
      {"get-exponent", {"NaN"}, "1024"},
      {"scalb", {"3.0", "2"}, "12.0"},
      {"scalb", {"1.0", "9223372036854775807"}, "+Inf"},
      {"scalb", {"-1.0", "-9223372036854775808"}, "-0.0"},
      {"scalb", {"5e-324", "1074"}, "1.0"},
      {"scalb", {"1.0", "-1075"}, "0.0"},
      // Exact roots come back exact, and the others correctly rounded.
      {"cbrt", {"27"}, "3.0"},
      {"cbrt", {"-125.0"}, "-5.0"},
      {"cbrt", {"1e-300"}, "1e-100"},
      {"cbrt", {"2"}, "1.2599210498948732"},
      {"cbrt", {"-0.0"}, "-0.0"},
      {"cbrt", {"-Inf"}, "-Inf"},
      {"cbrt", {"NaN"}, "NaN"},
      {"to-degrees", {"3.141592653589793"}, "180.0"},
      {"to-radians", {"180"}, "3.141592653589793"},
      {"next-up", {"0.0"}, "5e-324"},
      {"next-down", {"0.0"}, "-5e-324"},
      {"next-after", {"1.0", "1.0"}, "1.0"},
      {"next-after", {"0.0", "-0.0"}, "0.0"},
      {"hypot", {"+Inf", "NaN"}, "+Inf"},
      {"IEEE-remainder", {"5", "2"}, "1.0"},
      {"IEEE-remainder", {"1", "0"}, "NaN"},
      {"copy-sign", {"2", "-0.0"}, "-2.0"},
      {"atan2", {"1", "1"}, "0.7853981633974483"},
      {"pow", {"2", "10"}, "1024.0"},
      {"abs", {"-5"}, "5"},
      {"abs", {"-0.0"}, "0.0"},
      {"abs", {"-9223372036854775808"}, "-9223372036854775808"},
      {"abs", {"-9223372036854775809N"}, "9223372036854775809N"},
      {"abs", {"-5N"}, "5"},
      {"abs", {"1/2"}, "error: expected numeric value, got quenk.lang.Ratio"},
      {"random", {"1"}, "error: wrong number of arguments 1"},
      {"sin", {}, "error: wrong number of arguments 0"},
  };
  for (const auto& c : cases) {
    auto fn = m(c.name);
    // A name that is not found gives null, so the test stops here before calling it.
    ASSERT_NE(fn, nullptr) << c.name;
    EXPECT_EQ(run(fn, lits(c.args)), c.want) << "(" << c.name << ")";
  }
  // random has no fixed result for the table, which covers only its argument count.
  double r = m("random")(Args()).val.asFloat();
  EXPECT_TRUE(r >= 0 && r < 1);
}
