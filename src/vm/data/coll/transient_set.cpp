#include "vm/data/coll/transient_set.h"

#include "base/fmt.h"
#include "vm/data/types.h"

namespace qk::vm {

TransientSet* NewTransientSet(PersistentSet* s) { return new TransientSet(NewTransientMap(s->impl)); }

ValueType* TransientSet::Type() { return TransientSetType; }

Error* TransientSet::ensureEditable() const {
  if (!edit_.load(std::memory_order_acquire)) return Errorf("transient used after persistent! call");
  return nullptr;
}

// The inner map's flag is cleared together with the set's, so once the set
// has passed its own check the inner map cannot refuse.
Result TransientSet::TransientConj(Value v) {
  if (Error* e = ensureEditable()) return e;
  tm->assoc(v, transientSetSentinel);
  return Value(this);
}

Result TransientSet::Disj(Value v) {
  if (Error* e = ensureEditable()) return e;
  tm->dissoc(v);
  return Value(this);
}

Result TransientSet::Persistent() {
  if (Error* e = ensureEditable()) return e;
  edit_.store(false, std::memory_order_release);
  tm->freeze();
  return Value(new PersistentSet(new PersistentMap(tm->RawCount(), tm->root(), Value(), false, nullptr), Value()));
}

void TransientSet::Print(std::string& out) { out += Sprintf("<transient-set count=%d>", tm->RawCount()); }

Result TransientSet::Invoke(Args args) {
  if (args.size() != 1) return Errorf("transient set invoke expects 1 arg");
  return ValueAt(args[0]);
}

}  // namespace qk::vm
