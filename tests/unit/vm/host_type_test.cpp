// The host-type description layer: composite descriptors, conversions, tags.
#include <gtest/gtest.h>

#include <string>

#include "vm/data/host_type.h"

namespace qk::vm {
namespace {

// Checks host-type descriptors and the functions that compare, convert, search and print through
// them. A value travels as a HostView, a descriptor paired with a pointer to raw storage, so each
// test first lays out C++ storage that matches the descriptor. Conversions write into storage the
// caller supplies, and the result is read back according to the target's kind.
TEST(HostType, CompositeDescriptorsAreMadeOncePerElement) {
  const HostType* p = hostPointerTo(&hostStringType);
  // Pointer comparison: asking again for the same element must return the same object, not an
  // equal copy.
  EXPECT_EQ(p, hostPointerTo(&hostStringType));
  EXPECT_NE(p, hostPointerTo(&hostIntType));
  EXPECT_STREQ(p->fullName, "*string");
  EXPECT_STREQ(p->bareName, "");
  EXPECT_STREQ(hostSliceOf(hostSliceOf(&hostUint8Type))->fullName, "[][]uint8");
  EXPECT_EQ(hostSliceOf(&hostIntType)->kind, HostKind::Slice);
}

TEST(HostType, NumericConversionsCutAndNeverOverflow) {
  // Integers keep their low bits: 300 is 256 + 44, so Int8 gets 44. Floats drop the fraction
  // toward zero, and 1e300, beyond int64, must give INT64_MIN.
  struct Case {
    const HostType* from;
    double in;
    const HostType* to;
    int64_t want;
  } cases[] = {
      {&hostIntType, 300, &hostInt8Type, 44},
      {&hostIntType, -1, &hostUint8Type, 255},
      {&hostFloat64Type, 3.9, &hostIntType, 3},
      {&hostFloat64Type, -3.9, &hostInt32Type, -3},
      {&hostFloat64Type, 1e300, &hostIntType, INT64_MIN},
  };
  for (const auto& c : cases) {
    // Eight aligned bytes fit the widest kind in the table.
    alignas(8) unsigned char src[8], dst[8] = {};
    if (c.from == &hostFloat64Type) hostWriteFloat(HostKind::Float64, src, c.in);
    else hostWriteInt(c.from->kind, src, static_cast<int64_t>(c.in));
    ASSERT_TRUE(hostConvert(HostView{c.from, src}, c.to, dst));
    // Signedness decides the reading: the byte 0xFF is 255 unsigned but -1 signed.
    int64_t got = hostIsUnsignedInt(c.to->kind) ? static_cast<int64_t>(hostReadUint(c.to->kind, dst))
                                                 : hostReadInt(c.to->kind, dst);
    EXPECT_EQ(got, c.want) << c.from->fullName << " " << c.in << " -> " << c.to->fullName;
  }
  double d = 0;
  int64_t seven = 7;
  ASSERT_TRUE(hostConvert(HostView{&hostIntType, &seven}, &hostFloat64Type, &d));
  EXPECT_EQ(d, 7.0);
}

TEST(HostType, ConvertibilityFollowsKinds) {
  static const HostType myBool{"main.Flag", "Flag", HostKind::Bool, sizeof(bool)};
  EXPECT_TRUE(hostConvertible(&hostBoolType, &myBool));
  EXPECT_TRUE(hostConvertible(&hostStringType, hostSliceOf(&hostUint8Type)));
  EXPECT_FALSE(hostConvertible(&hostStringType, &hostIntType));
  // Sharing the pointer kind is not enough; the element types differ.
  EXPECT_FALSE(hostConvertible(hostPointerTo(&hostIntType), hostPointerTo(&hostStringType)));
  EXPECT_TRUE(hostAssignable(&hostIntType, &hostAnyType));
  // Assignment is stricter than conversion: two integer types still do not mix.
  EXPECT_FALSE(hostAssignable(&hostIntType, &hostInt64Type));

  std::string_view text = "hi";
  HostSlice bytes;
  ASSERT_TRUE(hostConvert(HostView{&hostStringType, &text}, hostSliceOf(&hostUint8Type), &bytes));
  ASSERT_EQ(bytes.len, 2u);
  EXPECT_EQ(static_cast<char*>(bytes.data)[1], 'i');
}

TEST(HostType, TagLookup) {
  struct Case {
    const char* tag;
    const char* key;
    // Separates a key that is present with an empty value from a missing key.
    bool found;
    const char* value;
  } cases[] = {
      {"quenk:\"dir?\"", "quenk", true, "dir?"},
      {"json:\"x\" quenk:\"-\"", "quenk", true, "-"},
      {"json:\"x\"", "quenk", false, ""},
      {"quenk:\"\"", "quenk", true, ""},
      {"", "quenk", false, ""},
      {"quenk:\"a\\\"b\"", "quenk", true, "a\"b"},
  };
  for (const auto& c : cases) {
    std::string v;
    EXPECT_EQ(hostTagLookup(c.tag, c.key, v), c.found) << c.tag;
    if (c.found) {
      EXPECT_EQ(v, c.value) << c.tag;
    }
  }
}

TEST(HostType, DefaultTextForm) {
  struct Pair {
    int64_t a;
    std::string_view b;
  };
  // Fields are located by byte offset, so these must come from the same Pair that p uses.
  static const HostField fields[] = {{"A", &hostIntType, offsetof(Pair, a)}, {"B", &hostStringType, offsetof(Pair, b)}};
  static const HostType pairType{"main.Pair", "Pair", HostKind::Struct, sizeof(Pair), nullptr, nullptr, 0,
                                 HostIface::Any, fields};
  Pair p{3, "x"};
  std::string out;
  hostFormat(out, HostView{&pairType, &p});
  EXPECT_EQ(out, "{3 x}");
}

}  // namespace
}  // namespace qk::vm
