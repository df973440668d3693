/*
 * Builds a hash map by editing trie nodes, then hands the root to a persistent map. The public
 * updates check edit_ first and then go through assoc and dissoc, which keep root_ and count_ in
 * step. Persistent clears the flag for good; reads do not test it.
 */
#include "vm/transient_map.h"

#include "vm/fmt.h"
#include "vm/hash.h"
#include "vm/host_map.h"
#include "vm/sorted_map.h"
#include "vm/types.h"

namespace qk::vm {

TransientMap* NewTransientMap(PersistentMap* m) { return new TransientMap(m->root, m->count); }

ValueType* TransientMap::Type() { return TransientMapType; }

Error* TransientMap::ensureEditable() const {
  if (!edit_.load(std::memory_order_acquire)) return Errorf("transient used after persistent! call");
  return nullptr;
}

// This transient's own address is the stamp of the nodes it owns.
void TransientMap::assoc(Value k, Value v) {
  if (k.isAbsent()) return;
  bool added = false;
  root_ = assocTransientRoot(root_, this, hashValue(k), k, v, added);
  // Replacing the value of an existing key leaves added false, so a map of two entries stays at
  // two.
  if (added) count_++;
}

void TransientMap::dissoc(Value k) {
  if (!root_ || k.isAbsent()) return;
  hmapNode* r = root_->dissoc(0, hashValue(k), k);
  // The same root coming back is taken to mean that k was not found, so the count must stay as it
  // is.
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
  // A plain two-element vector such as [:a 1] also serves as a pair; one of any other length falls
  // through to the error.
  if (v.isObj() && v.kind() == Kind::PersistentVector && v->RawCount() == 2) {
    assoc(v->ValueAt(MakeInt(0)), v->ValueAt(MakeInt(1)));
    return Value(this);
  }
  return Errorf("conj! on transient map expects [key val] pair");
}

Result TransientMap::Persistent() {
  if (Error* e = ensureEditable()) return e;
  // Frozen before the root is shared, because a later in-place edit through this transient would
  // change the new map.
  freeze();
  return Value(new PersistentMap(count_, root_, Value(), false, nullptr));
}

Value TransientMap::ValueAtOr(Value k, Value dflt) {
  if (!root_ || k.isAbsent()) return dflt;
  // The value sits in the slot after the key. A key stored with a nil value therefore gives nil,
  // and dflt is used only when there is no entry.
  const Value* p = root_->findPair(0, hashValue(k), k);
  return p ? p[1] : dflt;
}

bool TransientMap::Contains(Value k) {
  return root_ && k.isPresent() && root_->findPair(0, hashValue(k), k) != nullptr;
}

void TransientMap::Print(std::string& out) { out += Sprintf("<transient-map count=%d>", count_); }

Result TransientMap::Invoke(Args args) {
  if (args.size() == 1) return ValueAtOr(args[0], NIL);
  if (args.size() == 2) return ValueAtOr(args[0], args[1]);
  return Errorf("transient map invoke expects 1 or 2 args");
}

}  // namespace qk::vm
