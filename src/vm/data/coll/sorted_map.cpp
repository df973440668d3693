/*
 * Keeps entries ordered in a left-leaning red-black tree whose updates copy only the path they
 * touch. An update makes one TreeOp, descends from the root and repairs the shape on the way back
 * up; its caller then blackens the new root and wraps it with the count in a new SortedMap.
 * Lookups walk the nodes directly, while sequences first copy the entries into an array. The op
 * stamp alone decides whether a node may be written, so code that changes a node must pass it
 * through own first.
 */
#include "vm/data/coll/sorted_map.h"

#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/coll/host_map.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/types.h"

namespace qk::vm {

constinit SortedMap theEmptySortedMap;

namespace {

// Stamps only need to be distinct, not ordered against other memory, so relaxed increments are
// enough.
std::atomic<uint64_t> nextOp{1};

// The probe against a stored key; a comparator error fails the operation.
int compareKeys(const Comparator& cmp, Value probe, Value key) {
  CompareResult r = cmp(probe, key);
  if (r.err) raise(r.err);
  return r.cmp < 0 ? -1 : r.cmp > 0 ? 1 : 0;
}

// One update of a tree. Nodes made by this update (stamped with its op) are
// changed in place; any other node is copied before it changes, so every map
// handed out earlier keeps exactly its own tree.
class TreeOp {
 public:
  explicit TreeOp(const Comparator& cmp) : cmp_(cmp), op_(nextOp.fetch_add(1, std::memory_order_relaxed)) {}

  int compare(Value probe, Value key) const { return compareKeys(cmp_, probe, key); }

  // The result may be a copy, so the caller must store it back in the parent link. The children
  // stay shared until they are owned in turn.
  rbNode* own(rbNode* n) const {
    if (!n || n->op == op_) return n;
    rbNode* c = gcNew<rbNode>(n->key, n->val, n->red, op_);
    c->left = n->left;
    c->right = n->right;
    return c;
  }

  static bool isRed(const rbNode* n) { return n && n->red; }

  // h is owned by this op in every helper below.
  rbNode* rotateLeft(rbNode* h) const {
    rbNode* x = own(h->right);
    h->right = x->left;
    x->left = h;
    x->red = h->red;
    h->red = true;
    return x;
  }
  rbNode* rotateRight(rbNode* h) const {
    rbNode* x = own(h->left);
    h->left = x->right;
    x->right = h;
    x->red = h->red;
    h->red = true;
    return x;
  }
  // Toggles rather than sets, so the same code splits a full node after an insertion and joins
  // nodes on the way down a removal.
  void flipColors(rbNode* h) const {
    h->red = !h->red;
    if (h->left) {
      h->left = own(h->left);
      h->left->red = !h->left->red;
    }
    if (h->right) {
      h->right = own(h->right);
      h->right->red = !h->right->red;
    }
  }
  // The order matters, as one step can create the case the next one handles. Inserting 1, 2, 3: 2
  // arrives as a red right child of 1 and is rotated above it; then 3 makes both children of 2
  // red, and the flip leaves 1 and 3 black and 2 red until the caller blackens the root.
  rbNode* fixUp(rbNode* h) const {
    if (isRed(h->right) && !isRed(h->left)) h = rotateLeft(h);
    if (isRed(h->left) && isRed(h->left->left)) h = rotateRight(h);
    if (isRed(h->left) && isRed(h->right)) flipColors(h);
    return h;
  }
  // Lets the left side lose a node without losing black height, borrowing from the right when that
  // has a red left child. Red 2 over black 1 and black 4, with red 3 under 4, becomes red 3 over
  // black 2 (keeping red 1) and black 4.
  rbNode* moveRedLeft(rbNode* h) const {
    flipColors(h);
    if (h->right && isRed(h->right->left)) {
      h->right = rotateRight(own(h->right));
      h = rotateLeft(h);
      flipColors(h);
    }
    return h;
  }
  rbNode* moveRedRight(rbNode* h) const {
    flipColors(h);
    if (h->left && isRed(h->left->left)) {
      h = rotateRight(h);
      flipColors(h);
    }
    return h;
  }

