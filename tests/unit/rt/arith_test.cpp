/*
 * Pins down the results and exact error texts of the arithmetic builtins through tables of cases.
 * A case names a builtin, gives its arguments as text and states the printed result, or the
 * message after "error: ". Because results are compared in printed form, the tables also fix the
 * type: 5 and 5N differ, as do 2 and 2.0.
 */
#include <gtest/gtest.h>

#include "support/rt_test_util.h"

using namespace qk::rt::testing;

// add and multiply return their identity for no arguments and hand a lone argument back unchecked,
// so even :a passes. subtract and divide need at least one, and with exactly one they negate or
// invert it.
TEST(ArithBuiltins, FoldsAndIdentities) {
  // Longer calls fold from the left: 60 / 2 is 30, then 30 / 3 is 10. Integer division stays
  // exact, so 6 / 4 gives 3/2, and one float makes the result a float. An integer zero divisor is
  // an error, while 0.0 gives infinity.
  check({
      {QK_B(add), {}, "0"},
      {QK_B(multiply), {}, "1"},
      {QK_B(add), {":a"}, ":a"},
      {QK_B(multiply), {"\"x\""}, "\"x\""},
      {QK_B(subtract), {}, "error: wrong number of arguments 0"},
      {QK_B(divide), {}, "error: wrong number of arguments 0"},
      {QK_B(subtract), {"5"}, "-5"},
      {QK_B(subtract), {"10", "3", "2"}, "5"},
      {QK_B(divide), {"4"}, "1/4"},
      {QK_B(divide), {"0.5"}, "2.0"},
      {QK_B(divide), {"0"}, "error: divide by zero"},
      {QK_B(divide), {"60", "2", "3"}, "10"},
      {QK_B(divide), {"6", "3"}, "2"},
      {QK_B(divide), {"6", "4"}, "3/2"},
      {QK_B(divide), {"1", "2", "0"}, "error: divide by zero"},
      {QK_B(divide), {"1", "0.0"}, "+Inf"},
      {QK_B(subtract), {"\"a\""}, "error: cannot negate quenk.lang.String"},
      {QK_B(add), {"1", "\"a\""}, "error: cannot add quenk.lang.Int and quenk.lang.String"},
      {QK_B(add), {"1", "2.5", "1/2"}, "4.0"},
      {QK_B(add), {"f32:0.5", "1"}, "1.5"},
  });
}

// At the 64-bit limits the plain forms fail and the P forms move to a big integer. A big integer
// stays one even when the result would fit again, as in 9223372036854775808N plus -1.
TEST(ArithBuiltins, OverflowAndPromotion) {
  // Negating through one-argument subtract is the exception: the smallest integer comes back
  // unchanged instead of failing. It also turns 5N into a plain -5, where subtractP keeps -5N.
  check({
      {QK_B(add), {"9223372036854775807", "1"}, "error: integer overflow"},
      {QK_B(addP), {"9223372036854775807", "1"}, "9223372036854775808N"},
      {QK_B(addP), {"9223372036854775808N", "-1"}, "9223372036854775807N"},
      {QK_B(subtract), {"-9223372036854775808"}, "-9223372036854775808"},
      {QK_B(subtractP), {"-9223372036854775808"}, "9223372036854775808N"},
      {QK_B(multiply), {"-9223372036854775808", "-1"}, "error: integer overflow"},
      {QK_B(multiplyP), {"-9223372036854775808", "-1"}, "9223372036854775808N"},
      {QK_B(subtract), {"5N"}, "-5"},
      {QK_B(subtractP), {"5N"}, "-5N"},
      {QK_B(subtractP), {}, "error: wrong number of arguments 0"},
  });
}

