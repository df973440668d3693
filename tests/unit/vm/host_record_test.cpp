// Host records, host variables filled from values, and calling host
// functions with language arguments.
#include <gtest/gtest.h>

#include "support/host_fixtures.h"
#include "support/test_fn.h"
#include "vm/data/coll/array_vector.h"
#include "vm/host/boxed.h"
#include "base/fmt.h"
#include "vm/host/host_func.h"
#include "vm/host/host_record.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/string.h"

namespace qk::vm {
namespace {

using testing::Counter;
using testing::Stat;

Value kw(const char* s) { return InternKeyword(s); }

// The static registers Stat on the first call and hands out that mapping afterwards, so each test
// can run alone or in any order.
StructMapping* statMapping() {
  static StructMapping* m = RegisterStruct<Stat>("os/FileStat");
  return m;
}

TEST(HostRecord, FieldsFromTagsAndNames) {
  StructMapping* m = statMapping();
  EXPECT_EQ(m->HostTypeDesc, Stat::hostType());
  Args fields = m->RecType->Fields();
  std::string names;
  // Each field adds its printed keyword and a space, which is why the expected text ends with one.
  // The comparison fixes the field order too.
  for (Value f : fields) names += f.String() + " ";
  // Private fields and "-" are left out; an empty tag falls back to the name.
  EXPECT_EQ(names, ":name :size :dir? :mode :headers :ratio ");
  EXPECT_EQ(m->RecType->Name(), "os/FileStat");

  // Registering again gives the first mapping, whatever the name; so does
  // the pointer type.
  EXPECT_EQ(RegisterStruct<Stat>("other/Name"), m);
  EXPECT_EQ(RegisterStructType(hostTypeOf<Stat*>(), "x"), m);
  EXPECT_EQ(LookupStructMapping(hostTypeOf<Stat*>()), m);
  EXPECT_EQ(LookupStructMapping(&hostIntType), nullptr);
}

TEST(HostRecord, RegisteringANonStructStopsTheProgram) {
  try {
    RegisterStructType(&hostIntType, "x");
    // Reached only if registration returns normally, which would be the failure.
    ADD_FAILURE();
  } catch (const thrownPanic& p) {
    EXPECT_EQ(p.err->Text(), "RegisterStructType: expected struct, got int");
  }
}

TEST(HostRecord, StructToRecord) {
  StructMapping* m = statMapping();
  Value headers = NewArrayMap({});
  Value kv[] = {NewString("a"), NewString("b")};
  headers = NewArrayMap(kv);
  // The size, 2^40, needs more than 32 bits, and UINT64_MAX shows how an unsigned field is read:
  // its bits become the signed Int -1. The 5 and the 9 sit in fields left out of the record, so
  // they must not appear in the printed text.
  auto* s = gcNew<Stat>(Stat{"f.txt", int64_t(1) << 40, true, UINT64_MAX, headers, 5, 0.25, 9});

  Record* viaPtr = m->StructToRecord(HostValue::ofPtr(s, hostTypeOf<Stat*>()));
  // Both calls pass the same address; only the type says whether it stands for a pointer or for a
  // struct value.
  Record* viaValue = m->StructToRecord(HostValue::ofPtr(s, hostTypeOf<Stat>()));
  EXPECT_EQ(Value(viaPtr).String(),
            "#os/FileStat{:name \"f.txt\", :size 1099511627776, :dir? true, :mode -1, :headers {\"a\" \"b\"}, "
            ":ratio 0.25}");
  // Equality looks at the type and the fields, not at the origin, which differs between these two
  // records.
  EXPECT_TRUE(valueEquiv(viaPtr, viaValue));
  EXPECT_EQ(viaPtr->ValueAt(kw("headers")).asObject(), headers.asObject());  // the map itself
  // The origins differ: the pointer, the record value.
  EXPECT_EQ(viaPtr->Origin().type, hostTypeOf<Stat*>());
  EXPECT_EQ(viaValue->Origin().type, hostTypeOf<Stat>());
  EXPECT_EQ(viaPtr->Unbox().ptr, s);

  // An empty Value slot gives nil.
  auto* bare = gcNew<Stat>(Stat{"", 0, false, 0, Value(), 0, 0, 0});
  Record* r = m->StructToRecord(HostValue::ofPtr(bare, hostTypeOf<Stat*>()));
  // The key is present with a nil value, which ValueAt alone could not tell from a missing key.
  EXPECT_TRUE(r->Contains(kw("headers")));
  EXPECT_TRUE(r->ValueAt(kw("headers")).isNil());
}

TEST(HostRecord, BoxValueMakesRecordsOfMappedTypes) {
  // Makes sure the mapping exists even when this test runs alone.
  StructMapping* m = statMapping();
  auto* s = gcNew<Stat>(Stat{"d", 1, true, 0, NIL, 0, 0, 0});
  void* p = s;
  // A view holds the address of the variable: for a pointer type that is the address of p, for the
  // struct type below it is the struct itself.
  Result r = BoxValue(HostView{hostTypeOf<Stat*>(), &p});
  ASSERT_TRUE(r.val.is<Record>());
  EXPECT_EQ(r.val.Type(), m->RecType);
  EXPECT_TRUE(r.val->ValueAt(kw("dir?")).isTrue());
  Result byValue = BoxValue(HostView{hostTypeOf<Stat>(), s});
  ASSERT_TRUE(byValue.val.is<Record>());
}

// A run of capitals stays one word, and its last capital starts the next word when a small letter
// follows: HTTPServer splits before "Server", while userID ends in the single word "id". The
// leading Ä keeps its case, unlike the ASCII capitals.
TEST(CamelToKebab, Examples) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"RemoteAddr", "remote-addr"}, {"URI", "uri"}, {"HTTPServer", "http-server"}, {"userID", "user-id"},
      {"IsDir", "is-dir"},           {"", ""},       {"already-kebab", "already-kebab"}, {"ÄbcDef", "Äbc-def"},
  };
  for (const auto& c : cases) EXPECT_EQ(camelToKebab(c.in), c.out) << c.in;
}

