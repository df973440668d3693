// Host value boxing: boxed type objects, Boxed values, BoxValue's rules.
#include <gtest/gtest.h>

#include "support/host_fixtures.h"
#include "vm/data/coll/array_vector.h"
#include "vm/ref/atom.h"
#include "vm/host/boxed.h"
#include "vm/data/lang_errors.h"
#include "base/fmt.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/string.h"
#include "vm/data/typed_array.h"

namespace qk::vm {
namespace {

using testing::Counter;

// Wraps the pointer, not the Counter it points at, so a null c still gives a typed host value.
// FieldLookup relies on that for its absent pointer.
HostValue counterPtr(Counter* c) { return HostValue::ofPtr(c, hostTypeOf<Counter*>()); }

// storage is the address where the host value lies, not the value itself. For a pointer or map
// type the caller therefore passes the address of a variable holding the pointer, while for a
// struct type the struct's own address will do.
Result box(const HostType* t, const void* storage, bool readable = true) {
  return BoxValue(HostView{t, storage, readable});
}

TEST(BoxedType, OnePerHostType) {
  auto* a = gcNew<Counter>();
  auto* b = gcNew<Counter>();
  Boxed* x = NewBoxed(counterPtr(a));
  Boxed* y = NewBoxed(counterPtr(b));
  // The type objects are compared by address: two different Counter pointers must share one of
  // them, or type comparisons by identity would fail.
  EXPECT_EQ(x->Type(), y->Type());
  EXPECT_EQ(x->Type()->Name(), "go.*main.Counter");
  EXPECT_EQ(x->Type()->Type(), TypeType);
  EXPECT_EQ(x->Unbox().ptr, a);

  // Two unnamed pointer types: two type objects with their own names.
  int64_t i = 1;
  std::string_view s = "s";
  BoxedType* pi = valueType(HostValue::ofPtr(&i, hostPointerTo(&hostIntType)));
  BoxedType* ps = valueType(HostValue::ofPtr(&s, hostPointerTo(&hostStringType)));
  EXPECT_NE(pi, ps);
  EXPECT_EQ(pi->Name(), "go.*int");
  EXPECT_EQ(ps->Name(), "go.*string");
  EXPECT_FALSE(pi->HasMethods());
  // A type object unboxes to its host type descriptor. The comparison is by address, so
  // hostPointerTo has to return the same descriptor for the same element type each time.
  EXPECT_EQ(pi->Unbox().ptr, hostPointerTo(&hostIntType));
}

TEST(BoxedType, BoxConvertsOrRefuses) {
  BoxedType* count = valueType(&testing::myIntType);
  // A plain host int is accepted for the named type. The result carries the type object count,
  // while the host value inside keeps its Int kind.
  Result r = count->Box(HostValue::ofInt(3));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.val.is<Boxed>());
  EXPECT_EQ(r.val.Type(), count);
  EXPECT_EQ(r.val.Unbox().k, HostValue::K::Int);  // the unconverted value

  // The second argument of ofString is the length. The error names the host type of the input
  // first and the type object's own name, with its go. prefix, second.
  Result bad = count->Box(HostValue::ofString("x", 1));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err->Text(), "TypeError: string can't be boxed as go.main.Count");
  EXPECT_FALSE(count->Box(HostValue::none()).ok());
}

TEST(Boxed, PrintsTypeAndHostValue) {
  int64_t n = 5;
  // ofPtr with a type that is not a pointer means "the value stored at this address", so the 5 is
  // printed. The Counter below has a pointer type, so its address is printed instead.
  Boxed* b = NewBoxed(HostValue::ofPtr(&n, &testing::myIntType));
  EXPECT_EQ(Value(b).String(), "<go.main.Count 5>");
  auto* c = gcNew<Counter>();
  EXPECT_EQ(Value(NewBoxed(counterPtr(c))).String(), Sprintf("<go.*main.Counter %p>", static_cast<void*>(c)));
}

