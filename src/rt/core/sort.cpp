// sort: an eager, stable sort of a collection's elements into a list, by the
// default order or a language comparator. The sort is a merge sort of our
// own: a comparator that fails is remembered, is never called again, and
// from then on no element sorts before another, so the sort finishes without
// further calls and the error is the result.
#include <algorithm>
#include <vector>

#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/seq_coerce.h"
#include "rt/seq_walk.h"
#include "vm/data/compare.h"
#include "vm/data/coll/list.h"

namespace qk::rt {

using vm::Value;

namespace {

template <class Less>
void mergeRuns(const Value* src, Value* dst, size_t lo, size_t mid, size_t hi, Less& less) {
  size_t i = lo, j = mid, k = lo;
  // Take from the right run only when it sorts strictly before the left:
  // equal elements keep their order.
  while (i < mid && j < hi) dst[k++] = less(src[j], src[i]) ? src[j++] : src[i++];
  while (i < mid) dst[k++] = src[i++];
  while (j < hi) dst[k++] = src[j++];
}

// Bottom-up merge sort of a[0..n) using tmp (n slots) as the other buffer.
template <class Less>
void mergeSort(vm::GcVector<Value>& a, Less less) {
  size_t n = a.size();
  if (n < 2) return;
  // Short runs first, by insertion (stable: an element moves left only past
  // elements it sorts strictly before).
  constexpr size_t kRun = 16;
  for (size_t lo = 0; lo < n; lo += kRun) {
    size_t hi = std::min(n, lo + kRun);
    for (size_t i = lo + 1; i < hi; i++) {
      Value x = a[i];
      size_t j = i;
      while (j > lo && less(x, a[j - 1])) {
        a[j] = a[j - 1];
        j--;
      }
      a[j] = x;
    }
  }
  vm::GcVector<Value> tmp(n);
  Value* src = a.data();
  Value* dst = tmp.data();
  for (size_t width = kRun; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
      mergeRuns(src, dst, lo, mid, hi, less);
    }
    std::swap(src, dst);
  }
  if (src != a.data()) std::copy(src, src + n, a.data());
}

bool allInts(const vm::GcVector<Value>& a) {
  for (const Value& v : a)
    if (!v.isInt()) return false;
  return true;
}

}  // namespace

Result sort(Args args) {
  if (args.size() != 1 && args.size() != 2) return arityError(args.size());
  if (args.size() == 2 && !args[0].has(vm::CAP_FN)) return vm::Errorf("sort expected a comparator function");
  Value coll = args[args.size() - 1];
  if (!coll.has(vm::CAP_COLLECTION)) return vm::Errorf("sort expected a Collection");
  QK_TRY(s, seqOf(coll));
  vm::GcVector<Value> items;
  collectSeq(s.asObject(), items);

  Error* err = nullptr;
  if (args.size() == 1 && allInts(items)) {
    // Equal Ints are indistinguishable, so stability cannot be observed; the
    // bare integers sort faster than their values.
    std::vector<int64_t> keys(items.size());
    for (size_t i = 0; i < items.size(); i++) keys[i] = items[i].asInt();
    std::sort(keys.begin(), keys.end());
    for (size_t i = 0; i < items.size(); i++) items[i] = vm::MakeInt(keys[i]);
  } else {
    vm::Comparator cmp = args.size() == 2 ? fnComparator(args[0]) : vm::Comparator{};
    mergeSort(items, [&](Value a, Value b) {
      if (err) return false;
      vm::CompareResult r = cmp(a, b);
      if (r.err) {
        err = r.err;
        return false;
      }
      return r.cmp < 0;
    });
  }
  if (err) return err;
  return Value(vm::NewListObj(Args(items.data(), items.size())));
}

}  // namespace qk::rt
