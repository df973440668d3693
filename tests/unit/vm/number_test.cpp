/*
 * Checks the number kinds themselves: how they print, parse, hash, convert to double, simplify,
 * and pass to and from host values. Most values start as literals read by num or as results of
 * NumDiv, NumMul and NumAdd, and are judged by their printed text, so printing is tested first and
 * the later tests lean on it. Expected hashes are rebuilt inside the test from hashUint64 and the
 * folding by 31. The last test keeps results of arithmetic across forced collections and then
 * computes them again to compare.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "support/num_literal.h"
#include "vm/data/num/arith.h"
#include "vm/data/lang_errors.h"
#include "vm/data/hash.h"
#include "vm/data/num/num_compare.h"
#include "vm/data/host_value.h"
#include "vm/data/types.h"

using namespace qk::vm;
using qk::vm::testing::num;

TEST(Number, FloatPrinting) {
  struct Case {
    double d;
    const char* want;
  };
  // Integral values print in full with ".0", even 1e20. Others switch to an exponent from a
  // million upward and below 0.0001: 123456.7 stays positional, while 1234567.5 becomes
  // 1.2345675e+06.
  const Case cases[] = {
      {1.0, "1.0"},
      {-3.0, "-3.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {1e20, "100000000000000000000.0"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {0.0001, "0.0001"},
      {100000.5, "100000.5"},
      {123456.7, "123456.7"},
      {1234567.5, "1.2345675e+06"},
      {1234567.8, "1.2345678e+06"},
      {0.00001, "1e-05"},
      {0.00000015, "1.5e-07"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(Value::MakeFloat(c.d).String(), c.want) << c.want;
  // An integral double prints every digit of its exact value.
  std::string big = Value::MakeFloat(1e300).String();
  // 10^300 has 301 digits, and ".0" adds two. The digits 525 after the zeros belong to the double
  // nearest to 1e300, which is not exactly that power of ten.
  EXPECT_EQ(big.size(), 301u + 2);
  EXPECT_EQ(big.substr(0, 20), "10000000000000000525");
  EXPECT_EQ(big.substr(big.size() - 2), ".0");
  // A Float32 prints the digits of its double, and its type is Float's.
  Value f32 = num("f32:0.1");
  EXPECT_EQ(f32.String(), "0.10000000149011612");
  EXPECT_EQ(f32.Type()->Name(), "quenk.lang.Float");
}

TEST(Number, BigIntAndRatioPrinting) {
  EXPECT_EQ(MakeInt(-5).String(), "-5");
  EXPECT_EQ(MakeInt(std::numeric_limits<int64_t>::max()).String(), "9223372036854775807");
  EXPECT_EQ(num("12345678901234567890N").String(), "12345678901234567890N");
  EXPECT_EQ(num("-7N").String(), "-7N");
  EXPECT_EQ(num("-1/3").String(), "-1/3");
  // The debug text wraps the bare number and leaves out the N or M that String() appends.
  EXPECT_EQ(num("1/3").as<Ratio>()->DebugString(), "Ratio(1/3)");
  EXPECT_EQ(num("-7N").as<BigInt>()->DebugString(), "BigInt(-7)");
  EXPECT_EQ(num("-2.25M").as<BigDecimal>()->DebugString(), "BigDecimal(-2.25)");
  // A Ratio held unsimplified with denominator 1 prints the numerator alone.
  mpq_t q;
  mpq_init(q);
  mpq_set_si(q, 4, 1);
  EXPECT_EQ(Value(NewRatio(q)).String(), "4");
}

TEST(Number, BigDecimalPrinting) {
  auto quotient = [](const char* a, int64_t b) { return NumDiv(num(a), MakeInt(b)).val.String(); };
  struct Case {
    const char* text;
    const char* want;
  };
  // Trailing zeros are dropped, but one digit stays after the point. The last row needs 98 bits,
  // so it fits the 128-bit precision and comes back digit for digit.
  const Case parsed[] = {
      {"1", "1.0M"},      {"1.5", "1.5M"},   {"-2.25", "-2.25M"}, {"1.50", "1.5M"},   {"2", "2.0M"},
      {"0", "0.0M"},      {"-0", "-0.0M"},   {"100", "100.0M"},   {"0.001", "0.001M"}, {"1e-10", "0.0000000001M"},
      {"1E20", "100000000000000000000.0M"},  {"+.5", "0.5M"},     {"5.", "5.0M"},     {"0.1", "0.1M"},
      {"123456789012345678901234567890.5", "123456789012345678901234567890.5M"},
  };
  for (const auto& c : parsed) EXPECT_EQ(num(std::string(c.text) + "M").String(), c.want) << c.text;
  // Results of one 128-bit rounding print their shortest distinguishing digits.
  EXPECT_EQ(quotient("1M", 3), "0.333333333333333333333333333333333333334M");
  // Rounding 1/3 to 128 bits goes up, so the stored value lies slightly above a third and its
  // shortest text ends in 4, not 3.
  EXPECT_EQ(quotient("-1M", 3), "-0.333333333333333333333333333333333333334M");
  EXPECT_EQ(quotient("2M", 3), "0.666666666666666666666666666666666666668M");
  EXPECT_EQ(quotient("1M", 7), "0.142857142857142857142857142857142857143M");
  EXPECT_EQ(quotient("355M", 113), "3.14159292035398230088495575221238938053M");
  // The dividend is 2^130. A third of it needs 129 bits, where neighbouring 128-bit values are 2
  // apart, so the exact ...941.33 becomes ...942.
  EXPECT_EQ(quotient("1361129467683753853853498429727072845824M", 3), "453709822561251284617832809909024281942.0M");
  EXPECT_EQ(quotient("7.888609052210118054117285652827862296732064351090230047702789306640625e-31M", 3),
            "0.000000000000000000000000000000262953635073670601803909521760928743225M");
  // Dividing a BigDecimal by zero gives an infinity of the dividend's sign, and it prints with the
  // same ".0M" ending as an integral value.
  EXPECT_EQ(quotient("1M", 0), "+Inf.0M");
  EXPECT_EQ(quotient("-1M", 0), "-Inf.0M");
}

TEST(Number, BigDecimalTextRoundTrips) {
  // Printing gives the fewest digits that read back as the same value.
  const char* texts[] = {"1", "0.1", "2.5e-300", "1e300", "123.456", "9.999999999999999999999999999999999999999e5"};
  for (const char* t : texts) {
    // Dividing by 1 keeps the parsed value. The other divisors give expansions that do not end, so
    // the text has to be cut at the right digit.
    for (int64_t d : {1, 3, 7, 11, 1000003}) {
      Value v = NumDiv(num(std::string(t) + "M"), MakeInt(d)).val;
      std::string s = v.String();
      // The parser takes the number without its M. It returns null for text it cannot read, hence
      // the assertion before back is used.
      std::string plain = s.substr(0, s.size() - 1);
      BigDecimal* back = NewBigDecimalFromString(plain);
      ASSERT_NE(back, nullptr) << s;
      EXPECT_TRUE(back->Equals(v)) << s;
    }
  }
}

TEST(Number, HugeBigDecimalsPrintInScientificNotation) {
  // Squaring 2 twenty-three times gives 2^(2^23): positional text would run
  // to millions of digits.
  Value v = num("2M");
  // Each pass doubles the exponent: 2, 4, 16, 256 and so on. The values stay powers of two, so no
  // squaring rounds, and 2^8388608 is about 4.26 * 10^2525222.
  for (int i = 0; i < 23; i++) v = NumMul(v, v).val;
  std::string s = v.String();
  EXPECT_EQ(s, "4.26448742355952787243272892608561575476e+2525222M");
  BigDecimal* back = NewBigDecimalFromString(s.substr(0, s.size() - 1));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->Equals(v));
  Value tiny = NumDiv(MakeInt(-1), v).val;
  // The reciprocal is about 2.3 * 10^-2525223. Only the exponent and suffix are compared here, and
  // the next line checks the digits by reading them back.
  EXPECT_NE(tiny.String().find("e-2525223M"), std::string::npos) << tiny.String();
  EXPECT_TRUE(NewBigDecimalFromString(tiny.String().substr(0, tiny.String().size() - 1))->Equals(tiny));
}

TEST(Number, BigDecimalParsing) {
  // A digit is needed on at least one side of the point and after an exponent mark: "5." and "+.5"
  // parse, but "." and "1e" do not. Names of special values, hexadecimal and leading blanks are
  // refused.
  for (const char* bad : {"1x", "", "-", ".", "e5", "1e", "1e+", "inf", "nan", "0x10", " 1", "1.2.3", "--1"})
    EXPECT_EQ(NewBigDecimalFromString(bad), nullptr) << bad;
  for (const char* bad : {"", "-", "+", "1.0", "12a", " 1", "0x1"}) EXPECT_EQ(NewBigIntFromString(bad), nullptr) << bad;
  // Leading zeros do not switch to octal, which would give 34.
  EXPECT_EQ(Value(NewBigIntFromString("+0042")).String(), "42N");
  // Exact at 128 bits, printed with the digits that tell it apart at 128 bits.
  EXPECT_EQ(Value(NewBigDecimalFromFloat64(0.1)).String(), "0.100000000000000005551115123125782702118M");
  EXPECT_EQ(Value(NewBigDecimalFromInt64(std::numeric_limits<int64_t>::min())).String(), "-9223372036854775808.0M");
  // NaN has no BigDecimal form, so callers have to check for null.
  EXPECT_EQ(NewBigDecimalFromFloat64(std::nan("")), nullptr);
}

TEST(Number, Hashes) {
  auto h = [](const char* lit) { return hashValue(num(lit)); };
  // Expected hash of a double: its bit pattern hashed as a 64-bit integer.
  auto floatHash = [](double d) { return hashUint64(std::bit_cast<uint64_t>(d)); };
  // 12345678901234567890 = 0xab54a98ceb1f0ad2: the bytes folded by 31.
  uint32_t bytes = 0;
  for (uint32_t b : {0xabu, 0x54u, 0xa9u, 0x8cu, 0xebu, 0x1fu, 0x0au, 0xd2u}) bytes = 31 * bytes + b;
  EXPECT_EQ(h("12345678901234567890N"), bytes);
  // A negative BigInt takes the complement of the hash of its magnitude.
  EXPECT_EQ(h("-12345678901234567890N"), ~bytes);
  EXPECT_EQ(h("18446744073709551616N"), 31u * 31 * 31 * 31 * 31 * 31 * 31 * 31);  // 2^64: 01 then eight zeros
  // 5N = 5 holds, so both must hash alike or one would not find the other as a map key. A BigInt
  // that fits 64 bits therefore hashes as the Int does, down to the smallest one below.
  EXPECT_EQ(h("5N"), h("5"));
  EXPECT_EQ(h("-9223372036854775808N"), h("-9223372036854775808"));
  EXPECT_EQ(h("1/2"), 31 * hashUint64(1) + hashUint64(2));
  EXPECT_EQ(h("-1/2"), 31 * hashUint64(static_cast<uint64_t>(-1)) + hashUint64(2));
  // Numerator and denominator beyond 64 bits count by their low 64 bits.
  EXPECT_EQ(h("18446744073709551617/3"), 31 * hashUint64(1) + hashUint64(3));
  // A BigDecimal hashes through its nearest double, so a 128-bit third lands on the hash of 1.0 /
  // 3. Sharing a hash does not make 1.5M and 1.5 equal under "=".
  EXPECT_EQ(h("1.5M"), h("1.5"));
  EXPECT_NE(h("3/2"), h("1.5"));
  EXPECT_EQ(hashValue(NumDiv(num("1M"), MakeInt(3)).val), floatHash(1.0 / 3));
  EXPECT_EQ(hashValue(NumDiv(num("1M"), MakeInt(0)).val), floatHash(INFINITY));
}

TEST(Number, ConstructorsAndDowngrades) {
  // Starts at 1 so that the 0 written by a failed ToInt64 shows.
  int64_t n = 1;
  EXPECT_FALSE(num("9223372036854775808N").as<BigInt>()->ToInt64(n));
  EXPECT_EQ(n, 0);
  ASSERT_TRUE(num("-9223372036854775808N").as<BigInt>()->ToInt64(n));
  EXPECT_EQ(n, std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(MaybeDowngrade(num("9223372036854775807N").as<BigInt>()->Val()).isInt());
  // One past either end of the 64-bit range has to stay a BigInt.
  EXPECT_EQ(MaybeDowngrade(num("9223372036854775808N").as<BigInt>()->Val()).String(), "9223372036854775808N");
  EXPECT_EQ(MaybeDowngrade(num("-9223372036854775809N").as<BigInt>()->Val()).String(), "-9223372036854775809N");

  mpq_t q;
  mpq_init(q);
  mpq_set_si(q, 2, 1);  // 4/2 reduced
  // With denominator 1 the numerator is returned alone, as an Int if it fits and otherwise as a
  // BigInt, as the 2^64 case shows.
  EXPECT_EQ(MaybeSimplifyRatio(q).String(), "2");
  mpq_init(q);
  mpq_set_str(q, "18446744073709551616", 10);
  EXPECT_EQ(MaybeSimplifyRatio(q).String(), "18446744073709551616N");
  EXPECT_TRUE(IsRatio(num("1/3")));
  EXPECT_FALSE(IsRatio(num("1")));

  RatView r;
  // A Float is refused even when it equals a simple fraction, as 1.5 does. The same view is then
  // filled twice more, so a refusal must leave it usable.
  EXPECT_FALSE(ToRat(num("1.5"), r));
  ASSERT_TRUE(ToRat(num("-7"), r));
  EXPECT_EQ(mpq_cmp_si(r.get(), -7, 1), 0);
  Value third = num("1/3");
  ASSERT_TRUE(ToRat(third, r));
  EXPECT_EQ(static_cast<const void*>(r.get()), static_cast<const void*>(third.as<Ratio>()->Val()));  // shared
}

TEST(Number, NearestDoubles) {
  // 2^53 + 1 is a tie: to even, 2^53. 2^53 + 3 rounds up to 2^53 + 4.
  EXPECT_EQ(mpzToDouble(num("9007199254740993N").as<BigInt>()->Val()), 9007199254740992.0);
  EXPECT_EQ(mpzToDouble(num("9007199254740995N").as<BigInt>()->Val()), 9007199254740996.0);
  EXPECT_EQ(mpzToDouble(num("-9007199254740995N").as<BigInt>()->Val()), -9007199254740996.0);
  // Just above the tie rounds up.
  EXPECT_EQ(mpzToDouble(num("18014398509481985N").as<BigInt>()->Val()), 18014398509481984.0);
  // Doubles are 4 apart just above 2^54, so 2^54 + 1 falls back to 2^54 and 2^54 + 3 goes up to
  // 2^54 + 4.
  EXPECT_EQ(mpzToDouble(num("18014398509481987N").as<BigInt>()->Val()), 18014398509481988.0);
  std::string huge = "1" + std::string(400, '0');
  EXPECT_EQ(mpzToDouble(NewBigIntFromString(huge)->Val()), INFINITY);
  EXPECT_EQ(num("1/3").as<Ratio>()->ToFloat64(), 1.0 / 3);
  EXPECT_EQ(num("-2/3").as<Ratio>()->ToFloat64(), -2.0 / 3);
  // A subnormal quotient rounds once: 3 / 2^1076 is 0.75 of the least subnormal.
  mpq_t q;
  mpq_init(q);
  mpz_set_ui(mpq_numref(q), 3);
  mpz_ui_pow_ui(mpq_denref(q), 2, 1076);
  // The denominator alone exceeds the largest double, so converting both parts first and then
  // dividing would give 0 here.
  EXPECT_EQ(mpqToDouble(q), 5e-324);
  mpz_set_ui(mpq_numref(q), 1);
  mpz_ui_pow_ui(mpq_denref(q), 2, 1075);  // exactly half the least subnormal: to even, 0
  EXPECT_EQ(mpqToDouble(q), 0.0);
  mpz_ui_pow_ui(mpq_numref(q), 10, 400);
  mpz_set_ui(mpq_denref(q), 3);
  EXPECT_EQ(mpqToDouble(q), INFINITY);
}

TEST(Number, Boxing) {
  EXPECT_EQ(IntType->Box(HostValue::ofInt(-3)).val.String(), "-3");
  EXPECT_EQ(FloatType->Box(HostValue::ofFloat(2.5)).val.String(), "2.5");
  // The BigInt type keeps a small number as a BigInt and does not turn it into an Int.
  EXPECT_EQ(BigIntType->Box(HostValue::ofInt(7)).val.String(), "7N");
  // A host big number comes back as a value holding that very number.
  for (const char* lit : {"12345678901234567890N", "1/3", "2.5M"}) {
    Value v = num(lit);
    HostValue h = v.Unbox();
    ASSERT_EQ(h.k, HostValue::K::Ptr);
    ValueType* t = v.Type();
    Result back = t->Box(h);
    ASSERT_TRUE(back.ok()) << lit;
    EXPECT_EQ(back.val.String(), lit);
    EXPECT_EQ(back.val.kind(), v.kind());
    EXPECT_EQ(back.val.Unbox().ptr == h.ptr, false);  // a new value ...
    EXPECT_TRUE(back.val->Equals(v));                  // ... of the same number
  }
  // Every other host value is refused.
  struct Refusal {
    ValueType* type;
    HostValue h;
  };
  // Nothing is widened: an int is refused as a Float or a Ratio. The last row passes the pointer
  // of a BigInt, so a type has to tell big numbers apart and not accept any pointer.
  const Refusal refused[] = {
      {IntType, HostValue::ofString("1", 1)},      {FloatType, HostValue::ofInt(1)},
      {BigIntType, HostValue::ofFloat(1)},         {RatioType, HostValue::ofInt(1)},
      {BigDecimalType, HostValue::ofFloat(1)},     {RatioType, num("5N").Unbox()},
  };
  for (const auto& r : refused) {
    Result res = r.type->Box(r.h);
    ASSERT_NE(res.err, nullptr) << r.type->Name();
    ASSERT_EQ(res.err->kind(), qk::errors::ErrorKind::Type);
    // The cast is unchecked, so the kind must be asserted before it.
    auto* te = static_cast<TypeError*>(res.err);
    EXPECT_EQ(te->message, "can't be boxed as");
    EXPECT_EQ(te->expected, r.type);
  }
}

// Big numbers keep their digits in collector memory: held only by values
// (and MPFR's scratch pools emptied), they survive collections among garbage.
TEST(Number, DigitsSurviveCollection) {
  GcVector<Value> kept;
  Value third = NumDiv(num("1M"), MakeInt(3)).val;
  for (int i = 0; i < 2000; i++) {
    Value big = NumMul(num("12345678901234567890N"), MakeInt(i)).val;
    // 7919 is prime and larger than i, so apart from 0 the quotient stays a Ratio.
    Value ratio = NumDiv(MakeInt(i), MakeInt(7919)).val;
    Value dec = NumAdd(third, MakeInt(i)).val;
    // Three values go in per pass, so the results of pass i sit at 3 * i, 3 * i + 1 and 3 * i + 2,
    // where the loop below looks for them.
    kept.insert(kept.end(), {big, ratio, dec});
    (void)Value(NumAdd(dec, dec).val).String();  // garbage, and MPFR scratch
    if (i % 500 == 0) GC_gcollect();
  }
  GC_gcollect();
  for (int i = 0; i < 2000; i++) {
    // Fresh results are compared with the kept ones, so digits overwritten by a collection would
    // show as a difference. NumEq accepts an Int against an equal BigInt, so the two
    // multiplications need not return the same kind.
    ASSERT_TRUE(NumEq(kept[3 * i], NumMulP(num("12345678901234567890N"), MakeInt(i)).val)) << i;
    ASSERT_TRUE(NumEq(kept[3 * i + 1], NumDiv(MakeInt(i), MakeInt(7919)).val)) << i;
    ASSERT_EQ(kept[3 * i + 2].String(), NumAdd(third, MakeInt(i)).val.String()) << i;
  }
}