TEST(UnboxInto, RulesByTargetKind) {
  std::string_view text;
  // A keyword fills a string target with its name, without the colon.
  ASSERT_EQ(unboxInto(HostTarget{&hostStringType, &text}, kw("key")), nullptr);
  EXPECT_EQ(text, "key");

  bool b = false;
  Error* e = unboxInto(HostTarget{&hostBoolType, &b}, NewString("x"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Text(), "cannot convert \"x\" (quenk.lang.String) to bool");
  ASSERT_EQ(unboxInto(HostTarget{&hostBoolType, &b}, TRUE_VALUE), nullptr);
  EXPECT_TRUE(b);

  int8_t small = 0;
  // Integers are cut to the width of the target without an error: 300 - 256 = 44 for eight bits,
  // and -1 becomes 65535 for sixteen unsigned bits.
  ASSERT_EQ(unboxInto(HostTarget{&hostInt8Type, &small}, MakeInt(300)), nullptr);
  EXPECT_EQ(small, 44);
  uint16_t u = 0;
  ASSERT_EQ(unboxInto(HostTarget{&hostUint16Type, &u}, MakeInt(-1)), nullptr);
  EXPECT_EQ(u, 65535);
  float f = 0;
  ASSERT_EQ(unboxInto(HostTarget{&hostFloat32Type, &f}, MakeInt(3)), nullptr);
  EXPECT_EQ(f, 3.0f);

  auto* c = gcNew<Counter>();
  Counter* target = nullptr;
  // The target variable is itself a pointer, so the boxed pointer is stored in it and no Counter
  // is copied.
  ASSERT_EQ(unboxInto(HostTarget{hostTypeOf<Counter*>(), &target}, NewBoxed(HostValue::ofPtr(c, hostTypeOf<Counter*>()))),
            nullptr);
  EXPECT_EQ(target, c);
  EXPECT_NE(unboxInto(HostTarget{hostTypeOf<Counter*>(), &target}, MakeInt(1)), nullptr);
  EXPECT_EQ(target, c);  // nothing stored on failure
}

TEST(UnboxSliceInto, FillsAFreshList) {
  Value three[] = {MakeInt(1), MakeInt(2), MakeInt(3)};
  HostList<int64_t> ints;
  ASSERT_EQ(unboxInto(HostTarget{hostTypeOf<HostList<int64_t>>(), &ints}, NewArrayVector(three)), nullptr);
  ASSERT_EQ(ints.len, 3u);
  EXPECT_EQ(ints.data[0], 1);
  EXPECT_EQ(ints.data[2], 3);

  // Starts with null data and length 7, so the checks below can only pass if both members were
  // written. An empty list yields length 0 with data that is not null.
  HostList<int64_t> empty{nullptr, 7};
  ASSERT_EQ(unboxSliceInto(HostTarget{hostTypeOf<HostList<int64_t>>(), &empty}, EmptyList), nullptr);
  EXPECT_EQ(empty.len, 0u);
  EXPECT_NE(empty.data, nullptr);

  // The first element that fits no rule fails the whole list; the target is
  // left unchanged.
  Value mixed[] = {MakeInt(1), NewString("x")};
  // The first element would fit and the second would not, so a conversion that wrote its progress
  // into the target would change the length from 3.
  HostList<int64_t> kept{ints.data, 3};
  Error* e = unboxInto(HostTarget{hostTypeOf<HostList<int64_t>>(), &kept}, NewArrayVector(mixed));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Text(), "cannot convert \"x\" (quenk.lang.String) to int");
  EXPECT_EQ(kept.len, 3u);
}

