/*
 * Runs the numeric builtins directly on values made from literal text and compares the printed
 * result or error. A table row holds a builtin, its argument texts and the expected text, and an
 * empty argument list tests the call without arguments. The printed form carries the kind of
 * number, so 5, 5N and 5.0 are different results. Rows do not use each other's results; the few
 * checks outside the tables cover what printed text or literals cannot express.
 */
#include <gtest/gtest.h>

#include "support/rt_test_util.h"

using namespace qk::rt::testing;

// The int range is tested before the fraction is cut off, so 2147483647.5 fails although its whole
// part would fit. Within range the cut goes toward zero: 3.99 gives 3, -3.99 gives -3 and 7/2
// gives 3. Booleans and characters convert, but a string is not parsed.
TEST(NumericBuiltins, IntAndLong) {
  // The long limits are not symmetric for doubles. 9.223372036854775807E18 has no exact double and
  // rounds up to 9223372036854775808, one past the largest long, so it must fail. The smallest
  // long is a power of two, exact as a double, and must pass.
  check({
      {QK_B(toInt), {"2147483647"}, "2147483647"},
      {QK_B(toInt), {"2147483648"}, "error: 2147483648 can't be coerced to int"},
      {QK_B(toInt), {"2147483648N"}, "error: 2147483648N can't be coerced to int"},
      {QK_B(toInt), {"2147483647.5"}, "error: 2.1474836475e+09 can't be coerced to int"},
      {QK_B(toInt), {"-2147483648.0"}, "-2147483648"},
      {QK_B(toInt), {"3.99"}, "3"},
      {QK_B(toInt), {"-3.99"}, "-3"},
      {QK_B(toInt), {"7/2"}, "3"},
      {QK_B(toInt), {"true"}, "1"},
      {QK_B(toInt), {"\\A"}, "65"},
      {QK_B(toInt), {"\"5\""}, "error: \"5\" can't be coerced to int"},
      {QK_B(toInt), {"NaN"}, "error: NaN can't be coerced to int"},
      {QK_B(toInt), {"f32:2.5"}, "2"},
      {QK_B(toInt), {"1e10"}, "error: 10000000000.0 can't be coerced to int"},
      {QK_B(toInt), {}, "error: wrong number of arguments 0"},
      {QK_B(toLong), {"9223372036854775807N"}, "9223372036854775807"},
      {QK_B(toLong), {"9223372036854775808N"}, "error: 9223372036854775808N can't be coerced to long"},
      {QK_B(toLong), {"9.223372036854775807E18"},
       "error: 9223372036854775808.0 can't be coerced to long"},
      {QK_B(toLong), {"-9.223372036854775808E18"}, "-9223372036854775808"},
      {QK_B(toLong), {"NaN"}, "error: NaN can't be coerced to long"},
      {QK_B(toLong), {"1.5M"}, "1"},
      {QK_B(toLong), {"nil"}, "error: nil can't be coerced to long"},
  });
}

