#include "vm/data/definitely_unequal.h"

#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/hash_trie.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/string.h"
#include "base/thread.h"

namespace qk::vm {
namespace {

bool unequal(Value a, Value b);

// Two tries of maps with the same count. An entry of one whose key object
// is the very key of the other, at the same place, with values that
// certainly differ proves the maps differ (the other map has no second key
// equivalent to that one). Shared subtrees are skipped; places whose shape
// differs prove nothing.
bool triesUnequal(const hmapNode* x, const hmapNode* y) {
  if (x == y || x->isCollision() || y->isCollision()) return false;
  auto* bx = static_cast<const hmapBitmapNode*>(x);
  auto* by = static_cast<const hmapBitmapNode*>(y);
  if (bx->bitmap != by->bitmap || bx->nodemap != by->nodemap) return false;
  const Value* ex = bx->entries();
  const Value* ey = by->entries();
  for (int i = 0, n = bx->entryCount(); i < n; i++) {
    Value kx = ex[2 * i], ky = ey[2 * i];
    bool sameKey = (kx.isInt() && ky.isInt()) ? kx.asInt() == ky.asInt() : (kx.isObj() && kx.asObject() == ky.asObject());
    if (sameKey && unequal(ex[2 * i + 1], ey[2 * i + 1])) return true;
  }
  hmapNode* const* kx = bx->kids();
  hmapNode* const* ky = by->kids();
  for (int i = 0, n = bx->kidCount(); i < n; i++)
    if (triesUnequal(kx[i], ky[i])) return true;
  return false;
}

bool slotsUnequal(const Value* x, const Value* y, int64_t n) {
  if (x == y) return false;
  for (int64_t i = 0; i < n; i++)
    if (unequal(x[i], y[i])) return true;
  return false;
}

// Two vector tries of the same count and depth, level by level.
bool vnodesUnequal(const void* x, const void* y, unsigned level) {
  if (x == y) return false;
  if (level == 0)
    return slotsUnequal(static_cast<const VBuf*>(x)->vals(), static_cast<const VBuf*>(y)->vals(), kVecNodeCap);
  auto* nx = static_cast<const VNode*>(x);
  auto* ny = static_cast<const VNode*>(y);
  if (nx->len != ny->len) return false;
  for (uint32_t i = 0; i < nx->len; i++)
    if (vnodesUnequal(nx->kids()[i], ny->kids()[i], level - kVecShift)) return true;
  return false;
}

bool vectorsUnequal(Value a, Value b) {
  auto count = [](Value v) { return v.is<ArrayVector>() ? v.as<ArrayVector>()->n : v.as<PersistentVector>()->count; };
  int64_t n = count(a);
  if (n != count(b)) return true;
  if (a.is<ArrayVector>() && b.is<ArrayVector>()) return slotsUnequal(a.as<ArrayVector>()->arr, b.as<ArrayVector>()->arr, n);
  if (!a.is<PersistentVector>() || !b.is<PersistentVector>()) return false;
  auto* x = a.as<PersistentVector>();
  auto* y = b.as<PersistentVector>();
  if (x->shift != y->shift || x->tailOff != y->tailOff) return false;
  if (x->tailLen() > 0 && slotsUnequal(x->tail->vals(), y->tail->vals(), x->tailLen())) return true;
  return x->tailOff > 0 && vnodesUnequal(x->root, y->root, x->shift);
}

bool unequal(Value a, Value b) {
  if (a.isInt() && b.isInt()) return a.asInt() != b.asInt();
  if (a.isChar() && b.isChar()) return a.asChar() != b.asChar();
  if (!a.isObj() || !b.isObj()) return false;
  Object* ao = a.asObject();
  Object* bo = b.asObject();
  if (ao == bo) return false;
  Kind ka = ao->kind(), kb = bo->kind();
  bool vecA = ka == Kind::ArrayVector || ka == Kind::PersistentVector;
  bool vecB = kb == Kind::ArrayVector || kb == Kind::PersistentVector;
  if (vecA && vecB) {
    if (stackNearlyExhausted()) [[unlikely]]
      return false;
    return vectorsUnequal(a, b);
  }
  if (ka != kb) return false;
  switch (ka) {
    case Kind::Boolean: return true;  // two objects, one true and one false
    case Kind::String: return a.as<String>()->view() != b.as<String>()->view();
    case Kind::Keyword: return a.as<Keyword>()->view() != b.as<Keyword>()->view();
    // Collections that know their count: no equality of the language holds
    // between two of one kind with different counts.
    case Kind::PersistentSet: case Kind::List: case Kind::SortedMap: case Kind::SortedSet:
      return ao->RawCount() != bo->RawCount();
    case Kind::PersistentMap: {
      auto* x = a.as<PersistentMap>();
      auto* y = b.as<PersistentMap>();
      if (x->count != y->count) return true;
      if (!x->root || !y->root || stackNearlyExhausted()) return false;
      return triesUnequal(x->root, y->root);
    }
    default:
      return false;
  }
}

}  // namespace

bool definitelyUnequal(Value a, Value b) { return unequal(a, b); }

}  // namespace qk::vm
