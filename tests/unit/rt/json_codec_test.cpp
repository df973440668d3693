// The JSON and Transit codecs from C++: the public conformance suite of
// JSON parsers, run whole; bytes that are not UTF-8 on both sides; the
// Transit cache codes; and the entry points the pod client calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "rt/json_codec.h"
#include "rt/transit_codec.h"
#include "support/rt_test_util.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/string.h"

using namespace qk;
using namespace qk::rt;
using qk::rt::testing::s;
using qk::rt::testing::shown;
using qk::rt::testing::vec;
using vm::Value;

namespace {

// The path is taken from this source file, not the working directory: two levels up from
// tests/unit/rt, then data, gives tests/data.
std::filesystem::path dataDir() { return std::filesystem::path(__FILE__).parent_path() / "../../data"; }

std::string fileText(const std::filesystem::path& p) {
  // Binary mode keeps the bytes as they are, which matters for suite files with odd line ends or
  // broken UTF-8. A file that can't be opened gives an empty string.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(JSONCodec, ConformanceSuite) {
  auto dir = dataDir() / "json_suite";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    std::string text = fileText(entry.path());
    // Both readers get the same text and must agree on whether it is valid, even for the i_ files
    // where either answer is allowed.
    vm::Result r = toValue(false, text);
    JSONTree tree;
    Error* treeErr = parseJSONTree(text, tree);
    EXPECT_EQ(r.err == nullptr, treeErr == nullptr) << name << ": the value and tree readers disagree";
    if (name[0] == 'y') {
      EXPECT_EQ(r.err, nullptr) << name << ": " << (r.err ? r.err->Text() : "");
    } else if (name[0] == 'n') {
      EXPECT_NE(r.err, nullptr) << name << " was accepted as " << shown(r);
    }
    // i_ files may go either way; reading them must only end.
    seen++;
  }
  // Without a lower limit, an empty or partly copied directory would pass with nothing checked.
  EXPECT_GT(seen, 300);
}

TEST(JSONCodec, BytesThatAreNotUTF8) {
  // Read: each bad byte is U+FFFD; written: each bad byte is \ufffd.
  vm::Result r = toValue(false, "\"a\xff\xc3" "b\xed\xa0\x80\"");
  // Six bad bytes go in. The ff is one, the c3 is one because b can't continue it, and ed a0 80
  // encodes a surrogate, so its three bytes count separately: two replacements before the b and
  // three after. The literals are split before b because it would be read as part of the hex
  // escape.
  ASSERT_EQ(r.err, nullptr);
  EXPECT_EQ(r.val.as<vm::String>()->view(), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  std::string out;
  ASSERT_EQ(encodeJSON(s("a\xff\xc3" "b\xe2\x80\xa8"), out), nullptr);
  EXPECT_EQ(out, "\"a\\ufffd\\ufffdb\\u2028\"");
  // The length is given because a zero byte would end a C string at once.
  ASSERT_EQ(encodeJSON(vm::NewString(std::string_view("\0x", 2)), out), nullptr);
  EXPECT_EQ(out, "\"\\u0000x\"");
}

TEST(JSONCodec, ArrayOfArguments) {
  std::string out;
  Value args[] = {vm::MakeInt(1), s("a"), vec({vm::NIL})};
  ASSERT_EQ(encodeJSONArray(args, out), nullptr);
  EXPECT_EQ(out, "[1,\"a\",[null]]");
  // The same out is passed again and must hold just "[]", so the encoder replaces what was there.
  ASSERT_EQ(encodeJSONArray({}, out), nullptr);
  EXPECT_EQ(out, "[]");
  Value bad[] = {Value::MakeFloat(__builtin_nan(""))};
  Error* e = encodeJSONArray(bad, out);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Text(), "json: unsupported value: NaN");
}

TEST(JSONCodec, KeywordNamesForThePodClient) {
  // The first argument true turns object names into keywords, so the lookup below uses :value and
  // not a string.
  vm::Result r = toValue(true, " {\"value\": [1, 2.5], \"id\": \"x\"} ");
  ASSERT_EQ(r.err, nullptr);
  EXPECT_EQ(shown(vm::Result(r.val.asObject()->ValueAt(vm::InternKeyword("value")))), "[1 2.5]");
}