TEST(Boxed, InvokesHostMethodsWithItselfAsReceiver) {
  auto* c = gcNew<Counter>();
  Boxed* b = NewBoxed(counterPtr(c));
  // Only the explicit argument is listed, because the Boxed supplies itself as the receiver. The
  // calls return the running total, 5 and then 10, and c->N ends at 10, which shows that they work
  // on the original Counter and not on a copy.
  Value five[] = {MakeInt(5)};
  Result r = b->InvokeMethod(NewSymbol("Add"), five);
  ASSERT_TRUE(r.ok()) << r.err->Text();
  EXPECT_EQ(r.val.asInt(), 5);
  EXPECT_EQ(b->InvokeMethod(NewSymbol("Add"), five).val.asInt(), 10);
  EXPECT_EQ(c->N, 10);
  Value prefix[] = {NewString("p")};
  EXPECT_EQ(b->InvokeMethod(NewSymbol("Describe"), prefix).val.String(), "\"p\"");
  EXPECT_EQ(b->InvokeMethod(NewSymbol("Missing"), {}).err->Text(), "method Missing not found in go.*main.Counter");
  // The method's arity counts the receiver.
  Value m = static_cast<BoxedType*>(b->Type())->Method("Add");
  ASSERT_TRUE(m.isPresent());
  EXPECT_EQ(m->Arity(), 2);
  EXPECT_EQ(m.Type(), NativeFnType);
}

TEST(NativeFnType, BoxesHostFunctionsOnly) {
  Result r = NativeFnType->Box(HostValue::ofInt(3));
  ASSERT_FALSE(r.ok());
  // Here a refusal carries nil beside the error. Named plain kinds differ: their refusal carries a
  // zero value.
  EXPECT_TRUE(r.val.isNil());
  EXPECT_EQ(r.err->Text(), "TypeError: int64 can't be boxed into quenk.lang.NativeFn");
}

// A host type whose methods cannot all be wrapped: the type object is made
// without them, and the reason goes to standard error, never standard output.
struct Odd {
  static std::span<const HostMethod> methods() {
    // The method's type is hostIntType, which is no function type, so wrapping it as a native
    // function must fail with a TypeError.
    static const HostMethod ms[] = {{"Broken", &hostIntType, nullptr}};
    return ms;
  }
  static const HostType* hostPtrType() {
    // Static storage keeps the descriptor at one address for the whole run, which matters because
    // type objects belong to a host type and refer back to its descriptor.
    static const HostType t{.fullName = "*main.Odd", .bareName = "Odd", .kind = HostKind::Pointer,
                            .size = sizeof(void*), .methods = methods};
    return &t;
  }
};

TEST(BoxedType, MethodsThatCannotBeWrappedAreLeftOut) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Both streams have to be captured before this call, since the message is written while the type
  // object is being made.
  BoxedType* t = valueType(hostTypeOf<Odd*>());
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  // rfind with position 0 matches only at the very start, so this checks the prefix and leaves the
  // rest of the message free.
  EXPECT_EQ(err.rfind("Odd boxing method failed TypeError: ", 0), 0u) << err;
  EXPECT_TRUE(t->Method("Broken").isAbsent());

  // A wrapper that gives something other than a native function.
  static const HostType other{.fullName = "*main.Other", .bareName = "Other", .kind = HostKind::Pointer,
                              .size = sizeof(void*), .methods = Counter::methods};
  // theNativeFnType is shared by the whole process, so its box function is saved here and put back
  // below. The type object for other has to be made between the swap and the restore. Its methods
  // are Counter's, which wrap normally elsewhere, so the replaced function, which succeeds but
  // returns an int, is the only cause of the failure.
  BoxFn saved = theNativeFnType.box;
  theNativeFnType.box = [](ValueType*, const HostValue&) -> Result { return MakeInt(1); };
  ::testing::internal::CaptureStderr();
  BoxedType* o = valueType(&other);
  err = ::testing::internal::GetCapturedStderr();
  // Restored before the checks, so that they and later tests run with the real box function.
  theNativeFnType.box = saved;
  EXPECT_NE(err.find("Other boxed method is not a native fn"), std::string::npos) << err;
  // The type object keeps the method set it was made with: Add stays absent even though boxing
  // functions works again.
  EXPECT_TRUE(o->Method("Add").isAbsent());
  EXPECT_EQ(NewBoxed(HostValue::ofPtr(nullptr, &other))->InvokeMethod(NewSymbol("Add"), {}).err->Text(),
            "method Add not found in go.*main.Other");
}

