// Consts: the constant pool shared by everything compiled in one context.
//
// Constants are named by global indices: a child pool continues after its
// parent's constants, so a module's constants load on top of an existing pool
// without renumbering. The pool only grows; a constant never moves or
// changes. Storage is a list of fixed segments that are never reallocated, so
// a reader on another thread may `get` any index below a count it has seen
// while a writer appends. Writers (Intern, Append) are serialised by the
// pool's own lock.
//
// The index that Intern searches is brought up to date only when a lookup
// needs it: constants that Append adds (a module read in one pass) are
// hashed and indexed on the first Intern or parent lookup after them, so a
// pool that is only read from costs no hashing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "vm/data/value.h"

namespace qk::vm {

struct HostType;

class Consts : public GcObject {
 public:
  // The host type of a pool handed to the language as a boxed host value
  // (a pointer to it).
  static const HostType* hostType();

  Consts();                       // a root pool
  explicit Consts(Consts* parent);  // a child over parent

  // The index of an equivalent constant of the parent's or this pool's
  // index, else appends the value and returns its new index.
  int64_t Intern(Value v);
  // Appends without looking for an equivalent constant.
  int64_t Append(Value v);

  // This pool's own constants, in order (a copy).
  GcVector<Value> Values() const;
  // Every constant of the chain in global index order (a copy).
  GcVector<Value> AllValues() const;
  int64_t Base() const { return base_; }
  Consts* Parent() const { return parent_; }

  // base + number of own constants: one past the highest global index.
  int64_t count() const { return base_ + n_.load(std::memory_order_acquire); }
  // The constant with this global index, which must be below count().
  Value get(int64_t idx) const {
    const Consts* p = this;
    while (idx < p->base_) p = p->parent_;
    return p->own(idx - p->base_);
  }

  // The number of buckets of the index (for tests of its growth).
  size_t bucketCount() const;

 private:
  struct constBucket {
    uint32_t hash = 0;
    int64_t index = 0;
    Value value;  // absent: an empty bucket
  };

  // Segment k holds kSeg0 << k constants, starting at own index kSeg0 * (2^k - 1).
  static constexpr int kSeg0Bits = 6;
  static constexpr int64_t kSeg0 = int64_t{1} << kSeg0Bits;
  static constexpr int kMaxSegs = 40;

  Value own(int64_t i) const {
    if (i < kSeg0) [[likely]]
      return segs_[0].load(std::memory_order_acquire)[i];
    uint64_t q = static_cast<uint64_t>(i >> kSeg0Bits) + 1;
    int k = 63 - __builtin_clzll(q);
    int64_t start = kSeg0 * ((int64_t{1} << k) - 1);
    return segs_[k].load(std::memory_order_acquire)[i - start];
  }
  int64_t appendLocked(Value v);
  // Looks up an equivalent constant in this pool's own index; -1 when absent.
  int64_t findLocked(Value v, uint32_t h) const;
  int64_t findInChain(Value v, uint32_t h, int64_t limit);
  void insertBucketLocked(uint32_t h, int64_t index, Value v);
  void growLocked();
  // Indexes the constants appended since the last lookup. Their hashes are
  // computed outside the lock, as Intern computes its own; what Append adds
  // is a module's decoded data, whose hashing runs no language code.
  void indexPending();
  // The pool's lock, taken once every own constant is in the index.
  std::unique_lock<std::mutex> lockIndexed();

  Consts* parent_ = nullptr;
  int64_t base_ = 0;
  std::atomic<int64_t> n_{0};
  std::atomic<Value*> segs_[kMaxSegs] = {};
  mutable std::mutex mu_;
  constBucket* buckets_ = nullptr;  // mask_ + 1 of them
  uint64_t mask_ = 0;
  uint64_t size_ = 0;
  int64_t indexed_ = 0;  // own constants in the index: the first indexed_
};

Consts* NewConsts();
Consts* NewChildConsts(Consts* parent);

// Constant equivalence and hash for interning: identity for functions,
// records, record types, regexes, atoms, vars and big numbers; same type
// object and key equivalence for everything else.
bool constEqual(Value a, Value b);
uint32_t constHash(Value v);

}  // namespace qk::vm
