// The trie's node operations, driven with chosen hashes so that slots,
// collisions and levels are exactly the ones under test.
#include <gtest/gtest.h>

#include "vm/data/coll/hash_trie.h"
#include "vm/data/coll/map_entry.h"
#include "vm/data/string.h"

using namespace qk::vm;

namespace {

// A key whose hash is chosen by the test (the trie rehashes stored keys, so
// the hash must be the key's own). Keys are the same key only as one object.
class HashedKey final : public Object {
 public:
  HashedKey(const char* name, uint32_t h) : Object(Kind::Other, CAP_HASHABLE), name(name), h(h) {}
  ValueType* Type() override { return AnyType; }
  void Print(std::string& out) override { out += name; }
  uint32_t Hash() override { return h; }
  const char* name;
  uint32_t h;
};

struct Key {
  Value v;
  uint32_t h;
};
Key key(const char* name, uint32_t h) { return {Value(new HashedKey(name, h)), h}; }

struct Trie {
  hmapNode* root = hmapBitmapNode::empty();

  bool put(Key k, Value v) {
    bool added = false;
    root = root->assoc(0, k.h, k.v, v, added);
    return added;
  }
  void del(Key k) { root = root ? root->dissoc(0, k.h, k.v) : nullptr; }
  Value get(Key k) const {
    Value v;
    return root && root->find(0, k.h, k.v, v) ? v : Value();
  }
  std::string keys() const {
    std::string s;
    root->forEach([&](Value k, Value) {
      if (!s.empty()) s += ' ';
      k.Print(s);
    });
    return s;
  }
};

// The node that holds hash h's entry, following slots from the root.
const hmapNode* nodeAt(const hmapNode* n, uint32_t h, int depth) {
  for (unsigned shift = 0; depth-- > 0; shift += 5) {
    auto* b = static_cast<const hmapBitmapNode*>(n);
    uint32_t bit = hmapBitpos(h, shift);
    n = static_cast<const hmapNode*>(b->array()[2 * hmapIndex(b->bitmap, bit) + 1].asObject());
  }
  return n;
}

}  // namespace

TEST(HashTrie, SlotFunctions) {
  EXPECT_EQ(hmapMaskFn(0xffffffffu, 30), 3u);
  EXPECT_EQ(hmapMaskFn(0xffffffffu, 35), 0u);  // shifted out entirely
  EXPECT_EQ(hmapBitpos(33, 0), 1u << 1);
  EXPECT_EQ(hmapIndex(0b10110, 0b10000), 2);
}

TEST(HashTrie, FullHashCollisions) {
  Trie t;
  Key a = key("a", 7), b = key("b", 7), c = key("c", 7), d = key("d", 7 + 32);
  EXPECT_TRUE(t.put(a, MakeInt(1)));
  EXPECT_TRUE(t.put(b, MakeInt(2)));
  EXPECT_TRUE(t.put(c, MakeInt(3)));
  EXPECT_EQ(t.keys(), "a b c");  // arrival order inside the collision node
  const hmapNode* coll = nodeAt(t.root, 7, 1);
  ASSERT_TRUE(coll->isCollision());
  EXPECT_EQ(static_cast<const hmapCollisionNode*>(coll)->count, 3);

  // Same low group (7), different hash: the collision node moves down a level.
  EXPECT_TRUE(t.put(d, MakeInt(4)));
  EXPECT_TRUE(nodeAt(t.root, 7, 2)->isCollision());
  for (auto [k, v] : {std::pair{a, 1}, {b, 2}, {c, 3}, {d, 4}}) EXPECT_EQ(t.get(k).asInt(), v);

  // Shrinking to one key leaves a one-entry bitmap node where the collision
  // node was, and every key stays found.
  t.del(a);
  t.del(c);
  const hmapNode* n = nodeAt(t.root, 7, 2);
  ASSERT_FALSE(n->isCollision());
  EXPECT_EQ(static_cast<const hmapBitmapNode*>(n)->pairs(), 1);
  EXPECT_EQ(t.get(b).asInt(), 2);
  EXPECT_EQ(t.get(d).asInt(), 4);
  EXPECT_TRUE(t.get(a).isAbsent());
}

