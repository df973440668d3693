#include "vm/data/coll/hash_trie.h"

#include <atomic>
#include <cstring>
#include <new>

#include "vm/data/coll/map_entry.h"
#include "vm/data/types.h"

namespace qk::vm {

hmapEdit newEditStamp() {
  static std::atomic<hmapEdit> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

ValueArray newValueArray(int64_t n) {
  ValueArray a;
  a.size = n;
  a.data = static_cast<Value*>(gcAlloc(sizeof(Value) * static_cast<size_t>(n > 0 ? n : 1)));
  return a;
}

const Value* hmapNode::findPair(unsigned shift, uint32_t hash, Value key) const {
  const hmapNode* n = this;
  for (;;) {
    if (n->isCollision()) {
      auto* c = static_cast<const hmapCollisionNode*>(n);
      int i = c->findIndex(key);
      return i < 0 ? nullptr : c->array() + i;
    }
    auto* b = static_cast<const hmapBitmapNode*>(n);
    uint32_t bit = hmapBitpos(hash, shift);
    if (!(b->bitmap & bit)) return nullptr;
    if (!(b->nodemap & bit)) {
      const Value* p = b->entries() + 2 * b->entryIndex(bit);
      return keyEquiv(key, p[0]) ? p : nullptr;
    }
    n = b->kids()[b->kidIndex(bit)];
    shift += 5;
    prefetchSlot(n, hash, shift);
  }
}

ValueArray hmapNode::nodeSeq() const {
  ValueArray out = newValueArray(countEntries());
  int64_t i = 0;
  forEach([&](Value k, Value v) { out.data[i++] = Value(new MapEntry(k, v)); });
  return out;
}

int64_t hmapNode::countEntries() const {
  if (isCollision()) return static_cast<const hmapCollisionNode*>(this)->count;
  auto* b = static_cast<const hmapBitmapNode*>(this);
  int64_t n = b->entryCount();
  for (int i = 0, k = b->kidCount(); i < k; i++) n += b->kids()[i]->countEntries();
  return n;
}

// ---- Bitmap nodes ----

namespace {

void copyValues(Value* dst, const Value* src, int n) {
  if (n > 0) std::memcpy(static_cast<void*>(dst), src, sizeof(Value) * static_cast<size_t>(n));
}
void moveValues(Value* dst, const Value* src, int n) {
  if (n > 0) std::memmove(static_cast<void*>(dst), src, sizeof(Value) * static_cast<size_t>(n));
}
void copyKids(hmapNode** dst, hmapNode* const* src, int n) {
  if (n > 0) std::memcpy(static_cast<void*>(dst), src, sizeof(hmapNode*) * static_cast<size_t>(n));
}
void moveKids(hmapNode** dst, hmapNode* const* src, int n) {
  if (n > 0) std::memmove(static_cast<void*>(dst), src, sizeof(hmapNode*) * static_cast<size_t>(n));
}

// The block of a stamped node that must grow to hold `need` words: half as
// much again, so that a transient build copies a node once every few
// insertions rather than on every one, and odd: the collector adds a byte to
// every request (for pointers just past the end) before rounding to its
// 16-byte granules, so the 16-byte header and an odd number of words fill
// their granules exactly.
int grownWords(int need) {
  int w = need + (need / 2 > hmapBitmapNode::kEntryWords ? need / 2 : hmapBitmapNode::kEntryWords);
  w |= 1;
  return w > hmapBitmapNode::kMaxWords ? hmapBitmapNode::kMaxWords : w;
}

}  // namespace

hmapBitmapNode::Half hmapBitmapNode::PairView::operator[](int i) const {
  uint32_t rest = n_->bitmap;
  for (int k = i / 2; k > 0; k--) rest &= rest - 1;
  uint32_t bit = rest & (~rest + 1);
  if (n_->nodemap & bit) return i % 2 ? Half{Value(), n_->kids()[n_->kidIndex(bit)]} : Half{};
  return Half{n_->entries()[2 * n_->entryIndex(bit) + i % 2]};
}

hmapBitmapNode* hmapBitmapNode::make(uint32_t bitmap, uint32_t nodemap, int words, hmapEdit edit, bool atomic) {
  size_t bytes = sizeof(hmapBitmapNode) + sizeof(void*) * static_cast<size_t>(words);
  return new (atomic ? gcAllocAtomic(bytes) : gcAlloc(bytes)) hmapBitmapNode(bitmap, nodemap, words, edit);
}

hmapBitmapNode* hmapBitmapNode::copy(int newWords, hmapEdit newEdit, bool atomic) const {
  hmapBitmapNode* n = make(bitmap, nodemap, newWords, newEdit, atomic);
  copyValues(n->entries(), entries(), 2 * entryCount());
  copyKids(n->kids(), kids(), kidCount());
  return n;
}

hmapBitmapNode* hmapBitmapNode::withKid(int j, hmapNode* c) const {
  hmapBitmapNode* n = copy(usedWords(), 0);
  n->kids()[j] = c;
  return n;
}

hmapBitmapNode* hmapBitmapNode::withVal(int j, Value v) const {
  bool atomic = !nodemap && !isCollectorObject(v) && pointerFree(entries(), 2 * entryCount());
  hmapBitmapNode* n = copy(usedWords(), 0, atomic);
  n->entries()[2 * j + 1] = v;
  return n;
}

hmapBitmapNode* hmapBitmapNode::withEntry(uint32_t bit, Value key, Value val) const {
  int ne = entryCount(), j = entryIndex(bit);
  const Value* a = entries();
  bool atomic = !nodemap && !isCollectorObject(key) && !isCollectorObject(val) && pointerFree(a, 2 * ne);
  hmapBitmapNode* n = make(bitmap | bit, nodemap, usedWords() + kEntryWords, 0, atomic);
  Value* d = n->entries();
  copyValues(d, a, 2 * j);
  d[2 * j] = key;
  d[2 * j + 1] = val;
  copyValues(d + 2 * j + 2, a + 2 * j, 2 * (ne - j));
  copyKids(n->kids(), kids(), kidCount());
  return n;
}

hmapBitmapNode* hmapBitmapNode::without(uint32_t bit) const {
  int ne = entryCount(), nk = kidCount();
  if (nodemap & bit) {
    int j = kidIndex(bit);
    hmapBitmapNode* n = make(bitmap & ~bit, nodemap & ~bit, usedWords() - 1, 0);
    copyValues(n->entries(), entries(), 2 * ne);
    copyKids(n->kids(), kids(), j);
    copyKids(n->kids() + j, kids() + j + 1, nk - j - 1);
    return n;
  }
  int j = entryIndex(bit);
  bool atomic = !nodemap && pointerFree(entries(), 2 * ne);
  hmapBitmapNode* n = make(bitmap & ~bit, nodemap, usedWords() - kEntryWords, 0, atomic);
  copyValues(n->entries(), entries(), 2 * j);
  copyValues(n->entries() + 2 * j, entries() + 2 * j + 2, 2 * (ne - j - 1));
  copyKids(n->kids(), kids(), nk);
  return n;
}

hmapBitmapNode* hmapBitmapNode::entryToKid(uint32_t bit, hmapNode* c) const {
  int ne = entryCount(), nk = kidCount(), j = entryIndex(bit), m = kidIndex(bit);
  hmapBitmapNode* n = make(bitmap, nodemap | bit, usedWords() - kEntryWords + 1, 0);
  copyValues(n->entries(), entries(), 2 * j);
  copyValues(n->entries() + 2 * j, entries() + 2 * j + 2, 2 * (ne - j - 1));
  hmapNode** k = n->kids();
  copyKids(k, kids(), m);
  k[m] = c;
  copyKids(k + m + 1, kids() + m, nk - m);
  return n;
}

void hmapBitmapNode::insertEntry(uint32_t bit, Value key, Value val) {
  int ne = entryCount(), j = entryIndex(bit);
  Value* d = entries();
  moveValues(d + 2 * j + 2, d + 2 * j, 2 * (ne - j));
  d[2 * j] = key;
  d[2 * j + 1] = val;
  bitmap |= bit;
}

// The entry's words become free and the children grow by one word at the
// front of their part, so this always fits in place.
void hmapBitmapNode::moveEntryToKid(uint32_t bit, hmapNode* c) {
  int ne = entryCount(), j = entryIndex(bit), m = kidIndex(bit);
  Value* d = entries();
  moveValues(d + 2 * j, d + 2 * j + 2, 2 * (ne - j - 1));
  d[2 * ne - 2] = Value();
  d[2 * ne - 1] = Value();
  hmapNode** k = kids();  // before the bit is set: the old start of the part
  moveKids(k - 1, k, m);
  k[m - 1] = c;
  nodemap |= bit;
}

hmapNode* hmapBitmapNode::assoc(unsigned shift, uint32_t hash, Value key, Value val, bool& addedLeaf) {
  uint32_t bit = hmapBitpos(hash, shift);
  if (!(bitmap & bit)) {
    addedLeaf = true;
    return withEntry(bit, key, val);
  }
  if (nodemap & bit) {
    int m = kidIndex(bit);
    hmapNode* child = kids()[m];
    hmapNode* c = child->assoc(shift + 5, hash, key, val, addedLeaf);
    return c == child ? this : withKid(m, c);
  }
  int j = entryIndex(bit);
  Value kk = entries()[2 * j], vv = entries()[2 * j + 1];
  if (keyEquiv(key, kk)) {
    if (keyEquiv(vv, val)) return this;
    return withVal(j, val);
  }
  addedLeaf = true;
  return entryToKid(bit, createNode(shift + 5, hashValue(kk), kk, vv, hash, key, val));
}

hmapNode* hmapBitmapNode::dissoc(unsigned shift, uint32_t hash, Value key) {
  uint32_t bit = hmapBitpos(hash, shift);
  if (!(bitmap & bit)) return this;
  if (nodemap & bit) {
    int m = kidIndex(bit);
    hmapNode* child = kids()[m];
    hmapNode* c = child->dissoc(shift + 5, hash, key);
    if (c == child) return this;
    if (c) return withKid(m, c);
  } else if (!keyEquiv(key, entries()[2 * entryIndex(bit)])) {
    return this;
  }
  if (bitmap == bit) return nullptr;
  return without(bit);
}

hmapBitmapNode* hmapBitmapNode::ensureEditable(hmapEdit e) {
  if (edit() == e) return this;
  return copy(usedWords(), e);
}

// A node the transient does not own is replaced by a stamped copy, so that
// later insertions along the same path change it in place instead of copying
// it again each time.
hmapBitmapNode* hmapBitmapNode::assocTransient(hmapEdit e, unsigned shift, uint32_t hash, Value key, Value val,
                                               bool& addedLeaf) {
  uint32_t bit = hmapBitpos(hash, shift);
  if (!(bitmap & bit)) {
    addedLeaf = true;
    int need = usedWords() + kEntryWords;
    hmapBitmapNode* r = edit() == e && need <= words() ? this : copy(grownWords(need), e);
    r->insertEntry(bit, key, val);
    return r;
  }
  if (nodemap & bit) {
    int m = kidIndex(bit);
    hmapNode* child = kids()[m];
    prefetchSlot(child, hash, shift + 5);
    hmapNode* c = child->isCollision()
                      ? child->assoc(shift + 5, hash, key, val, addedLeaf)
                      : static_cast<hmapBitmapNode*>(child)->assocTransient(e, shift + 5, hash, key, val, addedLeaf);
    if (c == child) return this;
    hmapBitmapNode* r = ensureEditable(e);
    r->kids()[m] = c;
    return r;
  }
  int j = entryIndex(bit);
  Value kk = entries()[2 * j], vv = entries()[2 * j + 1];
  if (keyEquiv(key, kk)) {
    if (keyEquiv(vv, val)) return this;
    hmapBitmapNode* r = ensureEditable(e);
    r->entries()[2 * j + 1] = val;
    return r;
  }
  addedLeaf = true;
  hmapNode* c = createNode(shift + 5, hashValue(kk), kk, vv, hash, key, val, e);
  hmapBitmapNode* r = ensureEditable(e);
  r->moveEntryToKid(bit, c);
  return r;
}

// ---- Collision nodes ----

hmapCollisionNode* hmapCollisionNode::make(uint32_t hash, int count) {
  void* mem = gcAlloc(sizeof(hmapCollisionNode) + sizeof(Value) * 2 * static_cast<size_t>(count));
  return new (mem) hmapCollisionNode(hash, count);
}

int hmapCollisionNode::findIndex(Value key) const {
  const Value* a = array();
  for (int i = 0; i < count; i++)
    if (keyEquiv(key, a[2 * i])) return 2 * i;
  return -1;
}

hmapNode* hmapCollisionNode::assoc(unsigned shift, uint32_t h, Value key, Value val, bool& addedLeaf) {
  if (h == hash) {
    int i = findIndex(key);
    if (i < 0) {
      addedLeaf = true;
      hmapCollisionNode* n = make(hash, count + 1);
      std::memcpy(static_cast<void*>(n->array()), array(), sizeof(Value) * 2 * static_cast<size_t>(count));
      n->array()[2 * count] = key;
      n->array()[2 * count + 1] = val;
      return n;
    }
    if (keyEquiv(array()[i + 1], val)) return this;
    hmapCollisionNode* n = make(hash, count);
    std::memcpy(static_cast<void*>(n->array()), array(), sizeof(Value) * 2 * static_cast<size_t>(count));
    n->array()[i + 1] = val;
    return n;
  }
  // The new key parts from this node's hash somewhere below: move this node
  // one level down inside a one-slot bitmap node and insert there.
  addedLeaf = true;
  uint32_t bit = hmapBitpos(hash, shift);
  hmapBitmapNode* wrapper = hmapBitmapNode::make(bit, bit, 1, 0);
  wrapper->kids()[0] = this;
  return wrapper->assoc(shift, h, key, val, addedLeaf);
}

hmapNode* hmapCollisionNode::dissoc(unsigned shift, uint32_t, Value key) {
  int i = findIndex(key);
  if (i < 0) return this;
  if (count == 1) return nullptr;
  const Value* a = array();
  if (count == 2) {
    // The remaining entry becomes a one-entry bitmap node at this node's own
    // shift, where the parent looks for it.
    int j = i == 0 ? 2 : 0;
    bool added = false;
    return hmapBitmapNode::empty()->assoc(shift, hash, a[j], a[j + 1], added);
  }
  hmapCollisionNode* n = make(hash, count - 1);
  Value* d = n->array();
  std::memcpy(static_cast<void*>(d), a, sizeof(Value) * static_cast<size_t>(i));
  std::memcpy(static_cast<void*>(d + i), a + i + 2, sizeof(Value) * static_cast<size_t>(2 * count - i - 2));
  return n;
}

// The same shape as two insertions into an empty node; a transient stamps the
// nodes made here as its own, so that later writes into them stay in place.
hmapNode* createNode(unsigned shift, uint32_t hash1, Value key1, Value val1, uint32_t hash2, Value key2, Value val2,
                     hmapEdit edit) {
  if (hash1 == hash2) {
    hmapCollisionNode* n = hmapCollisionNode::make(hash1, 2);
    Value* a = n->array();
    a[0] = key1;
    a[1] = val1;
    a[2] = key2;
    a[3] = val2;
    return n;
  }
  uint32_t m1 = hmapMaskFn(hash1, shift), m2 = hmapMaskFn(hash2, shift);
  if (m1 == m2) {
    hmapBitmapNode* n = hmapBitmapNode::make(1u << m1, 1u << m1, 1, edit);
    n->kids()[0] = createNode(shift + 5, hash1, key1, val1, hash2, key2, val2, edit);
    return n;
  }
  bool atomic = !edit && !isCollectorObject(key1) && !isCollectorObject(val1) && !isCollectorObject(key2) &&
                !isCollectorObject(val2);
  hmapBitmapNode* n = hmapBitmapNode::make((1u << m1) | (1u << m2), 0, 2 * hmapBitmapNode::kEntryWords, edit, atomic);
  Value* a = n->entries() + (m1 < m2 ? 0 : 2);
  Value* b = n->entries() + (m1 < m2 ? 2 : 0);
  a[0] = key1;
  a[1] = val1;
  b[0] = key2;
  b[1] = val2;
  return n;
}

hmapNode* assocTransientRoot(hmapNode* root, hmapEdit edit, uint32_t hash, Value key, Value val, bool& addedLeaf) {
  if (!root) root = hmapBitmapNode::make(0, 0, 0, edit);
  if (root->isCollision()) return root->assoc(0, hash, key, val, addedLeaf);
  return static_cast<hmapBitmapNode*>(root)->assocTransient(edit, 0, hash, key, val, addedLeaf);
}

}  // namespace qk::vm

// ---- Batched insertion ----

namespace qk::vm {
namespace {

// The hash with its 5-bit groups in reverse order, lowest group first: the
// order of these numbers is the trie order.
uint32_t trieKey(uint32_t h) {
  return ((h & 31) << 27) | (((h >> 5) & 31) << 22) | (((h >> 10) & 31) << 17) | (((h >> 15) & 31) << 12) |
         (((h >> 20) & 31) << 7) | (((h >> 25) & 31) << 2) | (h >> 30);
}

void insertionSort(hmapRecord* a, size_t n) {
  for (size_t i = 1; i < n; i++) {
    hmapRecord r = a[i];
    uint32_t k = trieKey(r.hash);
    size_t j = i;
    for (; j > 0 && trieKey(a[j - 1].hash) > k; j--) a[j] = a[j - 1];
    a[j] = r;
  }
}

// Stable counting sort of records that agree on the groups below `shift` by
// the group at `shift`, from src into dst; gives the start of each group in
// start (33 entries), or false when all are in one group (nothing moved).
bool scatter(const hmapRecord* src, hmapRecord* dst, size_t n, unsigned shift, size_t* start) {
  std::memset(start, 0, sizeof(size_t) * 33);
  for (size_t i = 0; i < n; i++) start[hmapMaskFn(src[i].hash, shift) + 1]++;
  for (int g = 0; g < 32; g++) {
    if (start[g + 1] == n) return false;
    start[g + 1] += start[g];
  }
  size_t pos[32];
  std::memcpy(pos, start, sizeof pos);
  for (size_t i = 0; i < n; i++) dst[pos[hmapMaskFn(src[i].hash, shift)]++] = src[i];
  return true;
}

void sortInto(hmapRecord* src, hmapRecord* dst, size_t n, unsigned shift);

// Sorts records that agree on the groups below `shift` in place, by the
// rest of their hashes; tmp is scratch room for n records. Each level moves
// the records between the two blocks, so that none is copied back.
void sortInPlace(hmapRecord* a, hmapRecord* tmp, size_t n, unsigned shift) {
  if (n < 2 || shift >= 32) return;
  if (n <= 16) return insertionSort(a, n);
  size_t start[33];
  if (!scatter(a, tmp, n, shift, start)) return sortInPlace(a, tmp, n, shift + 5);
  for (int g = 0; g < 32; g++) sortInto(tmp + start[g], a + start[g], start[g + 1] - start[g], shift + 5);
}

// The same, from src into dst; src is left as scratch.
void sortInto(hmapRecord* src, hmapRecord* dst, size_t n, unsigned shift) {
  if (n <= 16 || shift >= 32) {
    std::memcpy(static_cast<void*>(dst), src, sizeof(hmapRecord) * n);
    if (shift < 32) insertionSort(dst, n);
    return;
  }
  size_t start[33];
  if (!scatter(src, dst, n, shift, start)) {
    std::memcpy(static_cast<void*>(dst), src, sizeof(hmapRecord) * n);
    return sortInPlace(dst, src, n, shift + 5);
  }
  for (int g = 0; g < 32; g++) sortInPlace(dst + start[g], src + start[g], start[g + 1] - start[g], shift + 5);
}

// The first level whose records are sorted on demand: the batch is first
// spread by the groups of the two levels above it in one pass, into ranges
// small enough to sort and build in cache.
constexpr unsigned kSortShift = 10;

// Stable counting sort of the batch by the records' groups at shifts 0 and
// 5, into dst; gives the size of the largest group pair.
size_t spreadTop(const hmapBatch& batch, hmapRecord* dst) {
  auto bucket = [](uint32_t h) { return ((h & 31) << 5) | ((h >> 5) & 31); };
  GcVector<size_t> pos(1025);
  batch.forEach([&](const hmapRecord& r) { pos[bucket(r.hash) + 1]++; });
  size_t most = 0;
  for (size_t b = 0; b < 1024; b++) {
    most = std::max(most, pos[b + 1]);
    pos[b + 1] += pos[b];
  }
  batch.forEach([&](const hmapRecord& r) { dst[pos[bucket(r.hash)]++] = r; });
  return most;
}

// What one slot of a node being built holds: an entry, or a child.
struct Slot {
  Value key, val;
  hmapNode* kid = nullptr;
};

// One merge: the stamp for the nodes it makes, the count of new entries and
// scratch room for sorting a group pair's records (and one more).
struct Merge {
  hmapEdit edit;
  int64_t& added;
  hmapRecord* scratch;
};

hmapBitmapNode* levelFrom(Merge& m, const hmapBitmapNode* node, hmapRecord* r, size_t n, unsigned shift);

// Records that share one slot of the node at `shift` and go below it: from
// the sorting level on, they are sorted on the groups they do not share yet.
void prepareRun(Merge& m, hmapRecord* r, size_t n, unsigned shift) {
  if (n > 1 && shift + 5 == kSortShift) sortInPlace(r, m.scratch, n, kSortShift);
}

bool oneHash(const hmapRecord* r, size_t n, unsigned shift) {
  if (shift + 5 >= kSortShift) return r[0].hash == r[n - 1].hash;  // sorted
  for (size_t i = 1; i < n; i++)
    if (r[i].hash != r[0].hash) return false;
  return true;
}

// The slot for prepared records that share one slot at `shift`, inserted in
// order into an empty slot.
Slot slotFrom(Merge& m, hmapRecord* r, size_t n, unsigned shift) {
  if (n == 1) {
    m.added++;
    return Slot{r[0].key, r[0].val};
  }
  if (!oneHash(r, n, shift)) return Slot{Value(), Value(), levelFrom(m, nullptr, r, n, shift + 5)};
  // One full hash: equal keys fold into the first, whose key object stays;
  // its value is replaced unless equivalent.
  GcVector<Value> kvs;
  for (size_t i = 0; i < n; i++) {
    size_t j = 0;
    while (j < kvs.size() && !keyEquiv(r[i].key, kvs[j])) j += 2;
    if (j == kvs.size()) {
      kvs.push_back(r[i].key);
      kvs.push_back(r[i].val);
    } else if (!keyEquiv(kvs[j + 1], r[i].val)) {
      kvs[j + 1] = r[i].val;
    }
  }
  m.added += static_cast<int64_t>(kvs.size() / 2);
  if (kvs.size() == 2) return Slot{kvs[0], kvs[1]};
  hmapCollisionNode* c = hmapCollisionNode::make(r[0].hash, static_cast<int>(kvs.size() / 2));
  std::memcpy(static_cast<void*>(c->array()), kvs.data(), sizeof(Value) * kvs.size());
  return Slot{Value(), Value(), c};
}

// The node at `shift` that inserting the records (which share the groups
// below `shift`) into node (nullptr: an empty one) gives.
hmapBitmapNode* levelFrom(Merge& m, const hmapBitmapNode* node, hmapRecord* r, size_t n, unsigned shift) {
  // Room for the slots, set one by one (a zero-filled array would cost more
  // than a small node).
  alignas(Slot) unsigned char room[32 * sizeof(Slot)];
  Slot* slots = reinterpret_cast<Slot*>(room);
  uint32_t bitmap = node ? node->bitmap : 0, nodemap = node ? node->nodemap : 0;
  const Value* oldEntries = node ? node->entries() : nullptr;
  hmapNode* const* oldKids = node ? node->kids() : nullptr;
  int nslots = 0;
  size_t i = 0;
  for (uint32_t g = 0; g < 32; g++) {
    uint32_t bit = 1u << g;
    size_t j = i;
    while (j < n && hmapMaskFn(r[j].hash, shift) == g) j++;
    if (!(bitmap & bit) && j == i) continue;
    Slot& s = *new (&slots[nslots++]) Slot;
    prepareRun(m, r + i, j - i, shift);
    if (nodemap & bit) {
      hmapNode* kid = *oldKids++;
      if (j == i) {
        s.kid = kid;
      } else if (!kid->isCollision()) {
        s.kid = levelFrom(m, static_cast<const hmapBitmapNode*>(kid), r + i, j - i, shift + 5);
      } else {
        for (size_t k = i; k < j; k++) {
          bool a = false;
          kid = kid->assoc(shift + 5, r[k].hash, r[k].key, r[k].val, a);
          if (a) m.added++;
        }
        s.kid = kid;
      }
    } else if (bitmap & bit) {
      Value kk = oldEntries[0], vv = oldEntries[1];
      oldEntries += 2;
      if (j == i) {
        s.key = kk;
        s.val = vv;
      } else {
        // The stored entry counts as the first insertion into this slot: it
        // goes before the records of its own hash (and, as they are
        // prepared, among the records of its groups).
        uint32_t hk = hashValue(kk), tk = trieKey(hk);
        GcVector<hmapRecord> merged(r + i, r + j);
        size_t p = 0;
        while (p < merged.size() && trieKey(merged[p].hash) < tk) p++;
        merged.insert(merged.begin() + static_cast<ptrdiff_t>(p), hmapRecord{hk, kk, vv});
        s = slotFrom(m, merged.data(), merged.size(), shift);
        m.added--;  // the stored entry was counted before
      }
    } else {
      s = slotFrom(m, r + i, j - i, shift);
    }
    bitmap |= bit;
    if (s.kid) nodemap |= bit;
    else nodemap &= ~bit;
    i = j;
  }
  int nk = bitCount(nodemap), ne = nslots - nk;
  bool atomic = !m.edit && !nk;
  for (int q = 0; atomic && q < nslots; q++)
    atomic = !isCollectorObject(slots[q].key) && !isCollectorObject(slots[q].val);
  hmapBitmapNode* out = hmapBitmapNode::make(bitmap, nodemap, ne * hmapBitmapNode::kEntryWords + nk, m.edit, atomic);
  Value* e = out->entries();
  hmapNode** k = out->kids();
  for (int q = 0; q < nslots; q++) {
    if (slots[q].kid) {
      *k++ = slots[q].kid;
    } else {
      *e++ = slots[q].key;
      *e++ = slots[q].val;
    }
  }
  return out;
}

}  // namespace

namespace {

// A block for n records, only ever reached through its start; scanned by
// the collector or not (and then not zero-filled).
hmapRecord* newRecords(size_t n, bool scanned) {
  size_t bytes = sizeof(hmapRecord) * (n ? n : 1);
  void* p = scanned ? GC_MALLOC_IGNORE_OFF_PAGE(bytes) : GC_MALLOC_ATOMIC_IGNORE_OFF_PAGE(bytes);
  if (!p) throw std::bad_alloc();
  return static_cast<hmapRecord*>(p);
}

}  // namespace

void hmapBatch::grow() {
  blocks_.push_back(newRecords(kBlock, false));
  lastScanned_ = false;
}

void hmapBatch::scanLast() {
  hmapRecord* old = blocks_.back();
  hmapRecord* b = newRecords(kBlock, true);
  std::memcpy(static_cast<void*>(b), old, sizeof(hmapRecord) * (n_ - (blocks_.size() - 1) * kBlock));
  blocks_.back() = b;
  GC_FREE(old);
  lastScanned_ = true;
}

void hmapBatch::clear() {
  for (hmapRecord* b : blocks_) GC_FREE(b);
  blocks_.clear();
  blocks_.shrink_to_fit();
  n_ = 0;
  lastScanned_ = false;
}

hmapNode* mergeBatch(hmapNode* root, hmapBatch& batch, hmapEdit edit, int64_t& added) {
  size_t n = batch.size();
  if (n == 0) return root;
  if (root && root->isCollision()) {
    batch.forEach([&](const hmapRecord& r) {
      bool a = false;
      root = assocTransientRoot(root, edit, r.hash, r.key, r.val, a);
      if (a) added++;
    });
    batch.clear();
    return root;
  }
  // Everything allocated here but the spread copy stays live (the nodes a
  // merge replaces were live before), so a collection meanwhile would only
  // mark the records again. With none, the spread copy and the scratch room
  // need no scanning either: they are the only place of a record's key
  // between clearing the batch and building its node, and nothing can be
  // reclaimed before the pause ends.
  GcPause pause;
  hmapRecord* spread = newRecords(n, false);
  size_t most = spreadTop(batch, spread);
  batch.clear();  // its blocks serve the nodes to come
  hmapRecord* scratch = newRecords(most + 1, false);
  Merge m{edit, added, scratch};
  hmapNode* r = levelFrom(m, static_cast<const hmapBitmapNode*>(root), spread, n, 0);
  GC_FREE(scratch);
  GC_FREE(spread);
  return r;
}

}  // namespace qk::vm
