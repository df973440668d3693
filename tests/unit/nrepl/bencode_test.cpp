// The bencode codec: exact bytes out, values back, and the decoder's errors
// and limits on hostile input.
#include "rt/bencode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "nrepl_test_env.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/string.h"

namespace qk::rt {
namespace {

using vm::Value;

std::string encoded(const std::string& form) {
  std::string out = "keep:";
  Error* e = EncodeBencode(nrepltest::read(form), out);
  if (e) return "error: " + e->Text() + (out == "keep:" ? "" : " (out changed)");
  return out.substr(5);
}

// Every value of the input, printed, separated by blanks; then "error: "
// and the text of the error that ended it.
std::string decodedAll(std::string_view bytes) {
  BencodeDecoder dec(bytes);
  std::string out;
  for (;;) {
    vm::Result r = dec.Decode();
    if (r.err) return out + "error: " + r.err->Text();
    out += r.val.String() + " ";
  }
}

TEST(Bencode, EncodesExactBytes) {
  nrepltest::startFrontEnd();
  struct Case {
    const char* form;
    const char* want;
  } cases[] = {
      {"\"spam\"", "4:spam"},
      {"\"\"", "0:"},
      {"\"λ\"", "2:λ"},
      {":op", "2:op"},
      {"'ns/sym", "6:ns/sym"},
      {"42", "i42e"},
      {"-9223372036854775808", "i-9223372036854775808e"},
      {"[]", "le"},
      {"[\"a\" 1 [2]]", "l1:ai1eli2eee"},
      {"'(1 2)", "li1ei2ee"},
      {"{}", "de"},
      // Keys go out sorted by their bytes, whatever the map's order.
      {"(array-map \"session\" \"s\" \"id\" \"7\" \"status\" [\"done\"])", "d2:id1:77:session1:s6:statusl4:doneee"},
      {"{:b 1 \"a\" {:z [] :y \"\"}}", "d1:ad1:y0:1:zlee1:bi1ee"},
      {"{\"B\" 1 \"a\" 2 \"\\u00e9\" 3}", "d1:Bi1e1:ai2e2:\xc3\xa9i3ee"},
      {"nil", "error: bencode: cannot encode nil"},
      {"true", "error: bencode: cannot encode quenk.lang.Boolean"},
      {"[1 1.5]", "error: bencode: cannot encode quenk.lang.Float"},
      {"{1 2}", "error: bencode: dictionary key must be a text, got quenk.lang.Int"},
      {"{\"a\" 1 :a 2}", "error: bencode: duplicate dictionary key \"a\""},
  };
  for (const Case& c : cases) EXPECT_EQ(encoded(c.form), c.want) << c.form;
}

TEST(Bencode, FailedEncodingLeavesOutputAsItWas) {
  nrepltest::startFrontEnd();
  std::string out = "xy";
  EXPECT_NE(EncodeBencode(nrepltest::read("{\"a\" [1 2 nil]}"), out), nullptr);
  EXPECT_EQ(out, "xy");
  // Nesting past the limit has no encoding either.
  std::string deep(kBencodeMaxDepth + 1, '[');
  deep += std::string(kBencodeMaxDepth + 1, ']');
  EXPECT_NE(EncodeBencode(nrepltest::read(deep), out), nullptr);
  EXPECT_EQ(out, "xy");
}

TEST(Bencode, DecodesValuesOneAfterAnother) {
  nrepltest::startFrontEnd();
  EXPECT_EQ(decodedAll("4:spami-3eli1e0:ed2:id1:72:opl1:xeede"),
            "\"spam\" -3 [1 \"\"] {\"id\" \"7\" \"op\" [\"x\"]} {} error: EOF");
  // The keys stay in the order they came.
  EXPECT_EQ(decodedAll("d1:bi1e1:ai2ee"), "{\"b\" 1 \"a\" 2} error: EOF");
  EXPECT_EQ(decodedAll("i9223372036854775807ei-9223372036854775808e"),
            "9223372036854775807 -9223372036854775808 error: EOF");
  EXPECT_EQ(decodedAll(""), "error: EOF");
}

TEST(Bencode, BrokenInputIsAnError) {
  nrepltest::startFrontEnd();
  struct Case {
    std::string bytes;
    const char* want;
  } cases[] = {
      {"x", "error: bencode: unexpected byte \"x\""},
      {"GET / HTTP/1.1\r\n", "error: bencode: unexpected byte \"G\""},
      {"4:spa", "error: unexpected EOF"},
      {"4", "error: unexpected EOF"},
      {"l1:a", "error: unexpected EOF"},
      {"d1:a", "error: unexpected EOF"},
      {"i12", "error: unexpected EOF"},
      {"ie", "error: bencode: integer without digits"},
      {"i-e", "error: bencode: integer without digits"},
      {"i1x2e", "error: bencode: unexpected byte \"x\""},
      {"i9223372036854775808e", "error: bencode: integer out of range"},
      {"i-9223372036854775809e", "error: bencode: integer out of range"},
      {"di1ei2ee", "error: bencode: dictionary key is not a string"},
      {"3x:abc", "error: bencode: unexpected byte \"x\""},
      {"i1e4:ab", "1 error: unexpected EOF"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodedAll(c.bytes), c.want) << c.bytes;
}

TEST(Bencode, LimitsHoldBeforeAnythingIsAllocated) {
  nrepltest::startFrontEnd();
  // A length one past the limit fails at its prefix; a huge one never
  // reserves what it claims.
  std::string over = std::to_string(kBencodeMaxLength + 1) + ":";
  EXPECT_EQ(decodedAll(over), "error: bencode: string longer than the limit of 67108864 bytes");
  EXPECT_EQ(decodedAll("99999999999999999999999:x"), "error: bencode: string longer than the limit of 67108864 bytes");
  EXPECT_EQ(decodedAll("00000000000000000000001:x"), "error: bencode: string longer than the limit of 67108864 bytes");
  // A string within the limit whose bytes never come is a short read.
  EXPECT_EQ(decodedAll(std::to_string(kBencodeMaxLength - 9) + ":abc"), "error: unexpected EOF");
  // The limit holds for the whole value: strings each within it fail once
  // their sum passes it, before the bytes past it are read.
  EXPECT_EQ(decodedAll(std::to_string(kBencodeMaxLength) + ":abc"),
            "error: bencode: message longer than the limit of 67108864 bytes");
  std::string half = std::to_string(kBencodeMaxLength / 2) + ":" + std::string(kBencodeMaxLength / 2, 'x');
  EXPECT_EQ(decodedAll("l" + half + half), "error: bencode: message longer than the limit of 67108864 bytes");
  EXPECT_EQ(decodedAll("d1:a" + half + "1:bi1e1:c" + half + "e"),
            "error: bencode: message longer than the limit of 67108864 bytes");
  // Each value has the whole limit.
  std::string quarter = std::to_string(kBencodeMaxLength / 4) + ":" + std::string(kBencodeMaxLength / 4, 'x');
  std::string five = quarter + quarter + quarter + quarter + quarter;
  BencodeDecoder several(five);
  for (int i = 0; i < 5; i++) EXPECT_EQ(several.Decode().err, nullptr) << i;
  // Nesting: the limit itself decodes, one more level does not.
  std::string ok = std::string(kBencodeMaxDepth, 'l') + std::string(kBencodeMaxDepth, 'e');
  BencodeDecoder dec(ok);
  EXPECT_EQ(dec.Decode().err, nullptr);
  std::string deep = std::string(kBencodeMaxDepth + 1, 'l') + std::string(kBencodeMaxDepth + 1, 'e');
  EXPECT_EQ(decodedAll(deep), "error: bencode: nesting deeper than 64 levels");
  EXPECT_EQ(decodedAll(std::string(1 << 20, 'l')), "error: bencode: nesting deeper than 64 levels");
}

TEST(Bencode, ReadsAcrossBufferRefillsFromADescriptor) {
  nrepltest::startFrontEnd();
  // A string longer than the read buffer, then an integer, through a pipe.
  std::string big(10000, 'q');
  std::string bytes = "l" + std::to_string(big.size()) + ":" + big + "i7ee";
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(p[1]);
  BencodeDecoder dec(p[0]);
  vm::Result r = dec.Decode();
  ASSERT_EQ(r.err, nullptr);
  std::string back;
  ASSERT_EQ(EncodeBencode(r.val, back), nullptr);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(dec.Decode().err->Text(), "EOF");
  ::close(p[0]);
}

TEST(Bencode, TextOfAField) {
  nrepltest::startFrontEnd();
  BencodeDecoder dec(std::string_view("d1:s2:ab1:ii-4e1:ll1:xi2eli3eee1:dd1:b1:21:a1:1ee"));
  vm::Result r = dec.Decode();
  ASSERT_EQ(r.err, nullptr);
  auto field = [&](const char* k) { return BencodeText(r.val.asObject()->ValueAtOr(vm::NewString(k), Value())); };
  EXPECT_EQ(field("s"), "ab");
  EXPECT_EQ(field("i"), "-4");
  EXPECT_EQ(field("l"), "[x 2 [3]]");
  EXPECT_EQ(field("d"), "map[a:1 b:2]");
  EXPECT_EQ(field("none"), "");
}

}  // namespace
}  // namespace qk::rt
