/*
 * Runs the numeric operations on operands written as literals and compares the printed outcome.
 * Table rows go through check, which picks the function by its operator name, parses the operands
 * with num and turns the Result into text with shown. The printed form carries the number kind as
 * well as the value, so 2, 2N, 2.0 and 2.0M are four different outcomes. Cases that need a
 * computed infinity, or that look at an operand again after the call, use the functions directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "support/num_literal.h"
#include "vm/data/num/arith.h"
#include "vm/data/num/num_divide.h"

using namespace qk::vm;
using qk::vm::testing::num;
using qk::vm::testing::shown;

namespace {

// A trailing quote in the name selects the promoting form, which goes over to BigInt where the
// plain one reports an overflow.
const std::map<std::string, std::function<Result(Value, Value)>> kBinary = {
    {"+", NumAdd},   {"-", NumSub},   {"*", NumMul},   {"/", NumDiv},     {"+'", NumAddP},
    {"-'", NumSubP}, {"*'", NumMulP}, {"quot", NumQuot}, {"rem", NumRem}, {"mod", NumMod},
};
// check looks here first, so a name placed in both maps would run as a unary operation.
const std::map<std::string, std::function<Result(Value)>> kUnary = {
    {"neg", NumNeg}, {"abs", NumAbs}, {"neg'", NumNegP}};

// Holds bare pointers, so the texts must outlive the check call; kHuge.c_str() qualifies because
// kHuge lives as long as the program.
struct Case {
  const char* op;
  const char* a;
  const char* b;  // unused by the unary operations
  const char* want;
};

// Only the chosen branch parses its operands. That matters for unary rows, whose b is empty: num
// would pass an empty text on to std::stoll, which throws. An operator found in neither map makes
// at() throw std::out_of_range, which fails the test.
void check(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    Result r = kUnary.count(c.op) ? kUnary.at(c.op)(num(c.a)) : kBinary.at(c.op)(num(c.a), num(c.b));
    EXPECT_EQ(shown(r), c.want) << c.a << " " << c.op << " " << c.b;
    // An error must come with a nil value, so that no half-made result travels beside it.
    if (r.err) {
      EXPECT_TRUE(r.val.isNil()) << c.a << " " << c.op << " " << c.b;
    }
  }
}

// The two ends of the 64-bit range, 2^63-1 and -2^63. They are not symmetric, which is why
// negating kMin has cases of its own below.
constexpr const char* kMax = "9223372036854775807";
constexpr const char* kMin = "-9223372036854775808";
// 10^400: beyond the double range.
const std::string kHuge = "1" + std::string(400, '0') + "N";

}  // namespace

// Plain operations on two Ints give an Int or an error, with no change of kind. The products sit
// on both sides of the limit: 2^32 * 2^31 is 2^63, one more than kMax, while 2^32 * 2^30 is 2^62
// and fits. kMin * -1 is tried in both orders, because an overflow check that divides back has to
// treat that pair specially.
TEST(Arith, IntsOverflowOrStayInts) {
  check({
      {"+", "1", "2", "3"},
      {"+", kMax, "1", "error: integer overflow"},
      {"-", kMin, "1", "error: integer overflow"},
      {"-", "0", kMin, "error: integer overflow"},
      {"*", "4294967296", "2147483648", "error: integer overflow"},
      {"*", kMin, "-1", "error: integer overflow"},
      {"*", "-1", kMin, "error: integer overflow"},
      {"*", "4294967296", "1073741824", "4611686018427387904"},
      {"*", kMin, "1", kMin},
      {"*", "0", kMin, "0"},
  });
}

// Which kind wins when two kinds meet. A BigInt result stays BigInt however small, but a Ratio
// that comes out whole drops to Int, as 1/2 + 1/2 gives 1, or to BigInt when too large, as 2^65/3
// * 3 does. A Float beats Int, BigInt and Ratio, and a BigDecimal beats Float. The row with
// 9007199254740993, which is 2^53+1, shows the loss in the nearest double: it comes back as 2^53.
TEST(Arith, KindTable) {
  check({
      // big: a BigInt stays one
      {"+", "1N", "1", "2N"},
      {"-", "5N", "5", "0N"},
      {"*", "3", "4N", "12N"},
      // double
      {"+", "1", "0.5", "1.5"},
      {"*", "1N", "1.5", "1.5"},
      {"-", "0.5", "1N", "-0.5"},
      {"+", "1/2", "0.5", "1.0"},
      {"+", "0.5", "1/2", "1.0"},
      // exact
      {"+", "1/2", "1/2", "1"},
      {"+", "1/2", "1/3", "5/6"},
      {"+", "1N", "1/2", "3/2"},
      {"+", "3/2", "1/2", "2"},
      {"*", "36893488147419103232/3", "3", "36893488147419103232N"},
      {"-", "1", "1/3", "2/3"},
      // big float: the other side goes through its nearest double
      {"+", "1M", "0.5", "1.5M"},
      {"+", "1", "1M", "2.0M"},
      {"+", "0.5", "1M", "1.5M"},
      {"*", "1/4", "2M", "0.5M"},
      {"-", "1M", "1N", "0.0M"},
      {"+", "9007199254740993", "0M", "9007199254740992.0M"},
      // Float32 is a Float
      {"+", "f32:1.5", "1", "2.5"},
      {"*", "f32:1.5", "1M", "1.5M"},
  });
}

// Exact division gives a Ratio or a whole number, and unlike the other operations it brings a
// small BigInt result down to Int: 4N / 2 is 2. kMin / -1 grows to a BigInt instead of
// overflowing. Division by zero depends on both sides: 1 / 0 is an error, 1 / 0.0 is +Inf, 1N /
// 0.0 is an error again, and 1M / 0 is a BigDecimal infinity. kHuge has no finite double, so
// beside a BigDecimal it counts as infinite and the result is a Float.
TEST(Arith, Division) {
  check({
      {"/", "6", "3", "2"},
      {"/", "1", "2", "1/2"},
      {"/", "-6", "4", "-3/2"},
      {"/", "4N", "2", "2"},
      {"/", "1", "3N", "1/3"},
      {"/", kMin, "-1", "9223372036854775808N"},
      {"/", "1/2", "1/2", "1"},
      {"/", "1", "0", "error: divide by zero"},
      {"/", "1N", "0", "error: divide by zero"},
      {"/", "1", "0N", "error: divide by zero"},
      {"/", "1/2", "0", "error: divide by zero"},
      {"/", "1/2", "0N", "error: divide by zero"},
      {"/", "1", "0.0", "+Inf"},
      {"/", "-1", "0.0", "-Inf"},
      {"/", "1N", "0.0", "error: divide by zero"},
      {"/", "1N", "-0.0", "error: divide by zero"},
      {"/", "0.0", "0", "NaN"},
      {"/", "1/2", "0.0", "+Inf"},
      {"/", "1.0", "4N", "0.25"},
      // BigDecimal: a Float, an infinity or a NaN on the other side divides as doubles
      {"/", "1M", "2.0", "0.5"},
      {"/", "2.0", "1M", "2.0"},
      {"/", "1M", "+Inf", "0.0"},
      {"/", "1M", kHuge.c_str(), "0.0"},
      {"/", kHuge.c_str(), "2M", "+Inf"},
      {"/", "1M", "4", "0.25M"},
      {"/", "1M", "0", "+Inf.0M"},
      {"/", "-1M", "0", "-Inf.0M"},
      {"/", "3", "2M", "1.5M"},
      {"/", "1/2", "2M", "0.25M"},
      {"/", "0M", "0", "error: cannot divide quenk.lang.BigDecimal and quenk.lang.Int: the result is not a number"},
  });
}

// kMin has no positive counterpart in 64 bits, so neg and abs give it back unchanged. neg also
// brings a small BigInt down to Int, -5N to 5, where neg' keeps the N.
TEST(Arith, NegateAndAbs) {
  check({
      {"neg", "5", "", "-5"},
      {"neg", kMin, "", kMin},
      {"abs", kMin, "", kMin},
      {"abs", "-3", "", "3"},
      {"neg", "0.0", "", "-0.0"},
      {"abs", "-0.0", "", "-0.0"},
      {"abs", "NaN", "", "NaN"},
      {"abs", "-2.5", "", "2.5"},
      {"neg", "-5N", "", "5"},
      {"abs", "-12345678901234567890N", "", "12345678901234567890N"},
      {"neg", "1/2", "", "-1/2"},
      {"abs", "-1/2", "", "1/2"},
      {"neg", "1M", "", "-1.0M"},
      {"neg", "0M", "", "-0.0M"},
      {"abs", "-2.5M", "", "2.5M"},
      {"neg", "f32:1.5", "", "-1.5"},
      {"neg", ":k", "", "error: cannot negate quenk.lang.Keyword"},
      {"abs", "nil", "", "error: cannot abs nil"},
  });
}

// Promotion happens only when the result leaves the Int range: 2^62 stays an Int, 2^63 becomes a
// BigInt. Operands of other kinds behave as in the plain forms, and the error texts use the same
// verbs.
TEST(Arith, Promoting) {
  check({
      {"+'", kMax, "1", "9223372036854775808N"},
      {"-'", kMin, "1", "-9223372036854775809N"},
      {"*'", "4294967296", "2147483648", "9223372036854775808N"},
      {"*'", kMin, "-1", "9223372036854775808N"},
      {"*'", "-1", kMin, "9223372036854775808N"},
      {"*'", "4294967296", "1073741824", "4611686018427387904"},
      {"+'", "1", "2", "3"},
      {"+'", "1N", "1", "2N"},
      {"+'", "1.5", "1", "2.5"},
      {"+'", "\"a\"", "1", "error: cannot add quenk.lang.String and quenk.lang.Int"},
      {"neg'", kMin, "", "9223372036854775808N"},
      {"neg'", "5", "", "-5"},
      {"neg'", "5N", "", "-5N"},
      {"neg'", "1/2", "", "-1/2"},
      {"neg'", "nil", "", "error: cannot negate nil"},
  });
}

// The message names the types in operand order, so swapped operands give a different text. A
// Float32 operand is reported as Float.
TEST(Arith, ErrorsNameBothTypes) {
  check({
      {"+", "\"a\"", "1", "error: cannot add quenk.lang.String and quenk.lang.Int"},
      {"*", "nil", "2", "error: cannot multiply nil and quenk.lang.Int"},
      {"/", "2", "true", "error: cannot divide quenk.lang.Int and quenk.lang.Boolean"},
      {"-", "1/2", ":k", "error: cannot subtract quenk.lang.Ratio and quenk.lang.Keyword"},
      {"+", "1M", "\"a\"", "error: cannot add quenk.lang.BigDecimal and quenk.lang.String"},
      {"/", "\"a\"", "1M", "error: cannot divide quenk.lang.String and quenk.lang.BigDecimal"},
      {"+", "f32:1.5", "nil", "error: cannot add quenk.lang.Float and nil"},
      // No BigDecimal is NaN
      {"+", "1M", "NaN", "error: cannot add quenk.lang.BigDecimal and quenk.lang.Float: the result is not a number"},
      {"*", "NaN", "1M", "error: cannot multiply quenk.lang.Float and quenk.lang.BigDecimal: the result is not a number"},
  });
  // BigDecimal infinities are made by dividing by an Int zero, as the Division table shows.
  Value inf = NumDiv(num("1M"), MakeInt(0)).val;
  Value negInf = NumDiv(num("-1M"), MakeInt(0)).val;
  // Opposite infinities have no sum, just as an infinity minus itself or times zero has no value,
  // and each must end as an error.
  EXPECT_EQ(shown(NumAdd(inf, negInf)),
            "error: cannot add quenk.lang.BigDecimal and quenk.lang.BigDecimal: the result is not a number");
  EXPECT_EQ(shown(NumSub(inf, inf)),
            "error: cannot subtract quenk.lang.BigDecimal and quenk.lang.BigDecimal: the result is not a number");
  EXPECT_EQ(shown(NumMul(inf, MakeInt(0))),
            "error: cannot multiply quenk.lang.BigDecimal and quenk.lang.Int: the result is not a number");
  // An infinite divisor makes it a division of doubles.
  EXPECT_EQ(shown(NumDiv(inf, inf)), "NaN");
}

// Number objects are shared between values, so an operation that worked in its operand's storage
// would change it for other holders.
TEST(Arith, OperandsAreNotChanged) {
  Value a = num("-12345678901234567890N"), h = num("1/3"), d = num("2.5M");
  // All five calls must succeed first, or the comparisons below would prove nothing. NumMul(d, d)
  // passes one object as both operands.
  ASSERT_TRUE(NumNeg(a).ok() && NumAbs(h).ok() && NumNeg(d).ok() && NumAdd(a, h).ok() && NumMul(d, d).ok());
  EXPECT_EQ(a.String(), "-12345678901234567890N");
  EXPECT_EQ(h.String(), "1/3");
  EXPECT_EQ(d.String(), "2.5M");
}

// quot truncates toward zero, rem takes the sign of the dividend and mod that of the divisor. For
// -7 and 2, quot is -3, rem is -7 - (-3 * 2) = -1, and mod adds the divisor to give 1. A zero
// remainder is not adjusted: 6 mod -3 is 0.
TEST(Quot, KindTable) {
  // Ratios give whole results as BigInt, so 7/2 quot 1 is 3N. With Floats, an infinite or NaN
  // quotient is reported as a division by zero. In the row -1.0 mod 1/3 the double nearest 1/3
  // lies slightly below it, which leaves a tiny negative remainder; adding the divisor gives
  // 0.33333333333333326.
  check({
      // native
      {"quot", "7", "2", "3"},
      {"quot", "-7", "2", "-3"},
      {"rem", "-7", "2", "-1"},
      {"mod", "-7", "2", "1"},
      {"rem", "7", "-2", "1"},
      {"mod", "7", "-2", "-1"},
      {"mod", "6", "-3", "0"},
      {"quot", kMin, "-1", kMin},
      {"rem", kMin, "-1", "0"},
      {"mod", kMin, "-1", "0"},
      // big
      {"quot", "10N", "2", "5N"},
      {"mod", "-7N", "2", "1N"},
      {"rem", "7", "2N", "1N"},
      {"quot", "7", "0N", "error: divide by zero"},
      // float
      {"quot", "7.5", "2", "3.0"},
      {"rem", "7.5", "2", "1.5"},
      {"mod", "-7.5", "2", "0.5"},
      {"quot", "-1.0", "2.0", "-0.0"},
      {"quot", "5.0", "+Inf", "0.0"},
      {"rem", "5.0", "+Inf", "NaN"},
      {"mod", "5.0", "+Inf", "NaN"},
      {"quot", "+Inf", "2.0", "error: divide by zero"},
      {"rem", "NaN", "2.0", "error: divide by zero"},
      {"mod", "2.0", "NaN", "error: divide by zero"},
      {"quot", "7", "-0.0", "error: divide by zero"},
      {"rem", "7.0", "0", "error: divide by zero"},
      {"mod", "7", "0.0", "error: divide by zero"},
      {"quot", "7", "0", "error: divide by zero"},
      {"quot", "f32:7.5", "2", "3.0"},
      // ratio
      {"quot", "7/2", "1", "3N"},
      {"quot", "7", "1/2", "14N"},
      {"rem", "7/2", "1", "1/2"},
      {"rem", "3/2", "1/2", "0N"},
      {"mod", "-7/2", "2", "1/2"},
      {"rem", "-7/2", "2", "-3/2"},
      {"mod", "7/2", "-2", "-1/2"},
      {"quot", "1/2", "0", "error: divide by zero"},
      {"quot", "7/2", "2.0", "1.0"},
      {"mod", "-1.0", "1/3", "0.33333333333333326"},
      // decimal: computed in double precision
      {"quot", "7M", "2", "3.0M"},
      {"rem", "7.5M", "2", "1.5M"},
      {"mod", "-7.5M", "2", "0.5M"},
      {"quot", "7", "2M", "3.0M"},
      {"rem", "7/2", "2M", "1.5M"},
      {"quot", "7M", "2.0", "3.0"},
      {"quot", "7M", "0", "error: divide by zero"},
      {"quot", kHuge.c_str(), "2M", "error: divide by zero"},
      {"mod", kHuge.c_str(), "2M", "error: divide by zero"},
      {"rem", kHuge.c_str(), "2M",
       "error: cannot rem quenk.lang.BigInt and quenk.lang.BigDecimal: the result is not a number"},
  });
}

// BigInt and Float do not mix here in either order, although + and * accept the pair.
TEST(Quot, RefusedPairs) {
  check({
      {"quot", "10N", "3.0", "error: cannot quot quenk.lang.BigInt and quenk.lang.Float"},
      {"rem", "3.0", "10N", "error: cannot rem quenk.lang.Float and quenk.lang.BigInt"},
      {"quot", "1M", "\"a\"", "error: cannot quot quenk.lang.BigDecimal and quenk.lang.String"},
      {"mod", "nil", "2M", "error: cannot mod nil and quenk.lang.BigDecimal"},
      {"rem", ":k", "2", "error: cannot rem quenk.lang.Keyword and quenk.lang.Int"},
      {"quot", "1/2", "nil", "error: cannot quot quenk.lang.Ratio and nil"},
  });
}