// ---- Host functions ----

std::string_view joinTwo(std::string_view a, std::string_view b) {
  std::string s = std::string(a) + "+" + std::string(b);
  // The joined text is copied to collector memory because the local string dies on return and a
  // view of it would dangle.
  return {gcStrdup(s), s.size()};
}

int64_t countRest(std::string_view first, HostRest<std::string_view> rest) {
  // Packs both inputs into one number, hundreds for the length of the first argument and units for
  // the count of the rest: "abc" with two more gives 302.
  return static_cast<int64_t>(first.size() * 100 + rest.items.len);
}

HostReturn<int64_t> halve(int64_t n) {
  // Returns a value together with the error, so a test can see what becomes of the value when the
  // call fails.
  if (n % 2) return {n, Errorf("odd: %d", n)};
  return {n / 2, nullptr};
}

void nothing() {}

TEST(HostFunction, ConvertsArgumentsAndResults) {
  HostValue join = hostFunction<&joinTwo>();
  EXPECT_EQ(hostFuncArity(join), 2);
  // The signature text is derived from the C++ parameter and result types; a string_view appears
  // as string.
  EXPECT_STREQ(join.type->fullName, "func(string, string) string");
  Value two[] = {NewString("a"), NewString("b")};
  EXPECT_EQ(callHostFunction(join, two).val.String(), "\"a+b\"");
  // nil passes the zero value.
  Value withNil[] = {NIL, NewString("b")};
  EXPECT_EQ(callHostFunction(join, withNil).val.String(), "\"+b\"");
  // A wrong count or an argument the function cannot take are errors.
  EXPECT_EQ(callHostFunction(join, Args(two, 1)).err->Text(), "wrong number of arguments 1");
  Value bad[] = {MakeInt(1), NewString("b")};
  EXPECT_EQ(callHostFunction(join, bad).err->Text(), "cannot convert 1 (quenk.lang.Int) to string");

  // A function without a result gives nil.
  EXPECT_TRUE(callHostFunction(hostFunction<&nothing>(), {}).val.isNil());
}