TEST(HashTrie, CollisionBelowTheDeepestLevel) {
  // The low 30 bits agree: the keys reach a bitmap node at shift 30; equal
  // full hashes there make a collision node at shift 35, where every slot
  // computation gives 0.
  Key a = key("a", 0x3fffffffu), b = key("b", 0x7fffffffu), c = key("c", 0x7fffffffu);
  Trie t;
  t.put(a, MakeInt(1));
  t.put(b, MakeInt(2));
  t.put(c, MakeInt(3));
  EXPECT_TRUE(nodeAt(t.root, b.h, 7)->isCollision());
  EXPECT_EQ(t.get(a).asInt(), 1);
  EXPECT_EQ(t.get(c).asInt(), 3);
  t.del(b);
  EXPECT_EQ(t.get(c).asInt(), 3);
  EXPECT_FALSE(nodeAt(t.root, c.h, 7)->isCollision());
}

TEST(HashTrie, UnchangedUpdatesReturnTheSameNode) {
  Trie t;
  Value stored = NewString("k");
  Key k{stored, hashValue(stored)};
  Key equal{NewString("k"), k.h};
  t.put(k, MakeInt(1));
  hmapNode* before = t.root;
  EXPECT_FALSE(t.put(equal, MakeInt(1)));
  EXPECT_EQ(t.root, before);
  t.del(key("absent", 6));
  EXPECT_EQ(t.root, before);

  // A new value: a new node, no added leaf, the stored key object kept.
  EXPECT_FALSE(t.put(equal, MakeInt(2)));
  EXPECT_NE(t.root, before);
  t.root->forEach([&](Value kk, Value) { EXPECT_EQ(kk.asObject(), stored.asObject()); });

  t.del(equal);
  EXPECT_EQ(t.root, nullptr);  // the only entry of the root
}

TEST(HashTrie, TrieOrderIgnoresInsertionOrder) {
  struct Case {
    uint32_t first, second;
    const char* want;
  };
  // 33 and 2: slot 1 before slot 2 at shift 0. 33 and 1: both in slot 1, then
  // slot 0 before slot 1 at shift 5.
  const Case cases[] = {{2, 33, "33 2"}, {33, 2, "33 2"}, {33, 1, "1 33"}, {1, 33, "1 33"}};
  for (const auto& c : cases) {
    Trie t;
    std::string n1 = std::to_string(c.first), n2 = std::to_string(c.second);
    t.put(key(gcStrdup(n1), c.first), NIL);
    t.put(key(gcStrdup(n2), c.second), NIL);
    EXPECT_EQ(t.keys(), c.want) << c.first << " then " << c.second;
  }
}

TEST(HashTrie, NilIsAnOrdinaryKey) {
  Trie t;
  EXPECT_EQ(hashValue(NIL), 0u);
  t.put({NIL, 0}, MakeInt(1));
  EXPECT_EQ(t.get({NIL, 0}).asInt(), 1);
  ValueArray es = t.root->nodeSeq();
  ASSERT_EQ(es.size, 1);
  EXPECT_EQ(es.data[0].String(), "[nil 1]");
}