// Results wrap modulo 2^64, so the largest integer plus 1 is the smallest, and 2^62 times 2 lands
// there too.
TEST(ArithBuiltins, UncheckedIntegers) {
  // Arguments are converted first: 1.9 is cut to 1 and true counts as 1, giving 2. Division drops
  // the fraction towards zero, so 7 / -2 is -3, and a zero divisor still fails.
  check({
      {QK_B(uncheckedAdd), {"9223372036854775807", "1"}, "-9223372036854775808"},
      {QK_B(uncheckedMultiply), {"4611686018427387904", "2"}, "-9223372036854775808"},
      {QK_B(uncheckedSubtract), {"-9223372036854775808", "1"}, "9223372036854775807"},
      {QK_B(uncheckedNegate), {"-9223372036854775808"}, "-9223372036854775808"},
      {QK_B(uncheckedAdd), {"1.9", "true"}, "2"},
      {QK_B(uncheckedAdd), {"\"1\"", "2"}, "error: unchecked-add expected integer, got quenk.lang.String"},
      {QK_B(uncheckedAdd), {"1", "nil"}, "error: unchecked-add expected integer, got nil"},
      {QK_B(uncheckedAdd), {"1", "2", "3"}, "error: wrong number of arguments 3"},
      {QK_B(uncheckedAdd), {"18446744073709551616N", "1"},
       "error: unchecked-add expected integer, got quenk.lang.BigInt"},
      {QK_B(uncheckedDivideInt), {"7", "-2"}, "-3"},
      {QK_B(uncheckedDivideInt), {"1", "0"}, "error: divide by zero"},
      {QK_B(uncheckedDivideInt), {"-9223372036854775808", "-1"}, "-9223372036854775808"},
      {QK_B(uncheckedNegate), {"1", "2"}, "error: wrong number of arguments 2"},
  });
}

// Narrowing keeps the low bits: 200 as a byte is 200 - 256 = -56, and 65601 as a char is 65601 -
// 65536 = 65, the letter A. A float loses its fraction first, so 300.7 becomes 300 and then 44.
TEST(ArithBuiltins, UncheckedConversions) {
  // NaN and infinity convert to 0. Going to floating point rounds to the nearest value that can be
  // held: 2^53 + 1 becomes 2^53 as a double, 2^24 + 1 becomes 2^24 as a float, and 1e39 exceeds
  // the float range.
  check({
      {QK_B(uncheckedByte), {"200"}, "-56"},
      {QK_B(uncheckedShort), {"65535"}, "-1"},
      {QK_B(uncheckedInt), {"4294967296"}, "0"},
      {QK_B(uncheckedChar), {"65601"}, "\\A"},
      {QK_B(uncheckedLong), {"18446744073709551615N"}, "-1"},
      {QK_B(uncheckedLong), {"-18446744073709551617N"}, "-1"},
      {QK_B(uncheckedInt), {"-1N"}, "-1"},
      {QK_B(uncheckedByte), {"300.7"}, "44"},
      {QK_B(uncheckedInt), {"f32:2.5"}, "2"},
      {QK_B(uncheckedLong), {"-3.99"}, "-3"},
      {QK_B(uncheckedLong), {"NaN"}, "0"},
      {QK_B(uncheckedInt), {"+Inf"}, "0"},
      {QK_B(uncheckedByte), {"1/2"}, "error: unchecked-byte expected integer or float, got quenk.lang.Ratio"},
      {QK_B(uncheckedLong), {"true"}, "error: unchecked-long expected integer or float, got quenk.lang.Boolean"},
      {QK_B(uncheckedChar), {"\\a"}, "error: unchecked-char expected integer or float, got quenk.lang.Character"},
      {QK_B(uncheckedDouble), {"1/2"}, "error: unchecked-double expected numeric, got quenk.lang.Ratio"},
      {QK_B(uncheckedDouble), {"1.5M"}, "error: unchecked-double expected numeric, got quenk.lang.BigDecimal"},
      {QK_B(uncheckedDouble), {"3"}, "3.0"},
      {QK_B(uncheckedDouble), {"9007199254740993N"}, "9007199254740992.0"},
      {QK_B(uncheckedFloat), {"16777217"}, "16777216.0"},
      {QK_B(uncheckedFloat), {"0.1"}, "0.10000000149011612"},
      {QK_B(uncheckedFloat), {"1e39"}, "+Inf"},
      {QK_B(uncheckedFloat), {}, "error: wrong number of arguments 0"},
  });
}
