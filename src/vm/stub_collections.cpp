// Temporary stand-ins until the persistent collections exist. Each function
// here is replaced by the real one in its own file.
#include "vm/compare.h"
#include "vm/fmt.h"
#include "vm/lazy_seq.h"
#include "vm/num_compare.h"
#include "vm/types.h"

namespace qk::vm {

Object* lazySeqResolve(Object*) { raise(Errorf("lazy sequences are not built yet")); }

// Immediates only, until the numeric tower exists.
bool NumEq(Value a, Value b) {
  if (a.isInt() && b.isInt()) return a.asInt() == b.asInt();
  if (a.isAnyFloat() && b.isAnyFloat()) return a.asFloat() == b.asFloat();
  return false;
}

// Nil first, then Ints and Floats by value; every other pair cannot be
// ordered, until the total order exists.
CompareResult DefaultCompare(Value a, Value b) {
  if (a.isNil()) return {b.isNil() ? 0 : -1, nullptr};
  if (b.isNil()) return {1, nullptr};
  auto num = [](Value v) { return v.isInt() || v.isAnyFloat(); };
  if (num(a) && num(b)) {
    double x = a.isInt() ? static_cast<double>(a.asInt()) : a.asFloat();
    double y = b.isInt() ? static_cast<double>(b.asInt()) : b.asFloat();
    if (a.isInt() && b.isInt()) return {a.asInt() < b.asInt() ? -1 : a.asInt() > b.asInt() ? 1 : 0, nullptr};
    return {x < y ? -1 : x > y ? 1 : 0, nullptr};
  }
  return {0, Errorf("cannot compare %s and %s", a.Type()->Name(), b.Type()->Name())};
}

}  // namespace qk::vm