TEST(HashTrie, TransientInsertionOnlyTouchesOwnedNodes) {
  hmapEdit token = newEditStamp();
  Trie shared;
  for (int i = 0; i < 200; i++) shared.put({MakeInt(i), hashValue(MakeInt(i))}, MakeInt(i));
  std::string before = shared.keys();

  hmapNode* root = shared.root;
  auto put = [&](int i, int v) {
    bool added = false;
    root = assocTransientRoot(root, token, hashValue(MakeInt(i)), MakeInt(i), MakeInt(v), added);
    return added;
  };
  for (int i = 200; i < 400; i++) EXPECT_TRUE(put(i, i));
  for (int i = 0; i < 400; i += 3) EXPECT_FALSE(put(i, -i));  // values replaced in place
  EXPECT_EQ(shared.keys(), before);
  EXPECT_EQ(root->countEntries(), 400);
  EXPECT_EQ(shared.root->countEntries(), 200);
  for (int i = 0; i < 400; i++) {
    Value v;
    ASSERT_TRUE(root->find(0, hashValue(MakeInt(i)), MakeInt(i), v));
    EXPECT_EQ(v.asInt(), i % 3 == 0 ? -i : i);
  }
  // Once the transient owns the root, later insertions keep it.
  hmapNode* owned = root;
  put(-1, 0);
  EXPECT_EQ(root, owned);
}

TEST(HashTrie, MergingABatchIsInsertingItsRecordsInOrder) {
  // Plain keys only: Ints, characters (a character hashes as the Int of its
  // code, so the two collide) and strings; some keys come again with a new
  // value or an equal one. Small tries put entries in the root, so that the
  // stored entries of the upper levels meet the batch too.
  for (int before : {0, 1, 20, 300}) {
    for (int batchLen : {1, 70, 2000}) {
      Trie want;
      hmapNode* root = nullptr;
      hmapEdit token = newEditStamp();
      int64_t count = 0;
      auto keyAt = [](int i) {
        switch (i % 4) {
          case 0: return MakeInt(i / 4);
          case 1: return Value::MakeChar(i / 8);
          case 2: return Value(NewString(std::to_string(i % 50)));
          default: return MakeInt(i * 31 % 97);
        }
      };
      for (int i = 0; i < before; i++) {
        Value k = keyAt(i);
        want.put({k, hashValue(k)}, MakeInt(i));
        bool added = false;
        root = assocTransientRoot(root, token, hashValue(k), k, MakeInt(i), added);
        count += added;
      }
      hmapBatch batch;
      for (int i = 0; i < batchLen; i++) {
        Value k = keyAt(i * 7 % (before + batchLen + 1)), v = i % 3 ? MakeInt(i % 5) : Value(NewString("v"));
        want.put({k, hashValue(k)}, v);
        batch.add(hashValue(k), k, v);
      }
      root = mergeBatch(root, batch, token, count);
      EXPECT_EQ(batch.size(), 0u);
      ASSERT_EQ(count, want.root->countEntries()) << before << " then " << batchLen;
      std::vector<std::pair<Value, Value>> got, exp;
      root->forEach([&](Value k, Value v) { got.emplace_back(k, v); });
      want.root->forEach([&](Value k, Value v) { exp.emplace_back(k, v); });
      ASSERT_EQ(got.size(), exp.size());
      for (size_t i = 0; i < got.size(); i++) {
        EXPECT_TRUE(got[i].first.sameAs(exp[i].first)) << before << " then " << batchLen << " at " << i;
        EXPECT_TRUE(got[i].second.sameAs(exp[i].second)) << before << " then " << batchLen << " at " << i;
      }
    }
  }
}

TEST(HashTrie, BatchKeepsLateObjectsAliveThroughCollections) {
  // A block starts out unscanned while it holds numbers only; the first
  // string in it must move it to scanned memory, or a collection would
  // reclaim the strings (only the batch refers to them) before the merge.
  hmapBatch batch;
  const int n = static_cast<int>(hmapBatch::kBlock) + 1000;
  for (int i = 0; i < n; i++) {
    Value k = i % 1000 < 900 ? MakeInt(i) : Value(NewString("key" + std::to_string(i)));
    batch.add(hashValue(k), k, MakeInt(i));
    if (i % 1000 == 950) GC_gcollect();
  }
  // Fresh garbage of the strings' size, handed out where freed strings were.
  for (int i = 0; i < 20000; i++) (void)NewString("xxxxxxxxxxxx");
  GC_gcollect();
  int64_t count = 0;
  hmapNode* root = mergeBatch(nullptr, batch, newEditStamp(), count);
  ASSERT_EQ(count, n);
  for (int i = 0; i < n; i++) {
    if (i % 1000 < 900) continue;
    Value k = NewString("key" + std::to_string(i));
    Value v;
    ASSERT_TRUE(root->find(0, hashValue(k), k, v)) << i;
    EXPECT_EQ(v.asInt(), i);
  }
}