TEST(NumericBuiltins, FloatDoubleChar) {
  // toFloat refuses 3.5E38 because the largest 32-bit float is about 3.4028E38, and refuses
  // infinity too, yet lets NaN through. Widening the 32-bit 0.1 shows its real value rather than
  // 0.1. For toChar 1114111 is U+10FFFF, the last code point, and a string must hold exactly one
  // character, counted by code point, so the two bytes of é pass.
  check({
      {QK_B(toDouble), {"f32:0.1"}, "0.10000000149011612"},
      {QK_B(toDouble), {"1/4"}, "0.25"},
      {QK_B(toDouble), {"\\a"}, "error: \\a can't be coerced to double"},
      {QK_B(toFloat), {"3.5E38"}, "error: 350000000000000001565567347835409530880.0 can't be coerced to float"},
      {QK_B(toFloat), {"1.0E39"}, "error: 999999999999999939709166371603178586112.0 can't be coerced to float"},
      {QK_B(toFloat), {"+Inf"}, "error: +Inf can't be coerced to float"},
      {QK_B(toFloat), {"NaN"}, "NaN"},
      {QK_B(toFloat), {"1"}, "1.0"},
      {QK_B(toFloat), {"true"}, "error: true can't be coerced to float"},
      {QK_B(toChar), {"1114111"}, "\\\xf4\x8f\xbf\xbf"},
      {QK_B(toChar), {"1114112"}, "error: value out of range for char: 1114112"},
      {QK_B(toChar), {"-1"}, "error: value out of range for char: -1"},
      {QK_B(toChar), {"99999999999999999999N"}, "error: value out of range for char: 99999999999999999999"},
      {QK_B(toChar), {"65N"}, "\\A"},
      {QK_B(toChar), {"\"ab\""}, "error: \"ab\" can't be coerced to char"},
      {QK_B(toChar), {"\"\""}, "error: \"\" can't be coerced to char"},
      {QK_B(toChar), {"\"é\""}, "\\é"},
      {QK_B(toChar), {"65.0"}, "error: 65.0 can't be coerced to char"},
      {QK_B(toChar), {}, "error: wrong number of arguments"},
  });
  EXPECT_EQ(run(qk::rt::toFloat, {lit("2.5")}), "2.5");
  // A 64-bit 1.0 prints the same, so the kind is asked of the value itself.
  EXPECT_TRUE(qk::rt::toFloat(qk::vm::Args(Values{lit("1")})).val.isFloat32());
  // The byte ff is not valid UTF-8. It decodes to one replacement character, U+FFFD, whose bytes
  // are ef bf bd, and so counts as a single character instead of failing.
  EXPECT_EQ(run(qk::rt::toChar, {qk::vm::NewString("\xff")}), "\\\xef\xbf\xbd");
}

TEST(NumericBuiltins, BigintRationalizeParts) {
  // Floats convert through their shortest decimal form, not their exact binary value: the double
  // nearest 1e23 is slightly below it, yet the result is a 1 with 23 zeros, and 0.1 rationalizes
  // to 1/10. bigint cuts fractions toward zero but refuses a Ratio. Strings may have a sign, but
  // no spaces or underscores. rationalize returns a plain integer when the value fits, so 5N
  // becomes 5, while 1e300 keeps its N.
  check({
      {QK_B(bigint), {"5"}, "5N"},
      {QK_B(bigint), {"\"-12\""}, "-12N"},
      {QK_B(bigint), {"\"+12\""}, "12N"},
      {QK_B(bigint), {"\" 12\""}, "error: cannot parse bigint: \" 12\""},
      {QK_B(bigint), {"\"1_000\""}, "error: cannot parse bigint: \"1_000\""},
      {QK_B(bigint), {"1.9"}, "1N"},
      {QK_B(bigint), {"-1.9"}, "-1N"},
      {QK_B(bigint), {"1e23"}, "100000000000000000000000N"},
      {QK_B(bigint), {"NaN"}, "error: cannot coerce NaN to bigint"},
      {QK_B(bigint), {"-Inf"}, "error: cannot coerce -Inf to bigint"},
      {QK_B(bigint), {"1/2"}, "error: cannot coerce quenk.lang.Ratio to bigint"},
      {QK_B(bigint), {}, "error: bigint expects 1 arg"},
      {QK_B(rationalize), {"0.1"}, "1/10"},
      {QK_B(rationalize), {"2.5"}, "5/2"},
      {QK_B(rationalize), {"5N"}, "5"},
      {QK_B(rationalize), {"1e300"}, "1" + std::string(300, '0') + "N"},
      {QK_B(rationalize), {"1.25M"}, "5/4"},
      {QK_B(rationalize), {"+Inf"}, "error: cannot rationalize quenk.lang.Float"},
      {QK_B(rationalize), {"\\a"}, "error: cannot rationalize quenk.lang.Character"},
      {QK_B(rationalize), {}, "error: wrong number of arguments"},
      {QK_B(numerator), {"6/4"}, "3"},
      {QK_B(denominator), {"6/4"}, "2"},
      {QK_B(denominator), {"-1/99999999999999999999"}, "99999999999999999999N"},
      {QK_B(numerator), {"5"}, "error: numerator expects a Ratio"},
      {QK_B(denominator), {"5"}, "error: denominator expects a Ratio"},
  });
}

