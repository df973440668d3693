/*
 * Calls bit and decimal builtins directly on values read from literal text and compares the
 * printed result or the error message. In the tables a row goes from builtin to argument literals
 * to expected text, and check works through the rows. The last test calls run itself, because it
 * needs a BigDecimal set by hand through MPFR beside ordinary literals. The decimal tests also pin
 * down where exponents and precisions are refused, since exact decimal forms grow with them.
 */
#include <gtest/gtest.h>

#include <mpfr.h>

#include "support/rt_test_util.h"
#include "vm/data/num/bigdecimal.h"

using namespace qk::rt::testing;

// Shift counts outside 0 to 63 have defined results instead of being reduced modulo 64. A left
// shift by 64 or -1 gives 0, and a signed right shift fills with the sign, so -8 gives -1 and 8
// gives 0. C++ leaves such shifts undefined, so the builtins must handle these counts before
// shifting. A bit index out of range reads as false in bit-test and leaves the number unchanged in
// bit-set and bit-flip.
TEST(BitBuiltins, PatternsShiftsAndIndexes) {
  // The first rows use 12 = 1100 and 10 = 1010 in binary: and gives 1000 = 8, or gives 1110 = 14,
  // xor gives 0110 = 6, and and-not keeps the bits of 12 that 10 lacks, 0100 = 4. Bit 63 is the
  // sign bit, so setting it in 0 gives the smallest Int. A BigInt is refused even when its value
  // would fit, as 2N does.
  check({
      {QK_B(bitAnd), {"12", "10"}, "8"},
      {QK_B(bitOr), {"12", "10"}, "14"},
      {QK_B(bitXor), {"12", "10"}, "6"},
      {QK_B(bitAndNot), {"12", "10"}, "4"},
      {QK_B(bitNot), {"0"}, "-1"},
      {QK_B(bitNot), {"-1"}, "0"},
      {QK_B(bitShiftLeft), {"1", "62"}, "4611686018427387904"},
      {QK_B(bitShiftLeft), {"1", "63"}, "-9223372036854775808"},
      {QK_B(bitShiftLeft), {"1", "64"}, "0"},
      {QK_B(bitShiftLeft), {"1", "-1"}, "0"},
      {QK_B(bitShiftRight), {"-8", "1"}, "-4"},
      {QK_B(bitShiftRight), {"-8", "64"}, "-1"},
      {QK_B(bitShiftRight), {"-8", "-3"}, "-1"},
      {QK_B(bitShiftRight), {"8", "100"}, "0"},
      {QK_B(unsignedBitShiftRight), {"-1", "1"}, "9223372036854775807"},
      {QK_B(unsignedBitShiftRight), {"-1", "0"}, "-1"},
      {QK_B(unsignedBitShiftRight), {"-1", "64"}, "0"},
      {QK_B(bitTest), {"5", "0"}, "true"},
      {QK_B(bitTest), {"5", "1"}, "false"},
      {QK_B(bitTest), {"-1", "63"}, "true"},
      {QK_B(bitTest), {"-1", "64"}, "false"},
      {QK_B(bitSet), {"0", "63"}, "-9223372036854775808"},
      {QK_B(bitSet), {"5", "64"}, "5"},
      {QK_B(bitClear), {"7", "1"}, "5"},
      {QK_B(bitFlip), {"5", "1"}, "7"},
      {QK_B(bitFlip), {"5", "-2"}, "5"},
      {QK_B(bitAnd), {"1", "2N"}, "error: bit-and expected Int"},
      {QK_B(bitOr), {"\\a", "1"}, "error: bit-or expected Int"},
      {QK_B(bitAnd), {"1", "2", "3"}, "error: bit-and expects 2 args"},
      {QK_B(bitNot), {"1", "2"}, "error: bit-not expects 1 arg"},
      {QK_B(bitShiftRight), {"1"}, "error: bit-shift-right expects 2 args"},
  });
}

