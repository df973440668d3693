/*
 * Turns host values into numbers and builds the errors that numeric operations share. Each box
 * function accepts the host forms of its own type and passes the rest to refuseBox; the types
 * reach these functions only once numbersStartup has stored them.
 */
#include "vm/data/num/number.h"

#include "base/fmt.h"
#include "vm/data/host_type.h"
#include "vm/data/host_value.h"
#include "vm/data/types.h"

namespace qk::vm {
namespace {

Result boxInt(ValueType* self, const HostValue& h) {
  if (h.k == HostValue::K::Int) return MakeInt(h.i);
  return refuseBox(self, h);
}

Result boxFloat(ValueType* self, const HostValue& h) {
  if (h.k == HostValue::K::Float) return Value::MakeFloat(h.d);
  return refuseBox(self, h);
}

// Types are compared by address, so each host type needs a single descriptor object. A null
// pointer is refused before a caller can read through it.
bool isHost(const HostValue& h, const HostType& t) { return h.k == HostValue::K::Ptr && h.type == &t && h.ptr; }

Result boxBigInt(ValueType* self, const HostValue& h) {
  if (h.k == HostValue::K::Int) return NewBigIntFromInt64(h.i);
  if (isHost(h, mpzHostType)) return NewBigInt(static_cast<mpz_srcptr>(h.ptr));
  return refuseBox(self, h);
}

Result boxRatio(ValueType* self, const HostValue& h) {
  // The Ratio shares the host's limbs and is not simplified, so the host must leave them unchanged
  // afterwards.
  if (isHost(h, mpqHostType)) return NewRatio(static_cast<mpq_srcptr>(h.ptr));
  return refuseBox(self, h);
}

Result boxBigDecimal(ValueType* self, const HostValue& h) {
  if (isHost(h, mpfrHostType)) return NewBigDecimal(static_cast<mpfr_srcptr>(h.ptr));
  return refuseBox(self, h);
}

}  // namespace

Error* operandsError(std::string_view format, Value a, Value b) {
  return Errorf(format, a.Type()->Name(), b.Type()->Name());
}

Error* notANumberError(std::string_view format, Value a, Value b) {
  // The suffix follows both %s, so the type names still fill the same places.
  return operandsError(std::string(format) + ": the result is not a number", a, b);
}

Error* divideByZeroError() { return errors::New("divide by zero"); }

void numbersStartup() {
  theIntType.box = boxInt;
  theFloatType.box = boxFloat;
  theBigIntType.box = boxBigInt;
  theRatioType.box = boxRatio;
  theBigDecimalType.box = boxBigDecimal;
}

}  // namespace qk::vm