TEST(NumericBuiltins, MaxMinEquivalenceHash) {
  // NaN wins maximum from either position, and on a tie the first argument is kept, so 1 with 1.0
  // gives 1 and the reverse gives 1.0. numEquiv is not transitive: 1, 1.0 and 1N together are
  // equivalent, but 1N with 1.0 is not, so the order of comparison matters. A single argument is
  // accepted without a type check by both. The hash rows pin exact numbers, so a change to the
  // hash shows up here.
  check({
      {QK_B(maximum), {"1", "NaN", "3"}, "NaN"},
      {QK_B(maximum), {"NaN", "1"}, "NaN"},
      {QK_B(minimum), {"3", "1", "2"}, "1"},
      {QK_B(maximum), {"1", "1.0"}, "1"},
      {QK_B(maximum), {"1.0", "1"}, "1.0"},
      {QK_B(maximum), {"\"a\""}, "\"a\""},
      {QK_B(maximum), {}, "error: wrong number of arguments 0"},
      {QK_B(maximum), {"1", ":a"}, "error: cannot compare quenk.lang.Keyword and quenk.lang.Int"},
      {QK_B(numEquiv), {"1", "1.0", "1N"}, "true"},
      {QK_B(numEquiv), {"1", "2", "1"}, "false"},
      {QK_B(numEquiv), {":a"}, "true"},
      {QK_B(numEquiv), {}, "true"},
      {QK_B(numEquiv), {"1N", "1.0"}, "false"},
      {QK_B(numEquiv), {"\"a\"", "\"a\""}, "false"},
      {QK_B(hashOf), {"nil"}, "0"},
      {QK_B(hashOf), {"\"\""}, "2166136261"},
      {QK_B(hashOf), {"-1"}, "1266835233"},
      {QK_B(quot), {"7", "2"}, "3"},
      {QK_B(rem), {"-7", "2"}, "-1"},
      {QK_B(quot), {"1", "0"}, "error: divide by zero"},
      {QK_B(quot), {"1"}, "error: wrong number of arguments 1"},
  });
}