// Strings may carry a decimal exponent after e or a binary one after p, but not both: "1.5p3" is
// 1.5 * 8 = 12, and "1e3p2" fails to parse. The whole string must match, so a leading space is an
// error, and "inf" is accepted where "infinity" is not.
TEST(DecimalBuiltins, Bigdec) {
  // A Float is taken at its exact binary value, so 0.1 shows the digits of the nearest double up
  // to 39 significant digits, while 0.5 stays short. A zero mantissa escapes the exponent limit,
  // because 0e1000000000 needs no long expansion.
  check({
      {QK_B(bigdec), {"5"}, "5.0M"},
      {QK_B(bigdec), {"\"1.50\""}, "1.5M"},
      {QK_B(bigdec), {"\"1e3\""}, "1000.0M"},
      {QK_B(bigdec), {"\"x\""}, "error: cannot parse bigdec: \"x\""},
      {QK_B(bigdec), {"\"1.5p3\""}, "12.0M"},
      {QK_B(bigdec), {"\"-1P-1\""}, "-0.5M"},
      {QK_B(bigdec), {"\"Inf\""}, "+Inf.0M"},
      {QK_B(bigdec), {"\"-inf\""}, "-Inf.0M"},
      {QK_B(bigdec), {"\"infinity\""}, "error: cannot parse bigdec: \"infinity\""},
      {QK_B(bigdec), {"\"1p\""}, "error: cannot parse bigdec: \"1p\""},
      {QK_B(bigdec), {"\"p3\""}, "error: cannot parse bigdec: \"p3\""},
      {QK_B(bigdec), {"\"1e3p2\""}, "error: cannot parse bigdec: \"1e3p2\""},
      {QK_B(bigdec), {"\"1p1000000000\""}, "error: bigdec exponent out of range: \"1p1000000000\""},
      {QK_B(bigdec), {"\" 1\""}, "error: cannot parse bigdec: \" 1\""},
      {QK_B(bigdec), {"1/4"}, "0.25M"},
      {QK_B(bigdec), {"0.5"}, "0.5M"},
      {QK_B(bigdec), {"0.1"}, "0.100000000000000005551115123125782702118M"},
      {QK_B(bigdec), {"9007199254740993N"}, "9007199254740992.0M"},
      {QK_B(bigdec), {"1.5M"}, "1.5M"},
      {QK_B(bigdec), {":a"}, "error: cannot coerce quenk.lang.Keyword to bigdec"},
      {QK_B(bigdec), {"NaN"}, "error: cannot coerce quenk.lang.Float to bigdec"},
      {QK_B(bigdec), {}, "error: wrong number of arguments"},
      // Exact decimal forms grow with the exponent: far ones are refused.
      {QK_B(bigdec), {"\"1e1000000000\""}, "error: bigdec exponent out of range: \"1e1000000000\""},
      {QK_B(bigdec), {"\"1e-999999999999999999999\""},
       "error: bigdec exponent out of range: \"1e-999999999999999999999\""},
      {QK_B(bigdec), {"\"0e1000000000\""}, "0.0M"},
  });
}

