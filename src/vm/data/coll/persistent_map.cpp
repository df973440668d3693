/*
 * Implements a persistent hash map over a trie whose root is shared between versions until a
 * change makes a new one. Construction goes through a bulk merge or a MapBuilder; later changes go
 * through assoc and dissoc, which wrap the new root in a new map with its own, still empty, hash
 * cache. An ordered map carries a second structure, the list of its keys, which must hold the same
 * key objects as the trie. Walks of such a map follow that list and look each value up in the
 * trie.
 */
#include "vm/data/coll/persistent_map.h"

#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/coll/host_map.h"
#include "vm/data/types.h"

namespace qk::vm {

constinit PersistentMap theEmptyPersistentMap;

ValueType* PersistentMap::Type() { return MapType; }
HostValue PersistentMap::Unbox() { return HostValue::ofObject(this); }

namespace {

// The order list without the cell of exactly this stored key (the very key
// object the trie held, so that distinct keys that happen to be equivalent to
// the probe stay). The cells older than it are shared; the newer ones are
// laid down again in their order.
const OrderCell* removeFromOrder(const OrderCell* order, Value storedKey) {
  // Collected newest first, then laid down from the back. Removing b from c, b, a collects c,
  // takes a as the shared rest and puts a new c on it, whose n is 2. The cost grows with the
  // number of keys added after the removed one.
  GcVector<Value> newer;
  const OrderCell* c = order;
  while (c && !c->key.sameAs(storedKey)) {
    newer.push_back(c->key);
    c = c->prev;
  }
  // The key is not in the list: nothing is copied.
  if (!c) return order;
  const OrderCell* r = c->prev;
  for (size_t i = newer.size(); i-- > 0;) r = gcNew<OrderCell>(newer[i], r);
  return r;
}

// Below this many entries a map is built key by key.
constexpr size_t kBulkMin = 64;

PersistentMap* buildMap(Args kvs, bool ordered) {
  // Ordered maps skip the bulk path because it records no key order. The size counts values, so 64
  // pairs means 128 of them. A nullptr means some item was not plain, and the map is then built
  // key by key.
  if (!ordered && kvs.size() / 2 >= kBulkMin)
    if (PersistentMap* m = BuildPlainMap(kvs, true)) return m;
  MapBuilder b(ordered);
  for (size_t i = 0; i + 1 < kvs.size(); i += 2) b.assoc(kvs[i], kvs[i + 1]);
  return b.finish();
}

}  // namespace

PersistentMap* BuildPlainMap(Args items, bool pairs) {
  size_t n = pairs ? items.size() / 2 : items.size();
  // Checks all items before any is hashed or batched, so a refusal leaves nothing half built.
  for (size_t i = 0; i < n; i++) {
    Value k = pairs ? items[2 * i] : items[i], v = pairs ? items[2 * i + 1] : k;
    if (!isPlainKey(k) || !isPlainValue(v)) return nullptr;
  }
  hmapBatch batch;
  for (size_t i = 0; i < n; i++) {
    Value k = pairs ? items[2 * i] : items[i], v = pairs ? items[2 * i + 1] : k;
    batch.add(hashValue(k), k, v);
  }
  int64_t count = 0;
  hmapNode* root = mergeBatch(nullptr, batch, 0, count);
  // The size is the count that mergeBatch reports, not n, since equal keys in the input share one
  // entry.
  return count ? new PersistentMap(count, root, Value(), false, nullptr) : EmptyPersistentMap;
}

void MapBuilder::assoc(Value k, Value v) {
  if (k.isAbsent()) return;
  bool added = false;
  root_ = assocTransientRoot(root_, stamp_, hashValue(k), k, v, added);
  // A replaced value changes neither the count nor the order, so a key keeps the place of its
  // first insertion.
  if (!added) return;
  count_++;
  if (ordered_) order_ = gcNew<OrderCell>(k, order_);
}

PersistentMap* NewPersistentMap(Args kvs) {
  if (kvs.empty() || kvs.size() % 2 != 0) return EmptyPersistentMap;
  return buildMap(kvs, false);
}

PersistentMap* NewArrayMap(Args kvs) {
  if (kvs.empty() || kvs.size() % 2 != 0) return EmptyPersistentMap;
  return buildMap(kvs, true);
}

Value NewMap(Args kvs) {
  if (kvs.empty()) return EmptyPersistentMap;
  return NewPersistentMap(kvs);
}

Value assocOntoEmptyMap(Value k, Value v) { return EmptyPersistentMap->assoc(k, v); }

// The map itself is unchanged. Metadata and the ordered flag carry over to the result, and an
// absent key is ignored.
PersistentMap* PersistentMap::assoc(Value k, Value v) {
  if (k.isAbsent()) return this;
  bool added = false;
  hmapNode* r = (root ? root : hmapBitmapNode::empty())->assoc(0, hashValue(k), k, v, added);
  // The trie hands back the same root when nothing changed, and the caller then gets this very
  // map.
  if (r == root) return this;
  // Only a new key gets an order cell; with a replaced value the two versions share the whole
  // list.
  const OrderCell* o = ordered && added ? gcNew<OrderCell>(k, order) : order;
  return new PersistentMap(added ? count + 1 : count, r, meta, ordered, o);
}

PersistentMap* PersistentMap::dissoc(Value k) {
  if (k.isAbsent() || !root) return this;
  uint32_t h = hashValue(k);
  Value stored;
  if (ordered) {
    const Value* p = root->findPair(0, h, k);
    if (!p) return this;
    // Takes the key object held in the trie, as k may be equivalent to it without being the same
    // object, and removeFromOrder matches by sameAs.
    stored = p[0];
  }
  hmapNode* r = root->dissoc(0, h, k);
  if (r == root) return this;
  // The last entry is gone: the root must be nullptr for an empty map, while metadata and the
  // ordered flag stay.
  if (!r) return new PersistentMap(0, nullptr, meta, ordered, nullptr);
  return new PersistentMap(count - 1, r, meta, ordered, ordered ? removeFromOrder(order, stored) : nullptr);
}

// Another map of any kind merges its entries, in its own walk order; a pair
// adds one entry; anything else leaves the map as it is.
Value PersistentMap::Conj(Value v) {
  // Maps are tested before pairs, because a PersistentMap of two entries can also be counted and
  // looked up and must be merged, not read as one pair.
  if (v.isObj() && isMapKind(v.kind())) {
    PersistentMap* m = this;
    if (auto* pm = v.is<PersistentMap>() ? v.as<PersistentMap>() : nullptr) {
      // Walks without making entry objects. Each step goes on from the map of the step before, so
      // an incoming value replaces the one held for an equal key.
      pm->forEachEntry([&](Value k, Value val) { m = m->assoc(k, val); });
      return m;
    }
    for (Object* s = v->Seq(); !SeqIsEmpty(s); s = s->Next()) {
      KV kv = MapEntryKV(s->First());
      if (kv.ok) m = m->assoc(kv.key, kv.val);
    }
    return m;
  }
  if (v.isObj() && v.kind() == Kind::ArrayVector && v->RawCount() == 2)
    return assoc(v->ValueAt(MakeInt(0)), v->ValueAt(MakeInt(1)));
  // Takes other two-element values by position, so a List of a and b associates a with b.
  if (v.has(CAP_LOOKUP | CAP_COUNTED) && v->RawCount() == 2) return assoc(v->ValueAt(MakeInt(0)), v->ValueAt(MakeInt(1)));
  return this;
}

Value PersistentMap::ValueAtOr(Value k, Value dflt) {
  if (k.isAbsent() || !root) return dflt;
  const Value* p = root->findPair(0, hashValue(k), k);
  return p ? p[1] : dflt;
}

bool PersistentMap::Contains(Value k) {
  if (k.isAbsent() || !root) return false;
  // Tests for the entry and not its value, so a key stored with nil counts as present.
  return root->findPair(0, hashValue(k), k) != nullptr;
}

// The result is unordered in both cases, even when this map is ordered.
Value PersistentMap::Empty() {
  if (meta.isAbsent()) return EmptyPersistentMap;
  return new PersistentMap(0, nullptr, meta, false, nullptr);
}

// Shares the trie and the order list, so the cost does not depend on the size.
Value PersistentMap::WithMeta(Value m) { return new PersistentMap(count, root, m, ordered, order); }

ValueArray PersistentMap::entries() {
  if (!root) return newValueArray(0);
  if (!ordered) return root->nodeSeq();
  ValueArray out = newValueArray(count);
  int64_t i = 0;
  forEachEntry([&](Value k, Value v) { out.data[i++] = Value(new MapEntry(k, v)); });
  // Sets the size to the number of entries written, as forEachEntry passes over a key it cannot
  // find in the trie.
  out.size = i;
  return out;
}

Object* PersistentMap::Seq() {
  if (count == 0) return EmptyList;
  return seqOver<MapSeq>(entries());
}

uint32_t PersistentMap::Hash() {
  if (hasHash_.load(std::memory_order_acquire)) return hash_.load(std::memory_order_relaxed);
  uint32_t h = 0;
  // Adding up the entries makes the hash independent of walk order, so ordered and unordered maps
  // agree. Entries with hashes 1, 2 and 4, 1 give 3 + 5 = 8 either way round; the sum wraps at 32
  // bits.
  if (root) root->forEach([&](Value k, Value v) { h += hashValue(k) ^ hashValue(v); });
  h = mixFinish(h);
  hash_.store(h, std::memory_order_relaxed);
  hasHash_.store(true, std::memory_order_release);
  return h;
}

bool PersistentMap::Equals(Value other) {
  if (!other.is<PersistentMap>()) return false;
  auto* o = other.as<PersistentMap>();
  // With equal counts and distinct keys, finding each key of this map in the other is enough; no
  // second pass the other way is needed.
  if (o->count != count) return false;
  if (!root && !o->root) return true;
  if (!root || !o->root) return false;
  bool equal = true;
  root->forEach([&](Value k, Value v) {
    // The walk is not stopped from here, so after a mismatch the remaining calls return at once.
    if (!equal) return;
    const Value* p = o->root->findPair(0, hashValue(k), k);
    if (!p || !valueEquiv(v, p[1])) equal = false;
  });
  return equal;
}

void PersistentMap::Print(std::string& out) {
  ItemPrinter p(out, "{", " ");
  forEachEntry([&](Value k, Value v) { p.entry(k, v); });
  p.close();
}

Result PersistentMap::Invoke(Args args) {
  if (args.size() == 1) return ValueAtOr(args[0], NIL);
  if (args.size() == 2) return ValueAtOr(args[0], args[1]);
  return Errorf("wrong number of arguments %d", args.size());
}

namespace {

// Box of a type object whose host form is the language object itself.
template <Kind K>
Result boxExisting(ValueType* self, const HostValue& h) {
  // Accepts only an object of exactly kind K and returns that same object, uncopied; a null object
  // or another host form is refused.
  if (h.k == HostValue::K::Object && h.obj && h.obj->kind() == K) return Value(h.obj);
  return refuseBox(self, h);
}

}  // namespace

void initMapTypes() {
  theMapType.box = boxHostTable;
  thePersistentMapType.box = boxExisting<Kind::PersistentMap>;
  theSortedMapType.box = boxExisting<Kind::SortedMap>;
  theSortedSetType.box = boxExisting<Kind::SortedSet>;
}

}  // namespace qk::vm
