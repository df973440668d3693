#include "vm/data/hash.h"

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "vm/data/definitely_unequal.h"
#include "vm/data/coll/list.h"
#include "vm/data/num/num_compare.h"
#include "vm/data/string.h"
#include "base/thread.h"
#include "base/utf8.h"

namespace qk::vm {

ValueEqualsFn ValueEquals = nullptr;
void SetValueEquals(ValueEqualsFn f) { ValueEquals = f; }

uint32_t hashBytes(std::string_view bytes) {
  uint32_t h = 2166136261u;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 16777619u;
  }
  return h;
}

uint32_t mixK1(uint32_t k) {
  k *= 0xcc9e2d51u;
  k = std::rotl(k, 15);
  k *= 0x1b873593u;
  return k;
}

uint32_t mixH1(uint32_t h, uint32_t k) {
  h ^= k;
  h = std::rotl(h, 13);
  h = h * 5 + 0xe6546b64u;
  return h;
}

uint32_t mixFinishLen(uint32_t h, uint32_t n) {
  h ^= n;
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

namespace {

template <class At>
uint32_t hashUnits(size_t n, At at) {
  uint32_t h = 0;
  for (size_t i = 1; i < n; i += 2) {
    uint32_t k = static_cast<uint32_t>(at(i - 1)) | (static_cast<uint32_t>(at(i)) << 16);
    h = mixH1(h, mixK1(k));
  }
  if (n % 2 == 1) h ^= mixK1(at(n - 1));
  return mixFinishLen(h, static_cast<uint32_t>(2 * n));
}

}  // namespace

uint32_t hashUnencodedChars(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return hashUnits(s.size(), [&](size_t i) { return static_cast<uint16_t>(static_cast<unsigned char>(s[i])); });
  std::vector<uint16_t> units;
  units.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    int32_t r;
    i += static_cast<size_t>(decodeRune(s.substr(i), r));
    if (r >= 0x10000) {
      r -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (r >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (r & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(r));
    }
  }
  return hashUnits(units.size(), [&](size_t j) { return units[j]; });
}

uint32_t hashUint64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

uint32_t hashOrdered(Object* s) {
  uint32_t h = 1;
  while (!SeqIsEmpty(s)) {
    h = 31 * h + hashValue(s->First());
    s = s->Next();
  }
  return mixFinish(h);
}

uint32_t computeHash(Value v) {
  if (v.isNil()) return 0;
  return hashBytes(v.String());
}

uint32_t hashValue(Value v) {
  switch (v.tag()) {
    case Value::Tag::Int:
    case Value::Tag::Char:
      return hashUint64(static_cast<uint64_t>(v.isInt() ? v.asInt() : v.asChar()));
    case Value::Tag::Float:
    case Value::Tag::Float32:
      return hashUint64(std::bit_cast<uint64_t>(v.asFloat()));
    case Value::Tag::Obj:
      break;
  }
  Object* o = v.asObject();
  if (!o) return 0;
  // Hashing a collection hashes its elements: a value nested deeper than the
  // stack allows fails here instead of overflowing it.
  if (stackNearlyExhausted()) [[unlikely]]
    raise(errors::New("stack overflow: value nested too deeply to hash"));
  if (o->has(CAP_HASHABLE)) return o->Hash();
  // Sequential values without a hash of their own (ranges, repeats, the seqs
  // over collections) hash as the list of their elements, so that equal
  // sequential values hash alike.
  if (isSequential(v)) return hashOrdered(o->has(CAP_SEQ) ? o : o->Seq());
  return computeHash(v);
}

namespace {

// The simple kinds compared by host equality in key equivalence.
bool isComparable(Kind k) {
  switch (k) {
    case Kind::Int: case Kind::Float: case Kind::Float32: case Kind::Char: case Kind::Boolean:
    case Kind::String: case Kind::Keyword: case Kind::Symbol: case Kind::Nil:
    case Kind::Func: case Kind::Closure: case Kind::MultiArityFn: case Kind::NativeFn:
    case Kind::Protocol: case Kind::MultiFn: case Kind::Namespace: case Kind::Var: case Kind::Atom:
    case Kind::Type: case Kind::RecordType: case Kind::DType: case Kind::BoxedType:
      return true;
    default:
      return false;
  }
}

bool hostEqual(Value a, Value b, Kind k) {
  switch (k) {
    case Kind::Int: return a.asInt() == b.asInt();
    case Kind::Char: return a.asChar() == b.asChar();
    case Kind::Float:
    case Kind::Float32: return a.asFloat() == b.asFloat();
    case Kind::Boolean: return a.asObject() == b.asObject();
    case Kind::String: return a.as<String>()->view() == b.as<String>()->view();
    case Kind::Keyword: return a.as<Keyword>()->view() == b.as<Keyword>()->view();
    case Kind::Symbol: return a.as<Symbol>()->view() == b.as<Symbol>()->view();
    default: return a.asObject() == b.asObject();
  }
}

bool isNumberKind(Kind k) {
  switch (k) {
    case Kind::Int: case Kind::Float: case Kind::Float32: case Kind::BigInt: case Kind::Ratio:
    case Kind::BigDecimal:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool isMapKind(Kind k) { return k == Kind::PersistentMap || k == Kind::SortedMap || k == Kind::HostMap; }
bool isSetKind(Kind k) {
  return k == Kind::PersistentSet || k == Kind::SortedSet || k == Kind::HostSet || k == Kind::SetWithMeta;
}
bool isSequential(Value v) {
  if (!v.isObj()) return false;
  Kind k = v.kind();
  return v.has(CAP_SEQ) ? !(k == Kind::Nil || k == Kind::String || isSetKind(k) || isMapKind(k))
                        : (k == Kind::PersistentVector);
}

bool valueEquiv(Value a, Value b) {
  Object* ao = a.asObject();
  Object* bo = b.asObject();
  if ((a.isNil() && IsEmptyList(bo)) || (IsEmptyList(ao) && b.isNil())) return true;
  // The very same object is always the same key (doubles are immediates, so
  // NaN stays unequal to itself).
  if (ao && ao == bo) return true;
  Kind ka = a.kind(), kb = b.kind();
  if (isComparable(ka) && isComparable(kb) && ka == kb && hostEqual(a, b, ka)) return true;
  if (isNumberKind(ka) && isNumberKind(kb)) return NumEq(a, b);
  // Before hashing a whole new version of a collection, look for a quick
  // proof that it differs from the other one.
  if (definitelyUnequal(a, b)) return false;
  bool ha = a.isImmediate() || (ao && ao->has(CAP_HASHABLE));
  bool hb = b.isImmediate() || (bo && bo->has(CAP_HASHABLE));
  if (ha && hb && hashValue(a) != hashValue(b)) return false;
  // From here one structural comparison settles it. Asking another after a
  // no would walk the same elements again, at every level: nested values
  // whose hashes agree but which differ (0.0 against 0 at the leaves) would
  // cost time exponential in their depth.
  if (ValueEquals &&
      ((isSequential(a) && isSequential(b)) || (isMapKind(ka) && isMapKind(kb)) || (isSetKind(ka) && isSetKind(kb))))
    return ValueEquals(a, b);
  if (ao && ao->has(CAP_EQUALS)) {
    if (ao->Equals(b)) return true;
    // The other side's Equals may still say yes when it is of another kind,
    // so that the answer does not depend on which side was asked.
    if (!bo || bo->kind() == ka) return false;
  }
  return bo && bo->has(CAP_EQUALS) && bo->Equals(a);
}

}  // namespace qk::vm