// The parsers separate two kinds of bad input: a string that does not parse gives nil, while an
// argument that is not a string is an error. parseInt takes an optional sign and decimal digits
// only, and a number one past the long range gives nil instead of wrapping.
TEST(NumericBuiltins, Parsers) {
  // An underscore must stand between digits or directly after the 0x prefix, so 1__0 and 1_ give
  // nil. Hexadecimal text needs a p exponent: 0x_1.8p1 is 1.5 times 2, or 3.0, while 0x1.8 gives
  // nil. Overflow gives nil, but underflow gives 0.0. Short UUID groups are padded with zeros on
  // the left.
  check({
      {QK_B(parseInt), {"\"-42\""}, "-42"},
      {QK_B(parseInt), {"\"+7\""}, "7"},
      {QK_B(parseInt), {"\"1_000\""}, "nil"},
      {QK_B(parseInt), {"\" 1\""}, "nil"},
      {QK_B(parseInt), {"\"0x10\""}, "nil"},
      {QK_B(parseInt), {"\"\""}, "nil"},
      {QK_B(parseInt), {"\"-\""}, "nil"},
      {QK_B(parseInt), {"\"9223372036854775808\""}, "nil"},
      {QK_B(parseInt), {"\"-9223372036854775808\""}, "-9223372036854775808"},
      {QK_B(parseInt), {"42"}, "error: parse-int expected String"},
      {QK_B(parseInt), {}, "error: wrong number of arguments 0"},
      {QK_B(parseDouble), {"\"1_000.5\""}, "1000.5"},
      {QK_B(parseDouble), {"\"0x1p-2\""}, "0.25"},
      {QK_B(parseDouble), {"\"0x_1.8p1\""}, "3.0"},
      {QK_B(parseDouble), {"\"0x1.8\""}, "nil"},
      {QK_B(parseDouble), {"\"-Infinity\""}, "-Inf"},
      {QK_B(parseDouble), {"\"+inf\""}, "+Inf"},
      {QK_B(parseDouble), {"\"infin\""}, "nil"},
      {QK_B(parseDouble), {"\"NaN\""}, "NaN"},
      {QK_B(parseDouble), {"\"-nan\""}, "nil"},
      {QK_B(parseDouble), {"\"1e400\""}, "nil"},
      {QK_B(parseDouble), {"\"1e-400\""}, "0.0"},
      {QK_B(parseDouble), {"\"4.9e-324\""}, "5e-324"},
      {QK_B(parseDouble), {"\"1.5x\""}, "nil"},
      {QK_B(parseDouble), {"\".5\""}, "0.5"},
      {QK_B(parseDouble), {"\"5.\""}, "5.0"},
      {QK_B(parseDouble), {"\".\""}, "nil"},
      {QK_B(parseDouble), {"\"1e\""}, "nil"},
      {QK_B(parseDouble), {"\"1_\""}, "nil"},
      {QK_B(parseDouble), {"\"_1\""}, "nil"},
      {QK_B(parseDouble), {"\"1__0\""}, "nil"},
      {QK_B(parseDouble), {"\"1e1_0\""}, "10000000000.0"},
      {QK_B(parseDouble), {"\" 1\""}, "nil"},
      {QK_B(parseDouble), {"1"}, "error: parse-double expected String"},
      {QK_B(parseBoolean), {"\"false\""}, "false"},
      {QK_B(parseBoolean), {"\"true\""}, "true"},
      {QK_B(parseBoolean), {"\"FALSE\""}, "nil"},
      {QK_B(parseBoolean), {"\" true\""}, "nil"},
      {QK_B(parseBoolean), {"nil"}, "error: parse-boolean expected String"},
      {QK_B(parseUuid), {"\"1-2-3-4-5\""}, "#uuid \"00000001-0002-0003-0004-000000000005\""},
      {QK_B(parseUuid), {"\"xyz\""}, "nil"},
      {QK_B(parseUuid), {"5"}, "error: parse-uuid expects a string, got quenk.lang.Int"},
      {QK_B(parseUuid), {}, "error: parse-uuid expects 1 arg"},
  });
}

TEST(NumericBuiltins, Predicates) {
  // The predicates do not share one rule for odd input. isNaNP fails on a string where isInfiniteP
  // answers false, and with no arguments isNumberP and isFloatP fail while isBigIntP and isInstP
  // answer false. 5N is a BigInt and not an Int.
  check({
      {QK_B(isNaNP), {"1"}, "false"},
      {QK_B(isNaNP), {"NaN"}, "true"},
      {QK_B(isNaNP), {"1/2"}, "false"},
      {QK_B(isNaNP), {"\"x\""}, "error: NaN? requires a number, got quenk.lang.String"},
      {QK_B(isNaNP), {"1", "2"}, "false"},
      {QK_B(isInfiniteP), {"\"x\""}, "false"},
      {QK_B(isInfiniteP), {"-Inf"}, "true"},
      {QK_B(isBigIntP), {"5"}, "false"},
      {QK_B(isBigIntP), {"5N"}, "true"},
      {QK_B(isBigIntP), {}, "false"},
      {QK_B(isIntP), {"5N"}, "false"},
      {QK_B(isIntP), {"\\a"}, "false"},
      {QK_B(isNumberP), {"1/2"}, "true"},
      {QK_B(isNumberP), {}, "error: wrong number of arguments 0"},
      {QK_B(isFloatP), {"f32:1"}, "true"},
      {QK_B(isFloatP), {}, "error: wrong number of arguments 0"},
      {QK_B(isRatioP), {"1/2"}, "true"},
      {QK_B(isDecimalP), {"1M"}, "true"},
      {QK_B(isBooleanP), {"nil"}, "false"},
      {QK_B(isCharP), {"\\a"}, "true"},
      {QK_B(isVarP), {"1"}, "false"},
      {QK_B(isUuidP), {"\"x\""}, "false"},
      {QK_B(isInstP), {}, "false"},
  });
}