TEST(TransitCodec, CacheCodes) {
  struct Case {
    int idx;
    const char* code;
  } cases[] = {{0, "^0"}, {1, "^1"}, {43, "^["}, {44, "^10"}, {45, "^11"}, {87, "^1["}, {88, "^20"}, {1935, "^[["}};
  // The digits are the 44 characters from '0' to '[', so codes count in base 44. Index 43 is the
  // last with one digit, 44 becomes "10", 88 is 2 * 44 and becomes "20", and 1935 is 43 * 44 + 43,
  // which is "[[".
  for (const auto& c : cases) EXPECT_EQ(encodeKey(c.idx), c.code) << c.idx;
  EXPECT_TRUE(isCacheRef("^0"));
  EXPECT_FALSE(isCacheRef("^ "));
  EXPECT_FALSE(isCacheRef("~:a"));
  // A string needs at least four characters, and must be a map key or start with ~#, ~$ or ~:. An
  // escaped tilde does not count.
  EXPECT_TRUE(isCacheable("abcd", true));
  EXPECT_FALSE(isCacheable("abc", true));
  EXPECT_FALSE(isCacheable("abcd", false));
  EXPECT_TRUE(isCacheable("~#set", false));
  EXPECT_TRUE(isCacheable("~$ab", false));
  EXPECT_FALSE(isCacheable("~~ab", false));
}

TEST(TransitCodec, BothSidesClearAfter1936Strings) {
  // Codes are never announced in the text, so writer and reader must be given the same strings in
  // the same order. The limit 1936 is 44 * 44, the number of codes with at most two digits.
  transitCache w, r;
  for (int i = 0; i < 1936; i++) {
    std::string k = "~:k" + std::to_string(i);
    EXPECT_EQ(w.write(k, false), k);
    EXPECT_EQ(r.read(k, false), k);
  }
  EXPECT_EQ(w.write("~:k1935", false), "^[[");
  EXPECT_EQ(r.read("^[[", false), "~:k1935");
  // The 1937th clears both tables and takes index 0.
  EXPECT_EQ(w.write("~:new", false), "~:new");
  EXPECT_EQ(r.read("~:new", false), "~:new");
  EXPECT_EQ(w.write("~:new", false), "^0");
  EXPECT_EQ(r.read("^0", false), "~:new");
  // The clear made the writer forget k0, so it goes out in full and takes index 1. The reader was
  // not given it, so for the reader "^1" has no entry.
  EXPECT_EQ(w.write("~:k0", false), "~:k0");
  EXPECT_EQ(r.read("^1", false), "^1") << "a code not yet given again is the text it is";
}

TEST(TransitCodec, EncodeListAndDecode) {
  TransitEncoder enc = NewTransitEncoder();
  std::string out;
  Value args[] = {vm::InternKeyword("abcd"), vm::InternKeyword("abcd"), vm::MakeInt(1)};
  ASSERT_EQ(enc.EncodeList(args, out), nullptr);
  // The tag "~#list" is cacheable too and takes index 0, so the keyword has index 1 and its repeat
  // is "^1". A fresh decoder can rebuild this because the text holds both first uses.
  EXPECT_EQ(out, "[\"~#list\",[\"~:abcd\",\"^1\",1]]");
  vm::Result r = NewTransitDecoder().Decode(out);
  ASSERT_EQ(r.err, nullptr);
  EXPECT_EQ(shown(r), "(:abcd :abcd 1)");
  Value bad[] = {Value::MakeFloat(__builtin_inf())};
  Error* e = NewTransitEncoder().EncodeList(bad, out);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Text(), "json: unsupported value: +Inf") << "EncodeList returns the writer's failure as it is";
  r = NewTransitDecoder().Decode("[");
  ASSERT_NE(r.err, nullptr);
  EXPECT_EQ(r.err->Text(), "transit: invalid JSON: unexpected end of JSON input");
}