TEST(Boxed, MethodErrors) {
  int8_t small = 1;
  Boxed* b = NewBoxed(HostValue::ofPtr(&small, &hostInt8Type));
  // A host type that declares no methods gets this text. The type Other above does declare some,
  // so a failed lookup there says "not found" instead.
  EXPECT_EQ(b->InvokeMethod(NewSymbol("Foo"), {}).err->Text(), "go.int8 doesn't have any methods");
}

TEST(Boxed, FieldLookup) {
  auto* c = gcNew<Counter>();
  c->N = 41;
  c->Label = "ticks";
  Boxed* viaPtr = NewBoxed(counterPtr(c));
  // A field can be named by keyword, string or symbol. A key of another kind, such as the int 0,
  // gives nil rather than an error.
  EXPECT_EQ(viaPtr->ValueAt(InternKeyword("N")).asInt(), 41);
  EXPECT_EQ(viaPtr->ValueAt(NewString("Label")).String(), "\"ticks\"");
  EXPECT_EQ(viaPtr->ValueAt(NewSymbol("N")).asInt(), 41);
  EXPECT_TRUE(viaPtr->ValueAt(MakeInt(0)).isNil());
  EXPECT_TRUE(viaPtr->ValueAt(InternKeyword("Missing")).isNil());
  EXPECT_TRUE(viaPtr->ValueAt(InternKeyword("hidden")).isNil());  // not exposed
  EXPECT_EQ(viaPtr->ValueAtOr(InternKeyword("Missing"), MakeInt(9)).asInt(), 9);

  // A struct value boxes as a copy and answers the same lookups.
  Result r = box(hostTypeOf<Counter>(), c);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.val.is<Boxed>());
  EXPECT_EQ(r.val->ValueAt(InternKeyword("N")).asInt(), 41);
  EXPECT_EQ(r.val.String(), "<go.main.Counter {41 ticks 7}>");

  // An absent pointer answers the default.
  EXPECT_TRUE(NewBoxed(counterPtr(nullptr))->ValueAt(InternKeyword("N")).isNil());
}

TEST(BoxValue, Scalars) {
  bool t = true;
  int64_t i = 42;
  float f = 1.5f;
  std::string_view s = "hi";
  EXPECT_TRUE(box(&hostBoolType, &t).val.isTrue());
  EXPECT_EQ(box(&hostIntType, &i).val.asInt(), 42);
  // 1.5 is exact in both float widths, so widening keeps it equal. A value such as 0.1f would not
  // compare equal to 0.1.
  EXPECT_EQ(box(&hostFloat32Type, &f).val.asFloat(), 1.5);
  EXPECT_TRUE(box(&hostFloat32Type, &f).val.isFloat());
  EXPECT_EQ(box(&hostStringType, &s).val.String(), "\"hi\"");
  // A sized integer has no rule of its own: it stays a host value.
  int32_t c = 7;
  Result r = box(&hostInt32Type, &c);
  ASSERT_TRUE(r.val.is<Boxed>());
  EXPECT_EQ(r.val.String(), "<go.int32 7>");
}

TEST(BoxValue, NamedTypesOnPlainKindsAreRefused) {
  bool b = true;
  int64_t i = 1;
  std::string_view s = "x";
  struct Case {
    const HostType* t;
    const void* storage;
    const char* text;
    const char* zero;
  } cases[] = {
      {&testing::myBoolType, &b, "TypeError: Flag can't be boxed as quenk.lang.Boolean", "false"},
      {&testing::myIntType, &i, "TypeError: Count can't be boxed as quenk.lang.Int", "0"},
      {&testing::myTextType, &s, "TypeError: Name can't be boxed as quenk.lang.String", "\"\""},
  };
  // The error uses the bare type name, without the go.main. prefix. The value beside it is the
  // zero of the language type (false, 0 or an empty string), not nil, so a caller must test ok()
  // and cannot tell a refusal from the value alone.
  for (const auto& c : cases) {
    Result r = box(c.t, c.storage);
    ASSERT_FALSE(r.ok()) << c.t->fullName;
    EXPECT_EQ(r.err->Text(), c.text);
    EXPECT_EQ(r.val.String(), c.zero);
  }
}

