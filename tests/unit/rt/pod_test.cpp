// The pod client's pure parts from C++: reply statuses, the EDN argument
// text, and the digest that checks a cached pod before it runs.
#include <gtest/gtest.h>

#include "rt/pod.h"
#include "rt/pod_cache.h"
#include "support/rt_test_util.h"
#include "vm/data/string.h"

using namespace qk;
using namespace qk::rt;
using qk::rt::testing::list;
using qk::rt::testing::s;
using qk::rt::testing::vec;
using vm::Value;

// A status counts as done when it is the string "done", a list or vector holding that string, or a
// string whose text reads as such a vector, as in ["done"]. The match is exact: "Done" and the
// unquoted word in "[done]" both give false, and so do numbers, nil and an absent value.
TEST(Pod, IsDone) {
  struct Case {
    Value status;
    bool done;
  };
  Case cases[] = {
      {vec({s("done")}), true},
      {vec({s("error"), s("done")}), true},
      {list({s("done")}), true},
      {s("done"), true},
      {s("[\"done\"]"), true},
      {vec({s("error")}), false},
      {vec({}), false},
      {s("Done"), false},
      {s("[done]"), false},
      {vm::MakeInt(1), false},
      {vm::NIL, false},
      {Value(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.done, isDone(c.status)) << (c.status.asObject() ? c.status.String() : "absent");
}

TEST(Pod, EDNArguments) {
  Value args[] = {vm::MakeInt(1), s("a<b"), vm::NIL, vm::TRUE_VALUE, vm::InternKeyword("k"), vec({s("x\"y")})};
  EXPECT_EQ("[1 \"a\\u003cb\" nil true :k [\"x\\\"y\"]]", EDNEncodeArgs(vm::Args(args, 6)));
  EXPECT_EQ("[]", EDNEncodeArgs(vm::Args()));
  EXPECT_EQ("\"tab\\there \\u2028 \\u0001\"", prStr(s("tab\there \u2028 \x01")));
  EXPECT_EQ("false", prStr(vm::FALSE_VALUE));
}

TEST(Pod, Sha256) {
  // The standard's own examples, and lengths around the padding's block edge.
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", sha256Hex(""));
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", sha256Hex("abc"));
  EXPECT_EQ("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
            sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
  EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
            sha256Hex(std::string(1000000, 'a')));
  // Padding adds one byte and an eight-byte length: 55 + 1 + 8 = 64 fills one block exactly.
  EXPECT_EQ("9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318", sha256Hex(std::string(55, 'a')));
  // One byte more no longer fits beside the length, so a second block is needed.
  EXPECT_EQ("b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a", sha256Hex(std::string(56, 'a')));
  // A full block of data, so the padding makes up a block of its own.
  EXPECT_EQ("ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb", sha256Hex(std::string(64, 'a')));
}