  rbNode* insert(rbNode* h, Value key, Value val, bool& existed) const {
    if (!h) return gcNew<rbNode>(key, val, true, op_);
    int c = compare(key, h->key);
    h = own(h);
    if (c < 0)
      h->left = insert(h->left, key, val, existed);
    else if (c > 0)
      h->right = insert(h->right, key, val, existed);
    else {
      h->val = val;
      existed = true;
    }
    return fixUp(h);
  }

  rbNode* deleteMin(rbNode* h) const {
    // A node with no left child has no right child either, since a lone right child would break
    // the left lean or the black height, so dropping it loses nothing.
    if (!h->left) return nullptr;
    h = own(h);
    if (!isRed(h->left) && !isRed(h->left->left)) h = moveRedLeft(h);
    h->left = deleteMin(h->left);
    return fixUp(h);
  }

  rbNode* remove(rbNode* h, Value key, bool& found) const {
    if (!h) return nullptr;
    int c = compare(key, h->key);
    h = own(h);
    if (c < 0) {
      // The key is absent: found stays false, and dissoc drops the copies made so far and returns
      // the old map.
      if (!h->left) return h;
      if (!isRed(h->left) && !isRed(h->left->left)) h = moveRedLeft(h);
      h->left = remove(h->left, key, found);
    } else {
      if (isRed(h->left)) {
        h = rotateRight(h);
        // The rotation brought a smaller key to the top, so the earlier result no longer describes
        // h.
        c = compare(key, h->key);
      }
      if (c == 0 && !h->right) {
        found = true;
        return nullptr;
      }
      if (h->right && !isRed(h->right) && !isRed(h->right->left)) {
        h = moveRedRight(h);
        c = compare(key, h->key);
      }
      if (c == 0) {
        found = true;
        if (!h->right) return nullptr;
        // The successor's key and value move into h, and its old node is then cut from the right
        // subtree. h is owned, so earlier maps keep their key.
        const rbNode* m = h->right;
        while (m->left) m = m->left;
        h->key = m->key;
        h->val = m->val;
        h->right = deleteMin(h->right);
      } else if (h->right) {
        h->right = remove(h->right, key, found);
      }
    }
    return fixUp(h);
  }

