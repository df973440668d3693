/*
 * Pins down the fixed-size typed arrays: how each element kind converts or refuses a stored value,
 * and how arrays act as functions, lookups, sequences and host slices. Set returns null on success
 * and an error otherwise, while Invoke carries its error in the Result. Several tests turn on
 * sharing: a sequence and an unboxed slice see the array's live elements, whereas Clone and Conj
 * produce separate arrays.
 */
#include <gtest/gtest.h>

#include "vm/data/num/bigint.h"
#include "vm/data/host_type.h"
#include "vm/data/coll/list.h"
#include "vm/data/string.h"
#include "vm/data/typed_array.h"
#include "vm/data/types.h"

using namespace qk;
using namespace qk::vm;

namespace {
// The placeholder turns a missing error into a readable mismatch instead of a null dereference.
std::string errText(Error* e) { return e ? e->Text() : "<no error>"; }
}  // namespace

TEST(TypedArray, NewArraysPrint) {
  EXPECT_EQ(Value(NewObjectArray(3)).String(), "#object-array[nil nil nil]");
  EXPECT_EQ(Value(NewIntArray(2)).String(), "#int-array[0 0]");
  EXPECT_EQ(Value(NewFloatArray(2)).String(), "#double-array[0.0 0.0]");
  EXPECT_EQ(Value(NewByteArray(0)).String(), "#byte-array[]");
  // Empty() does not keep the element kind: a float array gives an empty object array.
  EXPECT_EQ(Value(NewFloatArray(1)->Empty()).String(), "#object-array[]");
}

TEST(TypedArray, StoreByKind) {
  struct Case {
    TypedArray* arr;
    Value v;
    std::string want;  // the element printed after the store, or the error
  };
  // A byte keeps the low eight bits, so 300 becomes 300 - 256 = 44 and -1 becomes 255. The long
  // bigint is 2^70: too big for an int64, but exact as a double because it is a power of two.
  const Case cases[] = {
      {NewByteArray(1), MakeInt(300), "44"},
      {NewByteArray(1), MakeInt(-1), "255"},
      {NewByteArray(1), Value::MakeFloat(1.0), "byte-array expects Int, got quenk.lang.Float"},
      {NewIntArray(1), MakeInt(int64_t{1} << 40), "1099511627776"},
      {NewIntArray(1), Value::MakeFloat(1.5), "int-array expects Int, got quenk.lang.Float"},
      {NewIntArray(1), NewString("x"), "int-array expects Int, got quenk.lang.String"},
      {NewIntArray(1), NewBigIntFromString("5"), "5"},
      {NewIntArray(1), NewBigIntFromString("1180591620717411303424"), "bigint too large for int-array"},
      {NewFloatArray(1), MakeInt(3), "3.0"},
      {NewFloatArray(1), NewBigIntFromString("1180591620717411303424"), "1180591620717411303424.0"},
      {NewFloatArray(1), Value::MakeFloat32(0.5), "0.5"},
      {NewFloatArray(1), NewString("x"), "double-array expects numeric, got quenk.lang.String"},
      {NewObjectArray(1), InternKeyword("k"), ":k"},
  };
  for (const Case& c : cases) {
    // Read before the store so that a refused value can be shown to have left the slot alone.
    std::string before = c.arr->Get(0).String();
    Error* err = c.arr->Set(0, c.v);
    if (err) {
      EXPECT_EQ(err->Text(), c.want);
      EXPECT_EQ(c.arr->Get(0).String(), before);  // nothing stored
    } else {
      EXPECT_EQ(c.arr->Get(0).String(), c.want);
    }
  }
}

TEST(TypedArray, CalledAsFunction) {
  TypedArray* a = NewIntArray(2);
  ASSERT_EQ(a->Set(1, MakeInt(9)), nullptr);
  // Args only views the braced values; they live until the end of the full expression that makes
  // the call, so the view must not be kept beyond it.
  auto call = [&](std::initializer_list<Value> args) { return a->Invoke(Args(args.begin(), args.size())); };
  EXPECT_EQ(a->Arity(), 1);
  EXPECT_EQ(call({MakeInt(1)}).val.asInt(), 9);
  EXPECT_EQ(errText(call({MakeInt(-1)}).err), "array index -1 out of bounds for length 2");
  EXPECT_EQ(errText(call({MakeInt(2)}).err), "array index 2 out of bounds for length 2");
  EXPECT_EQ(errText(call({}).err), "wrong number of arguments 0");
  EXPECT_EQ(errText(call({MakeInt(0), MakeInt(0)}).err), "wrong number of arguments 2");
  EXPECT_EQ(errText(call({Value::MakeFloat(0)}).err), "array index must be Int");

  // The same bad indexes and key types that make Invoke fail just select the default here.
  for (Value k : {MakeInt(-1), MakeInt(2), Value::MakeFloat(1.0), NIL})
    EXPECT_EQ(a->ValueAtOr(k, InternKeyword("d")).String(), ":d") << k.String();
  EXPECT_TRUE(a->ValueAt(MakeInt(5)).isNil());
}