TEST(HashTrie, UnscannedLeavesNeverHideAnObject) {
  // Nodes of numbers only are left unscanned by the collector. Every way an
  // object can arrive in such a node (a new entry, a replaced value, a
  // removal beside it, a transient's copy, a batch built on top) must give a
  // scanned node, or a collection would reclaim the strings that only the
  // trie holds.
  const int n = 3000;
  auto text = [](int i) { return "s" + std::to_string(i); };
  auto build = [&](bool batched) {
    hmapNode* root = nullptr;
    int64_t count = 0;
    if (batched) {
      hmapBatch batch;
      for (int i = 0; i < n; i++) batch.add(hashValue(MakeInt(i)), MakeInt(i), MakeInt(i));
      root = mergeBatch(nullptr, batch, 0, count);
    } else {
      root = hmapBitmapNode::empty();
      for (int i = 0; i < n; i++) {
        bool added = false;
        root = root->assoc(0, hashValue(MakeInt(i)), MakeInt(i), MakeInt(i), added);
      }
    }
    return root;
  };
  for (bool batched : {false, true}) {
    hmapNode* root = build(batched);
    hmapEdit stamp = newEditStamp();
    for (int i = 0; i < n; i++) {
      bool added = false;
      Value k = MakeInt(i), s = NewString(text(i));
      switch (i % 5) {
        case 0: root = root->assoc(0, hashValue(k), k, s, added); break;  // replaced value
        case 1: {  // a new entry beside the numbers
          Value nk = MakeInt(n + i);
          root = root->assoc(0, hashValue(nk), nk, s, added);
          break;
        }
        case 2: root = root->assoc(0, hashValue(s), s, k, added); break;  // an object key
        case 3: root = assocTransientRoot(root, stamp, hashValue(k), k, s, added); break;
        case 4: root = root->dissoc(0, hashValue(k), k); break;
      }
    }
    if (batched) {
      hmapBatch more;
      for (int i = 0; i < 200; i++) more.add(hashValue(MakeInt(3 * n + i)), MakeInt(3 * n + i), NewString(text(i)));
      int64_t count = 0;
      root = mergeBatch(root, more, 0, count);
    }
    GC_gcollect();
    for (int i = 0; i < 20000; i++) (void)NewString("xxxxxxxxxx");
    GC_gcollect();
    for (int i = 0; i < n; i++) {
      Value k = MakeInt(i), want = NewString(text(i)), v;
      switch (i % 5) {
        case 0: case 3: ASSERT_TRUE(root->find(0, hashValue(k), k, v)); EXPECT_TRUE(valueEquiv(v, want)) << i; break;
        case 1:
          ASSERT_TRUE(root->find(0, hashValue(MakeInt(n + i)), MakeInt(n + i), v));
          EXPECT_TRUE(valueEquiv(v, want)) << i;
          break;
        case 2: {
          const Value* p = root->findPair(0, hashValue(want), want);
          ASSERT_TRUE(p);
          EXPECT_TRUE(valueEquiv(p[0], want)) << i;
          break;
        }
        case 4: EXPECT_FALSE(root->find(0, hashValue(k), k, v)); break;
      }
    }
    if (batched)
      for (int i = 0; i < 200; i++) {
        Value k = MakeInt(3 * n + i), v;
        ASSERT_TRUE(root->find(0, hashValue(k), k, v));
        EXPECT_TRUE(valueEquiv(v, Value(NewString(text(i))))) << i;
      }
  }
}