 private:
  const Comparator& cmp_;
  uint64_t op_;
};

// Recurses into one side and loops along the other, so the depth stays within the tree's height. i
// runs on across the recursive calls, and out needs a slot for every node.
void collect(const rbNode* n, ValueArray& out, int64_t& i, bool descending) {
  while (n) {
    collect(descending ? n->right : n->left, out, i, descending);
    out.data[i++] = Value(new MapEntry(n->key, n->val));
    n = descending ? n->left : n->right;
  }
}

}  // namespace

SortedMap* emptySortedMap(Comparator cmp) {
  if (cmp.isDefault()) return EmptySortedMap;
  return new SortedMap(nullptr, 0, cmp, Value());
}

SortedMap* NewSortedMap(Comparator cmp, Args kvs) {
  // One update for the whole build: its nodes change in place as it goes.
  TreeOp op(cmp);
  rbNode* root = nullptr;
  int64_t count = 0;
  for (size_t i = 0; i + 1 < kvs.size(); i += 2) {
    bool existed = false;
    root = op.insert(root, kvs[i], kvs[i + 1], existed);
    root->red = false;
    if (!existed) count++;
  }
  return new SortedMap(root, count, cmp, Value());
}

ValueType* SortedMap::Type() { return SortedMapType; }

const rbNode* SortedMap::find(Value key) const {
  const rbNode* n = root;
  while (n) {
    int c = compareKeys(cmp, key, n->key);
    if (c == 0) return n;
    n = c < 0 ? n->left : n->right;
  }
  return nullptr;
}

Value SortedMap::ValueAtOr(Value k, Value dflt) {
  const rbNode* n = find(k);
  return n ? n->val : dflt;
}

SortedMap* SortedMap::assocImpl(Value key, Value val) {
  TreeOp op(cmp);
  bool existed = false;
  rbNode* r = op.insert(root, key, val, existed);
  r->red = false;
  return new SortedMap(r, existed ? count : count + 1, cmp, Value());
}

SortedMap* SortedMap::dissoc(Value key) {
  if (!root) return this;
  TreeOp op(cmp);
  bool found = false;
  rbNode* r = op.remove(root, key, found);
  if (!found) return this;
  if (r) r->red = false;
  return new SortedMap(r, count - 1, cmp, Value());
}

// Pairs, maps of every kind and the first pair of a sequence are added; what
// it cannot use leaves the map unchanged.
Value SortedMap::Conj(Value v) {
  KV kv = MapEntryKV(v);
  if (kv.ok) return assocImpl(kv.key, kv.val);
  if (!v.isObj()) return this;
  SortedMap* m = this;
  switch (v.kind()) {
    case Kind::SortedMap:
      // Each step builds on the map so far while the walked tree stays unchanged, so a map can
      // even be added to itself.
      v.as<SortedMap>()->forEachEntry([&](Value k, Value x) { m = m->assocImpl(k, x); });
      return m;
    case Kind::PersistentMap:
      v.as<PersistentMap>()->forEachEntry([&](Value k, Value x) { m = m->assocImpl(k, x); });
      return m;
    case Kind::HostMap:
      for (const auto& [k, x] : *v.as<Map>()->table) m = m->assocImpl(k, x);
      return m;
    case Kind::PersistentVector:
      if (v->RawCount() == 2) return assocImpl(v->ValueAt(MakeInt(0)), v->ValueAt(MakeInt(1)));
      // A vector of any other length stops here and is not tried as a sequence of pairs.
      return this;
    default:
      break;
  }
  if (v.has(CAP_SEQUABLE)) {
    Object* s = v->Seq();
    if (!SeqIsEmpty(s)) {
      KV first = MapEntryKV(s->First());
      if (first.ok) return assocImpl(first.key, first.val);
    }
  }
  return this;
}

// The comparator stays: an emptied map keeps ordering later keys its way.
Value SortedMap::Empty() { return emptySortedMap(cmp); }

Value SortedMap::WithMeta(Value m) { return new SortedMap(root, count, cmp, m); }

ValueArray SortedMap::entries(bool descending) const {
  ValueArray out = newValueArray(count);
  int64_t i = 0;
  collect(root, out, i, descending);
  return out;
}

Object* SortedMap::Seq() { return count == 0 ? EmptyList : seqOver<SortedMapSeq>(entries()); }
Object* SortedMap::RSeq() { return count == 0 ? EmptyList : seqOver<SortedMapSeq>(entries(true)); }

HostValue SortedMap::Unbox() {
  ValueArray es = entries();
  return HostValue::ofValues(es.data, static_cast<size_t>(es.size));
}

uint32_t SortedMap::Hash() {
  if (hasHash_.load(std::memory_order_acquire)) return hash_.load(std::memory_order_relaxed);
  uint32_t h = 0;
  // The sum does not depend on order, so maps of the same entries under different comparators hash
  // alike.
  forEachEntry([&](Value k, Value v) { h += hashValue(k) ^ hashValue(v); });
  h = mixFinish(h);
  hash_.store(h, std::memory_order_relaxed);
  // A separate flag is needed because 0 can be a real hash; the release store publishes the hash_
  // written just before it.
  hasHash_.store(true, std::memory_order_release);
  return h;
}

void SortedMap::Print(std::string& out) {
  ItemPrinter p(out, "{", ", ");
  forEachEntry([&](Value k, Value v) { p.entry(k, v); });
  p.close();
}

Result SortedMap::Invoke(Args args) {
  if (args.size() == 1) return ValueAt(args[0]);
  if (args.size() == 2) return ValueAtOr(args[0], args[1]);
  return Errorf("wrong number of arguments %d to sorted-map lookup", args.size());
}

}  // namespace qk::vm