// Precision counts significant digits, not decimal places: at 2 digits 123.456 becomes 120 and
// 0.0012345 becomes 0.0012. The value 1.25 lies exactly between 1.2 and 1.3, which separates the
// half modes: half-up takes 1.3, half-down 1.2, and half-even 1.2 because 2 is even. The negative
// rows tell floor from down and ceiling from up.
TEST(DecimalBuiltins, RoundBigdec) {
  // The order of checks shows in the rows. A value that is not a BigDecimal comes back untouched,
  // even with precision 0 or a bogus mode. For a BigDecimal the precision is checked, but the mode
  // name matters only when digits must be dropped: 1.5M at 2 digits already fits, so :bogus
  // passes. Mode strings ignore case and a leading colon, and a precision of 2.9 is cut to 2.
  check({
      {QK_B(roundBigdec), {"2", ":half-up", "1.25M"}, "1.3M"},
      {QK_B(roundBigdec), {"2", ":half-down", "1.25M"}, "1.2M"},
      {QK_B(roundBigdec), {"2", ":half-even", "1.25M"}, "1.2M"},
      {QK_B(roundBigdec), {"2", ":down", "1.25M"}, "1.2M"},
      {QK_B(roundBigdec), {"2", ":floor", "1.25M"}, "1.2M"},
      {QK_B(roundBigdec), {"2", ":up", "1.25M"}, "1.3M"},
      {QK_B(roundBigdec), {"2", ":ceiling", "1.25M"}, "1.3M"},
      {QK_B(roundBigdec), {"2", ":floor", "-1.25M"}, "-1.3M"},
      {QK_B(roundBigdec), {"2", ":ceiling", "-1.25M"}, "-1.2M"},
      {QK_B(roundBigdec), {"2", ":half-even", "-1.35M"}, "-1.4M"},
      {QK_B(roundBigdec), {"2", ":half-up", "123.456M"}, "120.0M"},
      {QK_B(roundBigdec), {"2", ":half-up", "0.0012345M"}, "0.0012M"},
      {QK_B(roundBigdec), {"3", ":down", "123456M"}, "123000.0M"},
      {QK_B(roundBigdec), {"2", ":unnecessary", "1.25M"}, "error: rounding necessary"},
      {QK_B(roundBigdec), {"3", ":unnecessary", "1.25M"}, "1.25M"},
      {QK_B(roundBigdec), {"2", ":bogus", "1.25M"}, "error: unknown rounding mode bogus"},
      {QK_B(roundBigdec), {"2", ":bogus", "1.5M"}, "1.5M"},
      {QK_B(roundBigdec), {"2", "\"HALF-UP\"", "1.25M"}, "1.3M"},
      {QK_B(roundBigdec), {"2", "\":half-up\"", "1.25M"}, "1.3M"},
      {QK_B(roundBigdec), {"2", "'HALF_UP", "1.25M"}, "error: unknown rounding mode half_up"},
      {QK_B(roundBigdec), {"2", "5", "1.25M"}, "error: round-bigdec expected rounding mode"},
      {QK_B(roundBigdec), {"0", ":up", "1.5M"}, "error: precision must be positive"},
      {QK_B(roundBigdec), {"0", ":up", "1.5"}, "1.5"},
      {QK_B(roundBigdec), {"0", ":bogus", "1.5"}, "1.5"},
      {QK_B(roundBigdec), {"2.9", ":up", "1.234M"}, "1.3M"},
      {QK_B(roundBigdec), {"2", ":up", "0M"}, "0.0M"},
      {QK_B(roundBigdec), {"\"2\"", ":up", "1M"}, "error: round-bigdec expected integer precision"},
      {QK_B(roundBigdec), {"2", ":up"}, "error: round-bigdec expects precision, rounding mode, and value"},
      {QK_B(roundBigdec), {"1", ":half-up", "9.5M"}, "10.0M"},
      {QK_B(roundBigdec), {"3", ":half-up", "1E400M"}, "error: cannot round BigDecimal 1" + std::string(400, '0') + ".0M"},
      // A precision that would need powers of ten of a billion digits.
      {QK_B(roundBigdec), {"1000000000", ":up", "1.5M"}, "error: precision must be at most 100000"},
      {QK_B(roundBigdec), {"60", ":half-up", "1.25M"}, "1.25M"},
      {QK_B(roundBigdec), {"3", ":half-up", "1.00049M"}, "1.0M"},
  });
}

TEST(DecimalBuiltins, HugeExponentsAreRefusedNotExpanded) {
  // A BigDecimal far beyond the bound, as arithmetic can make one: its exact
  // decimal form would have two hundred thousand digits.
  auto* huge = new qk::vm::BigDecimal();
  // Setting the number through MPFR skips the literal reader, so the test depends only on how the
  // two builtins treat the finished value.
  mpfr_set_str(huge->mut(), "1e200000", 10, MPFR_RNDN);
  Value v = huge;
  EXPECT_EQ(run(qk::rt::rationalize, {v}), "error: cannot rationalize quenk.lang.BigDecimal: exponent out of range");
  // The message leaves the number out, unlike the one for 1E400M, because printing it would itself
  // need the full expansion.
  EXPECT_EQ(run(qk::rt::roundBigdec, {lit("2"), lit(":up"), v}), "error: cannot round BigDecimal: exponent out of range");
  // Within the bound they still work.
  EXPECT_EQ(run(qk::rt::rationalize, {lit("1E50M")}), "1" + std::string(50, '0') + "N");
  // No binary fraction equals 1E-5 exactly, so the result 1/100000 requires the ratio to come from
  // the decimal digits and not from the stored bits.
  EXPECT_EQ(run(qk::rt::rationalize, {lit("1E-5M")}), "1/100000");
}