TEST(HostFunction, Variadic) {
  HostValue f = hostFunction<&countRest>();
  EXPECT_TRUE(hostFuncVariadic(f));
  // The rest parameter counts towards the arity, although a call may leave it empty.
  EXPECT_EQ(hostFuncArity(f), 2);
  EXPECT_STREQ(f.type->fullName, "func(string, ...string) int");
  Value three[] = {NewString("abc"), NewString("x"), NewString("y")};
  EXPECT_EQ(callHostFunction(f, three).val.asInt(), 302);
  EXPECT_EQ(callHostFunction(f, Args(three, 1)).val.asInt(), 300);
  // The fixed parameter before the rest is still required, so a call with no arguments fails.
  EXPECT_FALSE(callHostFunction(f, {}).ok());
}

TEST(HostFunction, ValueAndErrorResults) {
  HostValue f = hostFunction<&halve>();
  Value even[] = {MakeInt(8)};
  Result ok = callHostFunction(f, even);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.val.asInt(), 4);
  Value odd[] = {MakeInt(7)};
  Result r = callHostFunction(f, odd);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err->Text(), "odd: 7");
  EXPECT_EQ(r.val.asInt(), 7);  // beside the converted first result
}

TEST(HostFunction, MethodsTakeTheReceiverFirst) {
  auto* c = gcNew<Counter>();
  HostMethod add = Counter::methods()[0];
  EXPECT_STREQ(add.name, "Add");
  // The receiver is an ordinary first parameter in the type, so the method can be called like a
  // free function.
  EXPECT_STREQ(add.type->fullName, "func(*main.Counter, int) int");
  HostValue fn = HostValue::ofPtr(const_cast<HostFunc*>(add.fn), add.type);
  Value args[] = {NewBoxed(HostValue::ofPtr(c, hostTypeOf<Counter*>())), MakeInt(5)};
  EXPECT_EQ(callHostFunction(fn, args).val.asInt(), 5);
  // The second call gives 10 because both calls act on the same Counter through the boxed pointer,
  // rather than on a copy.
  EXPECT_EQ(callHostFunction(fn, args).val.asInt(), 10);
  EXPECT_EQ(c->N, 10);
}

int64_t applyTwice(HostFn<int64_t(int64_t)> f, int64_t x) { return f(f(x)); }

// The callback's own result type has room for an error, which this function passes straight on to
// its caller.
HostReturn<int64_t> applyChecked(HostFn<HostReturn<int64_t>(int64_t)> f, int64_t x) { return f(x); }

TEST(HostCallback, LanguageFunctionsFillFunctionParameters) {
  Value inc = testing::fn([](Args a) -> Result { return MakeInt(a[0].asInt() + 1); });
  Value args[] = {inc, MakeInt(5)};
  // The language function runs twice, 5 to 6 to 7, with each argument and result converted on the
  // way.
  EXPECT_EQ(callHostFunction(hostFunction<&applyTwice>(), args).val.asInt(), 7);

  // A failing function: with an error result the error goes there ...
  Error* boom = Errorf("boom");
  Value failing = testing::fn([boom](Args) -> Result { return boom; });
  Value checked[] = {failing, MakeInt(1)};
  // Compares pointers: the caller receives the same error object, not a new one built from its
  // text.
  EXPECT_EQ(callHostFunction(hostFunction<&applyChecked>(), checked).err, boom);

  // ... without one it is logged on standard error, and the host sees the
  // zero value.
  Value plain[] = {failing, MakeInt(1)};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Both streams are captured around this call alone. The inner and the outer callback each fail
  // and yield 0, so the result is 0, and the call still succeeds because applyTwice has no error
  // result.
  Result r = callHostFunction(hostFunction<&applyTwice>(), plain);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.val.asInt(), 0);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("boom"), std::string::npos) << err;
}

}  // namespace
}  // namespace qk::vm
