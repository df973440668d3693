// Deftypes and their instances.
#include <gtest/gtest.h>

#include "vm/engine/dtype.h"
#include "vm/data/hash.h"
#include "vm/data/string.h"

namespace qk::vm {
namespace {

TEST(DType, FieldsByNameAndIdentity) {
  Value names[] = {NewSymbol("x"), NewSymbol("y")};
  DType* p = NewDType("P", names);
  Value one[] = {MakeInt(1)};
  // One value for two fields is accepted: y, the field left over, reads as nil.
  DTypeInstance* a = NewDTypeInstance(p, one);
  EXPECT_EQ(Value(a).String(), "#<P x=1 y=nil>");
  // A surplus value is dropped: the 3 has no field and does not show in the printed form.
  Value three[] = {MakeInt(1), MakeInt(2), MakeInt(3)};
  EXPECT_EQ(Value(NewDTypeInstance(p, three)).String(), "#<P x=1 y=2>");

  EXPECT_EQ(a->InvokeMethod(NewSymbol("x"), {}).val.asInt(), 1);
  EXPECT_TRUE(a->InvokeMethod(NewSymbol("y"), {}).val.isNil());
  // An unknown name is an error, unlike y, which exists and merely holds nil.
  EXPECT_EQ(a->InvokeMethod(NewSymbol("z"), {}).err->Text(), "no field z on deftype P");

  // b has the type and field values of a, yet they are not equivalent: instances compare by
  // identity.
  DTypeInstance* b = NewDTypeInstance(p, one);
  EXPECT_FALSE(valueEquiv(a, b));
  EXPECT_TRUE(valueEquiv(a, a));
  EXPECT_EQ(a->Hash(), a->Hash());
  EXPECT_EQ(Value(a).Type(), p);
  EXPECT_EQ(Value(p).Type(), TypeType);
  EXPECT_EQ(Value(p).String(), "P");
  EXPECT_FALSE(p->Box(HostValue::ofInt(1)).ok());
}

}  // namespace
}  // namespace qk::vm