TEST(TypedArray, Sequences) {
  // An empty array has no sequence at all: Seq() gives null, not an empty sequence object.
  EXPECT_EQ(NewIntArray(0)->Seq(), nullptr);
  TypedArray* a = NewIntArray(3);
  for (int i = 0; i < 3; i++) ASSERT_EQ(a->Set(i, MakeInt(i + 1)), nullptr);
  Object* s = a->Seq();
  EXPECT_EQ(Value(s).String(), "(1 2 3)");
  EXPECT_EQ(s->RawCount(), 3);
  EXPECT_EQ(s->Next()->RawCount(), 2);
  Object* last = s->Next()->Next();
  EXPECT_EQ(last->Next(), nullptr);
  // At the end Next() answers null while More() answers the empty list, so callers of More() need
  // no null check.
  EXPECT_EQ(last->More(), EmptyList);
  // Indexes count from the start of the sequence, not of the array: s->Next() begins at array slot
  // 1, so its index 1 is slot 2, which holds 3.
  EXPECT_EQ(s->Next()->ValueAt(MakeInt(1)).asInt(), 3);
  EXPECT_TRUE(s->Next()->ValueAt(MakeInt(2)).isNil());
  EXPECT_EQ(Value(s->Cons(MakeInt(0))).String(), "(0 1 2 3)");
  EXPECT_EQ(s->Empty().asObject(), EmptyList);

  // The sequence reads the live array.
  ASSERT_EQ(a->Set(2, MakeInt(30)), nullptr);
  EXPECT_EQ(Value(s).String(), "(1 2 30)");
  // The copy made for the metadata still reads the same array, so it shows the 30 as well.
  EXPECT_EQ(Value(s->WithMeta(NIL)).String(), "(1 2 30)");
}

TEST(TypedArray, ConjCloneMeta) {
  TypedArray* b = NewByteArray(2);
  ASSERT_EQ(b->Set(0, MakeInt(7)), nullptr);
  // A string does not fit a byte array, so conj builds an object array one longer; the bytes 7 and
  // 0 arrive there as Ints and b keeps its kind and length.
  Value c = b->Conj(NewString("x"));
  ASSERT_TRUE(c.is<TypedArray>());
  EXPECT_EQ(c.as<TypedArray>()->arrayKind(), ArrayObject);
  EXPECT_TRUE(c.as<TypedArray>()->Get(0).isInt());
  EXPECT_EQ(c.String(), "#object-array[7 0 \"x\"]");
  EXPECT_EQ(Value(b).String(), "#byte-array[7 0]");

  // Unlike Conj, Clone keeps the element kind, and a write to the copy must not reach b.
  TypedArray* copy = b->Clone();
  ASSERT_EQ(copy->Set(0, MakeInt(1)), nullptr);
  EXPECT_EQ(b->Get(0).asInt(), 7);
  EXPECT_EQ(copy->arrayKind(), ArrayByte);

  // Metadata is not stored: WithMeta hands back the very same array and Meta stays nil.
  EXPECT_EQ(b->WithMeta(NIL).asObject(), b);
  EXPECT_TRUE(b->Meta().isNil());
  EXPECT_EQ(b->Type(), TypedArrayType);
  Result r = TypedArrayType->Box(HostValue::ofInt(1));
  EXPECT_NE(r.err, nullptr);
}

TEST(TypedArray, ImpossibleSizesFailCleanly) {
  // INT64_MAX / 4 is 2^61 - 1, and at 8 bytes each that is 2^64 - 8 bytes, so even a small header
  // added to it would wrap the size. The request has to fail rather than yield a tiny block with a
  // huge length.
  EXPECT_THROW(NewIntArray(INT64_MAX / 4), std::bad_alloc);
  EXPECT_THROW(NewObjectArray(INT64_MAX), std::bad_alloc);
}

TEST(TypedArray, UnboxSharesTheElements) {
  TypedArray* a = NewIntArray(2);
  HostValue h = a->Unbox();
  ASSERT_EQ(h.k, HostValue::K::Ptr);
  EXPECT_EQ(h.type, hostSliceOf(&hostInt64Type));
  auto* slice = static_cast<HostSlice*>(h.ptr);
  EXPECT_EQ(slice->len, 2u);
  // Writing through the raw pointer and reading back with Get proves that Unbox hands out the
  // storage itself and not a copy.
  static_cast<int64_t*>(slice->data)[1] = 42;
  EXPECT_EQ(a->Get(1).asInt(), 42);
  EXPECT_EQ(NewByteArray(1)->Unbox().type, hostSliceOf(&hostUint8Type));
  EXPECT_EQ(NewFloatArray(1)->Unbox().type, hostSliceOf(&hostFloat64Type));
  // Object arrays have no host element type to describe, so they unbox as a run of Values with a
  // count.
  HostValue o = NewObjectArray(3)->Unbox();
  EXPECT_EQ(o.k, HostValue::K::Values);
  EXPECT_EQ(o.n, 3u);
}
