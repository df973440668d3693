/*
 * Pins down how numbers of different kinds compare and convert. For a comparison, check parses
 * both operands of a text row with num, finds the operator's function in kOps and compares the
 * outcome as a string, so a truth value and an error message fit the same column. The ordering
 * operators pass through shownBool because they can fail, while the two equality operators answer
 * true or false directly. ToInt and ToFloat are called without the table, and their value and ok
 * flag are looked at separately.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "support/num_literal.h"
#include "vm/data/num/num_compare.h"

using namespace qk::vm;
using qk::vm::testing::num;

namespace {

std::string shownBool(BoolResult r) { return r.err ? "error: " + r.err->Text() : r.val ? "true" : "false"; }

const std::map<std::string, std::function<std::string(Value, Value)>> kOps = {
    {"<", [](Value a, Value b) { return shownBool(NumLt(a, b)); }},
    {"<=", [](Value a, Value b) { return shownBool(NumLe(a, b)); }},
    {">", [](Value a, Value b) { return shownBool(NumGt(a, b)); }},
    {">=", [](Value a, Value b) { return shownBool(NumGe(a, b)); }},
    {"=", [](Value a, Value b) { return std::string(NumEq(a, b) ? "true" : "false"); }},
    {"==", [](Value a, Value b) { return std::string(NumEquivalent(a, b) ? "true" : "false"); }},
};

struct Case {
  const char* a;
  const char* op;
  const char* b;
  const char* want;
};

// An operator missing from kOps makes at() throw std::out_of_range, so a mistyped row fails
// instead of being skipped. The streamed text names the row, which the shared source line could
// not.
void check(std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(kOps.at(c.op)(num(c.a), num(c.b)), c.want) << c.a << " " << c.op << " " << c.b;
}

}  // namespace

TEST(NumCompare, Ordering) {
  check({
      {"1", "<", "2", "true"},
      {"1", "<", "1.5", "true"},
      {"1N", "<", "2", "true"},
      {"1/3", "<", "1/2", "true"},
      {"1/2", "<", "0.6", "true"},
      {"0.6", ">", "1/2", "true"},
      {"1", "<", "2M", "true"},
      {"1M", "<", "1.5", "true"},
      {"2", "<", "1M", "false"},
      {"1M", "<", "3/2", "true"},
      {"1/2", ">=", "0.5M", "true"},
      {"1", "<=", "1.0", "true"},
      {"1.0", ">=", "1N", "true"},
      {"1N", "<=", "1.0", "true"},
      {"-12345678901234567890N", "<", "-1", "true"},
      {"12345678901234567890N", ">", "12345678901234567889N", "true"},
      {"f32:1.5", "<", "2.0", "true"},
      // 2^53 + 1 rounds to 2^53 against a Float; against an Int it is exact
      {"9007199254740993N", "<", "9007199254740992.0", "false"},
      {"9007199254740993N", ">", "9007199254740992.0", "false"},
      {"9007199254740993N", ">", "9007199254740992", "true"},
  });
}

TEST(NumCompare, NaN) {
  // The Int and BigInt rows show that >= and <= are not the negation of < and >: "1 >= NaN" is
  // false although "1 < NaN" is false too.
  check({
      {"NaN", "<", "1", "false"},
      {"1", ">=", "NaN", "false"},
      {"1N", "<=", "NaN", "false"},
      {"NaN", ">", "NaN", "false"},
      // a Ratio against NaN compares as equal
      {"1/2", "<=", "NaN", "true"},
      {"NaN", ">=", "1/2", "true"},
      {"1/2", "<", "NaN", "false"},
      {"1/2", ">", "NaN", "false"},
      // a BigDecimal against NaN is unordered: every test is false
      {"1M", "<", "NaN", "false"},
      {"1M", "<=", "NaN", "false"},
      {"NaN", ">=", "1M", "false"},
      {"1M", "==", "NaN", "false"},
  });
}

TEST(NumCompare, Errors) {
  // The message names the operands in the order they were written, also for > and >=, so an
  // implementation that swaps them to reuse another comparison must still report the original
  // order.
  check({
      {"1", "<", "\"a\"", "error: cannot compare quenk.lang.Int and quenk.lang.String"},
      {"nil", ">=", "1", "error: cannot compare nil and quenk.lang.Int"},
      {"1/2", "<", ":k", "error: cannot compare quenk.lang.Ratio and quenk.lang.Keyword"},
      {"true", ">", "1M", "error: cannot compare quenk.lang.Boolean and quenk.lang.BigDecimal"},
      {"f32:1.5", "<=", "nil", "error: cannot compare quenk.lang.Float and nil"},
  });
}

TEST(NumCompare, Equality) {
  // "=" needs the same category of number: Int and BigInt share one, but 1 and 1.0 do not. "=="
  // also compares across categories, except that a BigInt and a Float are unequal in both orders.
  // Operands that are not numbers give false here, not an error.
  check({
      {"1", "=", "1N", "true"},
      {"1N", "=", "1", "true"},
      {"12345678901234567890N", "=", "12345678901234567890N", "true"},
      {"1", "=", "1.0", "false"},
      {"0.0", "=", "-0.0", "true"},
      {"f32:1.5", "=", "1.5", "true"},
      {"NaN", "=", "NaN", "false"},
      {"1/2", "=", "1/2", "true"},
      {"1/2", "=", "0.5", "false"},
      {"1M", "=", "1M", "true"},
      {"0M", "=", "-0M", "true"},
      {"1M", "=", "1.0", "false"},
      {"1M", "=", "1", "false"},
      {"\"a\"", "=", "\"a\"", "false"},

      {"1", "==", "1.0", "true"},
      {"1/2", "==", "0.5", "true"},
      {"1M", "==", "1", "true"},
      {"1M", "==", "1.0", "true"},
      {"1N", "==", "1", "true"},
      {"1N", "==", "1.0", "false"},
      {"1.0", "==", "1N", "false"},
      {"1/2", "==", "NaN", "true"},
      {"NaN", "==", "NaN", "false"},
      {"f32:0.5", "==", "1/2", "true"},
      {"1", "==", "\"a\"", "false"},
  });
}

TEST(NumCompare, Conversions) {
  struct IntCase {
    const char* v;
    int64_t want;
    bool ok;
  };
  // Fractions are cut toward zero, so -7/2 gives -3. A Float beyond the range is clamped:
  // 9223372036854775808.0 is 2^63, one more than INT64_MAX. A BigInt beyond the range is refused
  // instead, with 0 as its value.
  const IntCase ints[] = {
      {"3.99", 3, true},
      {"-3.99", -3, true},
      {"7/2", 3, true},
      {"-7/2", -3, true},
      {"1e300", INT64_MAX, true},
      {"-1e300", INT64_MIN, true},
      {"+Inf", INT64_MAX, true},
      {"9223372036854775808.0", INT64_MAX, true},
      {"-9223372036854775808.0", INT64_MIN, true},
      {"NaN", 0, true},
      {"2.5M", 2, true},
      {"true", 1, true},
      {"false", 0, true},
      {"-5N", -5, true},
      {"18446744073709551616N", 0, false},
      {"nil", 0, false},
      {"\"1\"", 0, false},
  };
  for (const auto& c : ints) {
    auto r = ToInt(num(c.v));
    // The value is checked for refused inputs as well, because a refusal has to leave 0 there.
    EXPECT_EQ(r.val, c.want) << c.v;
    EXPECT_EQ(r.ok, c.ok) << c.v;
  }
  auto ch = ToInt(Value::MakeChar('a'));
  EXPECT_FALSE(ch.ok);

  EXPECT_EQ(ToFloat(num("1/3")).val, 1.0 / 3);
  EXPECT_EQ(ToFloat(num("1" + std::string(400, '0') + "N")).val, INFINITY);
  EXPECT_EQ(ToFloat(num("-1.5M")).val, -1.5);
  // 2^53 + 1 lies halfway between two doubles and goes to the even one, 2^53.
  EXPECT_EQ(ToFloat(num("9007199254740993")).val, 9007199254740992.0);
  auto s = ToFloat(num("\"a\""));
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.val, 0);
}
