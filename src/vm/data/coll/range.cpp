/*
 * Walks arithmetic progressions without storing their elements: each Next makes a new object whose
 * start has moved by one step. A finite range has at least one element, which NewRange checks and
 * Next preserves by returning null at the end. Its count and indexed elements are computed from
 * the bounds, with no walking.
 */
#include "vm/data/coll/range.h"

#include <limits>

#include "base/fmt.h"
#include "vm/data/host_value.h"
#include "vm/data/coll/list.h"
#include "vm/data/types.h"

namespace qk::vm {

Object* NewRange(int64_t start, int64_t end, int64_t step) {
  if ((step > 0 && start < end) || (step < 0 && start > end)) return new Range(start, end, step);
  return EmptyList;
}

ValueType* Range::Type() { return RangeType; }
HostValue Range::Unbox() { return HostValue::none(); }
void Range::Print(std::string& out) { printSeq(out, this); }
Object* Range::Cons(Value v) { return NewCons(v, this); }
Value Range::Empty() { return EmptyList; }

Object* Range::Next() {
  int64_t n;
  // A step past the Int limits is past end too.
  if (__builtin_add_overflow(start, step, &n)) return nullptr;
  if (step > 0 ? n < end : n > end) return new Range(n, end, step);
  return nullptr;
}

Object* Range::More() {
  Object* n = Next();
  return n ? n : EmptyList;
}

int64_t Range::RawCount() {
  // In 128 bits, where neither the distance nor the rounding can wrap.
  __int128 d = static_cast<__int128>(end) - start;
  // The division rounds up, since end is exclusive and a partial last step still yields an
  // element. 0 to 10 by 3 gives (10 + 2) / 3 = 4, and 10 to 0 by -3 gives (-10 - 2) / -3 = 4.
  __int128 c;
  if (step == 1 || step == -1) c = d < 0 ? -d : d;
  else if (step > 1) c = (d + step - 1) / step;
  else c = (d + step + 1) / step;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  return c > kMax ? kMax : static_cast<int64_t>(c);
}

Value Range::ValueAtOr(Value k, Value dflt) {
  if (!k.isInt() || k.asInt() < 0 || k.asInt() >= RawCount()) return dflt;
  // Inside the range, so between start and end: it fits an Int.
  return MakeInt(static_cast<int64_t>(start + static_cast<__int128>(k.asInt()) * step));
}

ValueType* InfiniteRange::Type() { return RangeType; }
HostValue InfiniteRange::Unbox() { return HostValue::none(); }
Object* InfiniteRange::Cons(Value v) { return NewCons(v, this); }

Object* InfiniteRange::Next() {
  int64_t n;
  if (__builtin_add_overflow(start, step, &n)) raise(Errorf("integer overflow"));
  return new InfiniteRange(n, step);
}

}  // namespace qk::vm
