/*
 * Pins exact hashes and the key equality rules for language values. One table lists a sample value
 * beside its expected 32-bit hash, the symbol test rebuilds expected hashes from the mixing steps,
 * and the last test checks which pairs count as the same key. A change to a mixing step shows up
 * as an exact mismatch.
 */
#include <gtest/gtest.h>

#include "vm/data/hash.h"
#include "vm/data/coll/list.h"
#include "vm/data/string.h"

using namespace qk::vm;

TEST(Hash, FixedValues) {
  struct Case {
    const char* what;
    Value v;
    uint32_t want;
  };
  Value oneTwo[] = {MakeInt(1), MakeInt(2)};
  Value oneNil[] = {NIL};
  const Case cases[] = {
      {"nil", NIL, 0},
      {"false", FALSE_VALUE, 0},
      {"true", TRUE_VALUE, 1},
      {"0", MakeInt(0), 0},
      {"0.0", Value::MakeFloat(0.0), 0},
      {"empty symbol", NewSymbol(""), 0},
      {"1", MakeInt(1), 0x34c2cb2c},
      {"-1", MakeInt(-1), 0x4b825f21},
      {"1.0", Value::MakeFloat(1.0), 0x9cceb2b2},
      {"-0.0", Value::MakeFloat(-0.0), 0xaf31a493},
      {"\\a", Value::MakeChar('a'), 0xe51fa977},
      {"empty string", NewString(""), 0x811c9dc5},
      {"void", VOID, 0x811c9dc5},
      {"\"abc\"", NewString("abc"), 0x1a47e90b},
      {"abc", NewSymbol("abc"), 0x42b016c3},
      {":abc", InternKeyword("abc"), 0xe0e7907c},
      {"empty keyword", InternKeyword(""), 0x9e3779b9},
      {"()", EmptyList, 0x514e28b7},
      {"(1 2)", NewList(oneTwo), 0x20216bb6},
      {"(nil)", NewList(oneNil), 0x4af6b95b},
  };
  for (const auto& c : cases) EXPECT_EQ(hashValue(c.v), c.want) << c.what;
}

TEST(Hash, NonAsciiSymbolsHashOverUtf16Units) {
  // U+00E9 is one unit; U+1F600 two surrogate units.
  EXPECT_EQ(hashUnencodedChars("\xc3\xa9"), mixFinishLen(mixK1(0xE9), 2));
  // U+1F600 splits into 0xD83D and 0xDE00, with the first unit in the low half of the word. The
  // final length counts two bytes per unit: 4 here, 2 for the single unit above.
  uint32_t pair = 0xD83Du | (0xDE00u << 16);
  EXPECT_EQ(hashUnencodedChars("\xf0\x9f\x98\x80"), mixFinishLen(mixH1(0, mixK1(pair)), 4));
}

TEST(Hash, KeyEquivalence) {
  EXPECT_TRUE(valueEquiv(NIL, EmptyList));
  EXPECT_TRUE(valueEquiv(EmptyList, NIL));
  EXPECT_TRUE(valueEquiv(Value::MakeFloat(0.0), Value::MakeFloat(-0.0)));
  double nan = __builtin_nan("");
  EXPECT_FALSE(valueEquiv(Value::MakeFloat(nan), Value::MakeFloat(nan)));
  EXPECT_FALSE(valueEquiv(InternKeyword("a"), NewSymbol("a")));
  EXPECT_TRUE(valueEquiv(NewString("x"), NewString("x")));
  // The kind takes part in equality, so 1 and 1.0 are different keys.
  EXPECT_FALSE(valueEquiv(MakeInt(1), Value::MakeFloat(1.0)));
}