TEST(BoxValue, Lists) {
  // A default-constructed list is absent and boxes to nil. The next one has an address and length
  // 0, so it is empty but present and becomes a typed array with no elements.
  HostList<int64_t> absent;
  EXPECT_TRUE(box(hostSliceOf(&hostInt64Type), &absent).val.isNil());

  int64_t none[1];
  HostList<int64_t> empty{none, 0};
  Result e = box(hostSliceOf(&hostInt64Type), &empty);
  ASSERT_TRUE(e.val.is<TypedArray>());
  EXPECT_EQ(e.val.as<TypedArray>()->arrayKind(), ArrayInt);
  EXPECT_EQ(e.val.as<TypedArray>()->RawCount(), 0);

  // Numbers are copied: later host changes are not seen.
  int64_t ints[] = {1, 2, 3};
  HostList<int64_t> il{ints, 3};
  Result ia = box(hostSliceOf(&hostInt64Type), &il);
  ints[0] = 99;
  EXPECT_EQ(ia.val.String(), Value(ia.val).String());
  EXPECT_EQ(ia.val.as<TypedArray>()->Get(0).asInt(), 1);

  double ds[] = {0.5};
  HostList<double> dl{ds, 1};
  EXPECT_EQ(box(hostSliceOf(&hostFloat64Type), &dl).val.as<TypedArray>()->arrayKind(), ArrayFloat);

  uint8_t bytes[] = {'a', 'b'};
  HostList<uint8_t> bl{bytes, 2};
  // A list of bytes becomes text rather than a typed array of numbers.
  EXPECT_EQ(box(hostSliceOf(&hostUint8Type), &bl).val.String(), "\"ab\"");

  std::string_view texts[] = {"x", "y"};
  HostList<std::string_view> tl{texts, 2};
  Result v = box(hostSliceOf(&hostStringType), &tl);
  ASSERT_TRUE(v.val.is<ArrayVector>());
  EXPECT_EQ(v.val.String(), "[\"x\" \"y\"]");

  // A failing element fails the whole list, with the element's error as cause.
  bool flags[] = {true};
  HostList<bool> fl{flags, 1};
  // The storage holds plain bools, but the element type is the named Flag, which is refused by
  // itself as shown above. The list reports its own error first and the element's error after
  // "caused by".
  Result bad = box(hostSliceOf(&testing::myBoolType), &fl);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.val.isNil());
  EXPECT_NE(bad.err->Text().find("can't be boxed\n\tcaused by TypeError: Flag can't be boxed as"), std::string::npos)
      << bad.err->Text();
}

TEST(BoxValue, LanguageValuesComeBackUnchanged) {
  Value kw = InternKeyword("k");
  Result r = ToQuenk(HostValue::ofObject(kw.asObject()));
  // Compared by address: a language object passed through the host comes back as the same object,
  // not an equal copy.
  EXPECT_EQ(r.val.asObject(), kw.asObject());
  Value held = NewString("x");
  EXPECT_EQ(box(&hostValueType, &held).val.asObject(), held.asObject());
  Value empty;
  EXPECT_TRUE(box(&hostValueType, &empty).val.isNil());
  HostValue anyInt = HostValue::ofInt(3);
  // An int held in an any stays a host value, whereas the same int described by hostIntType
  // becomes a language Int.
  EXPECT_TRUE(box(&hostAnyType, &anyInt).val.is<Boxed>());
}

