/*
 * Keeps constants in an append-only pool and finds equal ones through a hash table. A child pool
 * numbers its constants on from its parent's count at creation, and lookups ask the ancestors
 * first. Intern searches before it appends, while Append only stores the value and leaves the
 * table behind; the next lookup catches up through lockIndexed. The mutex guards the table and
 * appending, whereas stored constants are read without it, up to the published count.
 */
#include "vm/engine/consts.h"

#include <vector>

#include "vm/data/hash.h"
#include "vm/data/host_type.h"
#include "vm/data/coll/list.h"

namespace qk::vm {

namespace {

// Constants of these kinds match only as the same object, so two separately built regexes stay two
// constants.
bool isIdentityKind(Value v) {
  if (!v.isObj()) return false;
  switch (v.kind()) {
    case Kind::Func: case Kind::RecordType: case Kind::Record: case Kind::Regex: case Kind::Atom:
    case Kind::Var: case Kind::BigInt: case Kind::Ratio: case Kind::BigDecimal:
      return true;
    default:
      return false;
  }
}

// Equal collections may still differ inside: '(1 [2]) equals '(1 (2)), and
// [1] equals [1N]. A quoted form must read back as written, so the elements
// of two sequential collections, and the values of two maps, must be
// equivalent constants too.
bool sameInside(Value a, Value b) {
  if (!a.isObj() || !b.isObj()) return true;
  if (isSequential(a)) {
    Object* sa = a->Seq();
    Object* sb = b->Seq();
    // Stopping at the shorter sequence is enough, because constEqual gets here only after
    // valueEquiv has accepted the pair.
    for (; sa && sb && !IsEmptyList(sa) && !IsEmptyList(sb); sa = sa->Next(), sb = sb->Next())
      if (!constEqual(sa->First(), sb->First())) return false;
    return true;
  }
  if (isMapKind(a.kind())) {
    for (Object* s = a->Seq(); s && !IsEmptyList(s); s = s->Next()) {
      Value e = s->First();
      if (!constEqual(e->ValueAt(MakeInt(1)), b->ValueAt(e->ValueAt(MakeInt(0))))) return false;
    }
  }
  return true;
}

}  // namespace

// For [1] and [1N] the types and valueEquiv may agree, but sameInside calls back here with 1 and
// 1N; 1N is a BigInt and 1 is not that object, so the vectors stay apart.
bool constEqual(Value a, Value b) {
  if (isIdentityKind(a) || isIdentityKind(b)) return a.isObj() && a.asObject() == b.asObject();
  return a.Type() == b.Type() && valueEquiv(a, b) && sameInside(a, b);
}

// Splits the kinds exactly as constEqual does, so that equal constants get equal hashes. Hashing
// the address relies on the object staying where it is.
uint32_t constHash(Value v) {
  if (isIdentityKind(v)) return hashUint64(reinterpret_cast<uintptr_t>(v.asObject()));
  return hashValue(v);
}

Consts::Consts() = default;

// base_ is fixed here: if the parent holds 10 constants, the child's first gets index 10, however
// much the parent grows later.
Consts::Consts(Consts* parent) : parent_(parent), base_(parent ? parent->count() : 0) {}

const HostType* Consts::hostType() {
  static const HostType t{.fullName = "vm.Consts", .bareName = "Consts", .kind = HostKind::Struct, .size = sizeof(Consts)};
  return &t;
}

Consts* NewConsts() { return new Consts(); }
Consts* NewChildConsts(Consts* parent) { return new Consts(parent); }

size_t Consts::bucketCount() const {
  std::lock_guard<std::mutex> g(mu_);
  return buckets_ ? mask_ + 1 : 16;
}

int64_t Consts::findLocked(Value v, uint32_t h) const {
  if (!buckets_) return -1;
  // Linear probing that wraps through the mask. It ends at an empty bucket, and there is one
  // because insertion grows the table at three quarters full.
  for (uint64_t i = h & mask_;; i = (i + 1) & mask_) {
    const constBucket& b = buckets_[i];
    if (b.value.isAbsent()) return -1;
    if (b.hash == h && constEqual(b.value, v)) return b.index;
  }
}

// Only constants below `limit` count: a parent that grew after a child was
// made holds indices that the child's own constants shadow.
int64_t Consts::findInChain(Value v, uint32_t h, int64_t limit) {
  if (parent_) {
    // The smaller bound applies at each level. The recursive call releases the ancestor's mutex
    // before this pool's is taken, so the two are not held together.
    int64_t i = parent_->findInChain(v, h, base_ < limit ? base_ : limit);
    if (i >= 0) return i;
  }
  std::unique_lock<std::mutex> g = lockIndexed();
  int64_t i = findLocked(v, h);
  return i < limit ? i : -1;
}

void Consts::indexPending() {
  int64_t from, to;
  {
    std::lock_guard<std::mutex> g(mu_);
    from = indexed_;
    to = n_.load(std::memory_order_relaxed);
  }
  if (from == to) return;
  std::vector<uint32_t> hashes(static_cast<size_t>(to - from));
  // Hashes are computed with the mutex free, so another thread may index the same range meanwhile;
  // the test under the second lock then drops this work instead of inserting the constants twice.
  for (int64_t i = from; i < to; i++) hashes[static_cast<size_t>(i - from)] = constHash(own(i));
  std::lock_guard<std::mutex> g(mu_);
  if (indexed_ != from) return;  // another lookup indexed them meanwhile
  for (int64_t i = from; i < to; i++) insertBucketLocked(hashes[static_cast<size_t>(i - from)], base_ + i, own(i));
  indexed_ = to;
}

// Returns with the mutex held and the table complete. An Append may slip in between indexPending
// and the lock, hence the loop.
std::unique_lock<std::mutex> Consts::lockIndexed() {
  for (;;) {
    indexPending();
    std::unique_lock<std::mutex> g(mu_);
    if (indexed_ == n_.load(std::memory_order_relaxed)) return g;
  }
}

void Consts::growLocked() {
  uint64_t old = buckets_ ? mask_ + 1 : 0;
  uint64_t n = old * 2 < 16 ? 16 : old * 2;
  auto* nb = static_cast<constBucket*>(gcAlloc(n * sizeof(constBucket)));
  for (uint64_t i = 0; i < n; i++) new (&nb[i]) constBucket();
  constBucket* ob = buckets_;
  buckets_ = nb;
  mask_ = n - 1;
  // Reinsertion counts the entries again. It cannot trigger another growth: 12 entries fill a
  // table of 16 to its limit but take only 12 of 32 places in the next.
  size_ = 0;
  for (uint64_t i = 0; i < old; i++)
    if (ob[i].value.isPresent()) insertBucketLocked(ob[i].hash, ob[i].index, ob[i].value);
}

void Consts::insertBucketLocked(uint32_t h, int64_t index, Value v) {
  if (!buckets_ || 4 * size_ >= 3 * (mask_ + 1)) growLocked();
  uint64_t i = h & mask_;
  while (buckets_[i].value.isPresent()) i = (i + 1) & mask_;
  buckets_[i] = constBucket{h, index, v};
  size_++;
}

int64_t Consts::appendLocked(Value v) {
  int64_t i = n_.load(std::memory_order_relaxed);
  // Segment k holds kSeg0 << k constants and starts at kSeg0 * (2^k - 1). For i = 3 * kSeg0, q is
  // 4 and k is 2, so the constant takes slot 0 of the third segment. Growth adds segments and
  // moves no earlier constant, which lets readers do without the lock.
  uint64_t q = static_cast<uint64_t>(i >> kSeg0Bits) + 1;
  int k = 63 - __builtin_clzll(q);
  if (k >= kMaxSegs) raise(errors::New("constant pool is full"));
  int64_t start = kSeg0 * ((int64_t{1} << k) - 1);
  Value* seg = segs_[k].load(std::memory_order_relaxed);
  if (!seg) {
    size_t len = static_cast<size_t>(kSeg0) << k;
    seg = static_cast<Value*>(gcAlloc(len * sizeof(Value)));
    segs_[k].store(seg, std::memory_order_release);
  }
  seg[i - start] = v;
  // Publish the constant before the count that makes it visible.
  n_.store(i + 1, std::memory_order_release);
  return base_ + i;
}

int64_t Consts::Intern(Value v) {
  uint32_t h = constHash(v);
  if (parent_) {
    int64_t i = parent_->findInChain(v, h, base_);
    if (i >= 0) return i;
  }
  // The lock is held from this search to the insertion, so two threads interning equal values
  // cannot both append.
  std::unique_lock<std::mutex> g = lockIndexed();
  int64_t i = findLocked(v, h);
  if (i >= 0) return i;
  i = appendLocked(v);
  insertBucketLocked(h, i, v);
  // Keeps indexed_ level with the count; otherwise the next lookup would insert this constant a
  // second time.
  indexed_++;
  return i;
}

int64_t Consts::Append(Value v) {
  std::lock_guard<std::mutex> g(mu_);
  return appendLocked(v);
}

GcVector<Value> Consts::Values() const {
  int64_t n = n_.load(std::memory_order_acquire);
  GcVector<Value> out;
  out.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; i++) out.push_back(own(i));
  return out;
}

GcVector<Value> Consts::AllValues() const {
  GcVector<Value> out;
  if (parent_) {
    out = parent_->AllValues();
    // Drops what the parent gained after this child was made, so that positions in the result
    // equal pool indices.
    out.resize(static_cast<size_t>(base_));
  }
  int64_t n = n_.load(std::memory_order_acquire);
  out.reserve(out.size() + static_cast<size_t>(n));
  for (int64_t i = 0; i < n; i++) out.push_back(own(i));
  return out;
}

}  // namespace qk::vm
