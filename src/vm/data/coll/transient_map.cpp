#include "vm/data/coll/transient_map.h"

#include <cstring>
#include <new>

#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/coll/host_map.h"
#include "vm/data/coll/sorted_map.h"
#include "vm/data/types.h"

namespace qk::vm {

TransientMap* NewTransientMap(PersistentMap* m) { return new TransientMap(m->root, m->count); }

ValueType* TransientMap::Type() { return TransientMapType; }

Error* TransientMap::ensureEditable() const {
  if (!edit_.load(std::memory_order_acquire)) return Errorf("transient used after persistent! call");
  return nullptr;
}

namespace {

// Batching starts once the trie holds kBatchFrom entries: a smaller trie
// stays in cache, where one descent per key costs little. A batch at least
// kMergeMin long is sorted and merged; a shorter one is put in key by key.
// A batch is put in once it holds sixteen times the entries of the trie (and
// at least kFlushMin), so that a build of many insertions of few keys keeps a
// bounded batch (40 MB at most) while a build of distinct keys merges rarely
// before the end (each merge reads the trie again).
constexpr int64_t kBatchFrom = int64_t{1} << 14;
constexpr size_t kMergeMin = 64;
constexpr size_t kFlushMin = size_t{1} << 20;

}  // namespace

void TransientMap::assoc(Value k, Value v) {
  if (k.isAbsent()) return;
  if (batching_ && isPlainKey(k) && isPlainValue(v)) {
    size_t n = batch_.size();
    if (n == 0 && count_ < kBatchFrom) {
      bool added = false;
      root_ = assocTransientRoot(root_, stamp_, hashValue(k), k, v, added);
      if (added) count_++;
      return;
    }
    if (n >= kFlushMin && n >= 16 * static_cast<size_t>(count_)) flush();
    batch_.add(hashValue(k), k, v);
    npending_.store(batch_.size(), std::memory_order_release);
    return;
  }
  settle();
  batching_ = false;
  bool added = false;
  root_ = assocTransientRoot(root_, stamp_, hashValue(k), k, v, added);
  if (added) count_++;
}

void TransientMap::flush() {
  std::lock_guard<std::mutex> lock(flushMu_);
  size_t n = npending_.load(std::memory_order_acquire);
  if (!n) return;
  if (n < kMergeMin) {
    batch_.forEach([&](const hmapRecord& r) {
      bool added = false;
      root_ = assocTransientRoot(root_, stamp_, r.hash, r.key, r.val, added);
      if (added) count_++;
    });
    batch_.clear();
  } else {
    root_ = mergeBatch(root_, batch_, stamp_, count_);
  }
  npending_.store(0, std::memory_order_release);
}

void TransientMap::dissoc(Value k) {
  settle();
  batching_ = false;
  if (!root_ || k.isAbsent()) return;
  hmapNode* r = root_->dissoc(0, hashValue(k), k);
  if (r == root_) return;
  root_ = r;
  count_--;
}

Result TransientMap::TransientAssoc(Value k, Value v) {
  if (Error* e = ensureEditable()) return e;
  assoc(k, v);
  return Value(this);
}

Result TransientMap::TransientDissoc(Value k) {
  if (Error* e = ensureEditable()) return e;
  dissoc(k);
  return Value(this);
}

Result TransientMap::TransientConj(Value v) {
  if (Error* e = ensureEditable()) return e;
  if (v.isNil()) return Value(this);
  if (v.is<SortedMap>()) {
    v.as<SortedMap>()->forEachEntry([&](Value k, Value x) { assoc(k, x); });
    return Value(this);
  }
  if (v.is<PersistentMap>()) {
    v.as<PersistentMap>()->forEachEntry([&](Value k, Value x) { assoc(k, x); });
    return Value(this);
  }
  if (v.is<Map>()) {
    for (const auto& [k, x] : *v.as<Map>()->table) assoc(k, x);
    return Value(this);
  }
  KV kv = MapEntryKV(v);
  if (kv.ok) {
    assoc(kv.key, kv.val);
    return Value(this);
  }
  if (v.isObj() && v.kind() == Kind::PersistentVector && v->RawCount() == 2) {
    assoc(v->ValueAt(MakeInt(0)), v->ValueAt(MakeInt(1)));
    return Value(this);
  }
  return Errorf("conj! on transient map expects [key val] pair");
}

Result TransientMap::Persistent() {
  if (Error* e = ensureEditable()) return e;
  settle();
  freeze();
  return Value(new PersistentMap(count_, root_, Value(), false, nullptr));
}

Value TransientMap::ValueAtOr(Value k, Value dflt) {
  settle();
  if (!root_ || k.isAbsent()) return dflt;
  const Value* p = root_->findPair(0, hashValue(k), k);
  return p ? p[1] : dflt;
}

bool TransientMap::Contains(Value k) {
  settle();
  return root_ && k.isPresent() && root_->findPair(0, hashValue(k), k) != nullptr;
}

void TransientMap::Print(std::string& out) { out += Sprintf("<transient-map count=%d>", RawCount()); }

Result TransientMap::Invoke(Args args) {
  if (args.size() == 1) return ValueAtOr(args[0], NIL);
  if (args.size() == 2) return ValueAtOr(args[0], args[1]);
  return Errorf("transient map invoke expects 1 or 2 args");
}

}  // namespace qk::vm