TEST(BoxValue, TablesBecomeMaps) {
  // Keys and values lie in parallel arrays, of which the first n entries are in use.
  struct Table {
    std::string_view keys[3];
    int64_t vals[3];
    size_t n;
  };
  static const HostType tableType{
      .fullName = "map[string]int", .kind = HostKind::Map, .size = sizeof(void*), .elem = &hostIntType,
      .key = &hostStringType,
      .mapRange = [](const void* t, void (*each)(void*, const void*, const void*), void* ctx) {
        auto* tab = static_cast<const Table*>(t);
        // each receives the addresses of a key and a value, the same storage convention that box
        // uses, and ctx is handed through untouched.
        for (size_t i = 0; i < tab->n; ++i) each(ctx, &tab->keys[i], &tab->vals[i]);
      }};
  // The key "a" occurs twice, with 1 and then 3. Three entries therefore give a map of two, and
  // "a" ends as 3 because entries are added in range order.
  auto* tab = gcNew<Table>(Table{{"a", "b", "a"}, {1, 2, 3}, 3});
  // The storage of a map type is a pointer to the table, so the address of handle is passed. A
  // null handle boxes to nil.
  void* handle = tab;
  Result r = box(&tableType, &handle);
  ASSERT_TRUE(r.val.is<PersistentMap>());
  EXPECT_EQ(r.val.as<PersistentMap>()->count, 2);
  EXPECT_EQ(r.val->ValueAt(NewString("a")).asInt(), 3);  // the later entry wins
  void* absent = nullptr;
  EXPECT_TRUE(box(&tableType, &absent).val.isNil());
}

TEST(BoxValue, PointersAndRecordsWithoutMapping) {
  auto* c = gcNew<Counter>();
  void* p = c;
  Result r = box(hostTypeOf<Counter*>(), &p);
  ASSERT_TRUE(r.val.is<Boxed>());
  EXPECT_EQ(r.val.Unbox().ptr, c);
  void* null = nullptr;
  // BoxValue turns a null pointer into nil, unlike NewBoxed, which wraps it.
  EXPECT_TRUE(box(hostTypeOf<Counter*>(), &null).val.isNil());

  Result hidden = box(hostTypeOf<Counter*>(), &p, false);
  ASSERT_FALSE(hidden.ok());
  EXPECT_NE(hidden.err->Text().find("is not boxable"), std::string::npos);
  int64_t i = 1;
  // An int would otherwise convert, so an unreadable view is refused whatever rule its type has.
  EXPECT_NE(box(&hostIntType, &i, false).err->Text().find("is not boxable"), std::string::npos);
}

TEST(BoxValue, InvalidView) {
  Result r = ToQuenk(HostValue::none());
  ASSERT_FALSE(r.ok());
  // An invalid view has no type to name, which leaves the two spaces after the colon.
  EXPECT_EQ(r.err->Text(), "TypeError:  can't be boxed");
}

TEST(ToQuenk, ProgramArguments) {
  std::string_view args[] = {"qk", "-e", "1"};
  HostList<std::string_view> list{args, 3};
  // The list is passed by its address together with the list type, so it takes the same path as a
  // string slice in the Lists test.
  Result r = ToQuenk(HostValue::ofPtr(&list, hostTypeOf<HostList<std::string_view>>()));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.val.String(), "[\"qk\" \"-e\" \"1\"]");
  EXPECT_EQ(ToQuenk(HostValue::ofString("s", 1)).val.String(), "\"s\"");
  EXPECT_EQ(ToQuenk(HostValue::ofFloat(2.5)).val.asFloat(), 2.5);
}

TEST(AtomType, BoxesTheHostValueIntoANewAtom) {
  Result r = AtomType->Box(HostValue::ofInt(5));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.val.is<Atom>());
  // The atom holds the converted language Int, not a Boxed. When that conversion fails, as for
  // none below, no atom is made.
  EXPECT_EQ(r.val->Deref().asInt(), 5);
  Result bad = AtomType->Box(HostValue::none());
  EXPECT_FALSE(bad.ok());
  EXPECT_TRUE(bad.val.isNil());
}

}  // namespace
}  // namespace qk::vm
