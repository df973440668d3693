/*
 * Orders two values as -1, 0 or 1, or returns an error when they have no common order.
 * DefaultCompare settles int pairs, nil, numbers and scalars of one kind itself, then hands
 * vectors and map entries to compareElements, which calls it back for each pair of elements. That
 * recursion goes as deep as the values are nested, so the stack is checked on each level.
 * compareNamed offers the name order for parts held as values.
 */
#include "vm/data/compare.h"

#include <cstring>

#include "vm/data/instant.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/map_entry.h"
#include "vm/data/num/num_compare.h"
#include "vm/data/num/number.h"
#include "vm/data/string.h"
#include "base/thread.h"
#include "vm/data/types.h"

namespace qk::vm {
namespace {

int sign3(bool less, bool greater) { return less ? -1 : greater ? 1 : 0; }

// Unsigned byte order; a prefix sorts first.
int compareBytes(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  // An empty view may hold a null pointer, which memcmp must not be given even for zero bytes.
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return sign3(a.size() < b.size(), a.size() > b.size());
}

int compareParts(std::string_view aNs, std::string_view aName, std::string_view bNs, std::string_view bName) {
  if (int c = compareBytes(aNs, bNs); c != 0) return c;
  return compareBytes(aName, bName);
}

int compareNameParts(NameParts a, NameParts b) {
  // A missing namespace counts as empty text, so a plain x sorts before a/b.
  return compareParts(a.hasNs ? a.ns : std::string_view(), a.name, b.hasNs ? b.ns : std::string_view(), b.name);
}

bool isSeqComparable(Value v) {
  return v.isObj() && (v.kind() == Kind::ArrayVector || v.kind() == Kind::PersistentVector ||
                            v.kind() == Kind::MapEntry);
}

CompareResult cannotCompare(Value a, Value b) {
  return {0, operandsError("cannot compare %s and %s", a, b)};
}

// The elements of a vector through its seq; a map entry's key and value are
// read in place.
class Elements {
 public:
  explicit Elements(Value v) {
    if (v.is<MapEntry>()) entry_ = v.as<MapEntry>();
    else s_ = seqFrom(v);
  }
  // For a map entry i_ is 0 at the key, 1 at the value and 2 at the end.
  bool done() const { return entry_ ? i_ == 2 : SeqIsEmpty(s_); }
  Value first() const { return entry_ ? (i_ == 0 ? entry_->key : entry_->val) : s_->First(); }
  void next() {
    if (entry_) i_++;
    else s_ = s_->Next();
  }

 private:
  MapEntry* entry_ = nullptr;
  int i_ = 0;
  Object* s_ = nullptr;
};

CompareResult compareElements(Value a, Value b) {
  // Vectors nested deeper than the stack allows fail instead of overflowing.
  if (stackNearlyExhausted()) [[unlikely]]
    return {0, errors::New("stack overflow: values nested too deeply to compare")};
  Elements s(a), t(b);
  while (!s.done() && !t.done()) {
    CompareResult c = DefaultCompare(s.first(), t.first());
    // The first difference or error decides, so later elements are not looked at: [1 5 9] against
    // [2 3] is -1.
    if (c.err || c.cmp != 0) return c;
    s.next();
    t.next();
  }
  // All shared positions were equal, so the vector that ended first sorts first: [1 2] against [1
  // 2 0] gives -1.
  return {sign3(s.done() && !t.done(), !s.done() && t.done())};
}

}  // namespace

CompareResult DefaultCompare(Value a, Value b) {
  if (a.isInt() && b.isInt()) return {sign3(a.asInt() < b.asInt(), a.asInt() > b.asInt())};
  if (a.isNil()) return {b.isNil() ? 0 : -1};
  if (b.isNil()) return {1};
  Kind k = a.kind();
  if (isNumber(a)) {
    BoolResult lt = NumLt(a, b);
    if (lt.err) return {0, lt.err};
    if (lt.val) return {-1};
    // NumLt has already accepted this pair, so only the value of NumGt is read; operands neither
    // less nor greater give 0.
    return {NumGt(a, b).val ? 1 : 0};
  }
  if (k == b.kind()) {
    switch (k) {
      case Kind::Char: return {sign3(a.asChar() < b.asChar(), a.asChar() > b.asChar())};
      case Kind::String: return {compareBytes(a.as<String>()->view(), b.as<String>()->view())};
      case Kind::Boolean: return {sign3(a.isFalse() && b.isTrue(), a.isTrue() && b.isFalse())};
      case Kind::Symbol: return {compareNameParts(a.as<Symbol>()->parts(), b.as<Symbol>()->parts())};
      case Kind::Keyword: return {compareNameParts(a.as<Keyword>()->parts(), b.as<Keyword>()->parts())};
      case Kind::Instant: {
        int64_t x = a.as<Instant>()->UnixMilli(), y = b.as<Instant>()->UnixMilli();
        return {sign3(x < y, x > y)};
      }
      default: break;
    }
  }
  if (isSeqComparable(a) && isSeqComparable(b)) return compareElements(a, b);
  return cannotCompare(a, b);
}

int compareNamed(Value aNs, Value aName, Value bNs, Value bName) {
  auto text = [](Value v) { return v.is<String>() ? v.as<String>()->view() : std::string_view(); };
  return compareParts(text(aNs), text(aName), text(bNs), text(bName));
}

Object* seqFrom(Value v) {
  if (!v.isObj()) return nullptr;
  if (v.has(CAP_SEQUABLE)) return v->Seq();
  if (v.has(CAP_SEQ)) return v.asObject();
  return nullptr;
}

}  // namespace qk::vm
