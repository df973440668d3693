// The transient builtins: transient, persistent!, conj!, assoc!, disj!,
// dissoc! and pop!. The transients' own operations check that they are
// still editable; every change gives back the same transient.
#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/seq_walk.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/coll/transient_map.h"
#include "vm/data/coll/transient_set.h"
#include "vm/data/coll/transient_vector.h"

namespace qk::rt {

using vm::Kind;
using vm::Value;

// Sets and maps go whole to their constructors, while both vector kinds reach NewTransientVector
// as a flat run of elements. A value of another kind is an error.
Result transient(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value c = args[0];
  // Only an object is asked for its kind; other values become Kind::Other, which no case names, so
  // they fall through to the error.
  switch (c.isObj() ? c.kind() : Kind::Other) {
    case Kind::PersistentSet: return Value(vm::NewTransientSet(c.as<vm::PersistentSet>()));
    case Kind::PersistentMap: return Value(vm::NewTransientMap(c.as<vm::PersistentMap>()));
    case Kind::ArrayVector: return Value(vm::NewTransientVector(c.as<vm::ArrayVector>()->elements()));
    // The elements are gathered by walking the seq, so the cost grows with the vector's length.
    // Reserving the full count first spares regrowing the buffer during the walk.
    case Kind::PersistentVector: {
      vm::GcVector<Value> items;
      items.reserve(static_cast<size_t>(c->RawCount()));
      collectSeq(c->Seq(), items);
      return Value(vm::NewTransientVector(Args(items.data(), items.size())));
    }
    default: return vm::Errorf("transient not supported on %s", typeName(c));
  }
}

Result persistentBang(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value t = args[0];
  switch (t.isObj() ? t.kind() : Kind::Other) {
    case Kind::TransientVector: return t.as<vm::TransientVector>()->Persistent();
    case Kind::TransientMap: return t.as<vm::TransientMap>()->Persistent();
    case Kind::TransientSet: return t.as<vm::TransientSet>()->Persistent();
    default: return vm::Errorf("persistent! not supported on %s", typeName(t));
  }
}

// The short arities suit a reducing function: no argument gives a fresh accumulator, and a single
// argument comes back as it is, whatever its type. With more, the items are added from left to
// right.
Result conjBang(Args args) {
  if (args.empty()) return Value(vm::NewTransientVector({}));
  if (args.size() == 1) return args[0];
  Value t = args[0];
  for (size_t i = 1; i < args.size(); i++) {
    Result r = NIL;
    // t stays the same through the loop, so an unsupported target already fails on the first item,
    // before anything is added.
    switch (t.isObj() ? t.kind() : Kind::Other) {
      case Kind::TransientVector: r = t.as<vm::TransientVector>()->TransientConj(args[i]); break;
      case Kind::TransientMap: r = t.as<vm::TransientMap>()->TransientConj(args[i]); break;
      case Kind::TransientSet: r = t.as<vm::TransientSet>()->TransientConj(args[i]); break;
      default: return vm::Errorf("conj! not supported on %s", typeName(t));
    }
    // Items added before the failing one stay in the transient, since it is changed in place.
    if (r.err) return r.err;
  }
  return t;
}

Result assocBang(Args args) {
  // The target plus whole pairs makes an odd count of at least 3: five arguments are two pairs,
  // while four would leave a key without a value.
  if (args.size() < 3 || args.size() % 2 == 0) return arityError(args.size());
  Value t = args[0];
  bool isMap = t.is<vm::TransientMap>();
  if (!isMap && !t.is<vm::TransientVector>()) return vm::Errorf("assoc! not supported on %s", typeName(t));
  for (size_t i = 1; i < args.size(); i += 2) {
    Result r = isMap ? t.as<vm::TransientMap>()->TransientAssoc(args[i], args[i + 1])
                     : t.as<vm::TransientVector>()->TransientAssoc(args[i], args[i + 1]);
    if (r.err) return r.err;
  }
  return t;
}

Result disjBang(Args args) {
  if (args.size() < 2) return arityError(args.size());
  if (!args[0].is<vm::TransientSet>()) return vm::Errorf("disj! expected TransientSet");
  auto* t = args[0].as<vm::TransientSet>();
  for (size_t i = 1; i < args.size(); i++) QK_CHECK(t->Disj(args[i]));
  return args[0];
}

// Takes maps only, whereas assoc! also accepts a transient vector.
Result dissocBang(Args args) {
  if (args.size() < 2) return arityError(args.size());
  if (!args[0].is<vm::TransientMap>()) return vm::Errorf("dissoc! expected TransientMap");
  auto* t = args[0].as<vm::TransientMap>();
  for (size_t i = 1; i < args.size(); i++) QK_CHECK(t->TransientDissoc(args[i]));
  return args[0];
}

Result popBang(Args args) {
  if (args.size() != 1) return vm::Errorf("pop! expects 1 arg");
  if (!args[0].is<vm::TransientVector>()) return vm::Errorf("pop! expects a transient vector");
  // Value and error both come straight from Pop; the other changing builtins return their first
  // argument instead.
  return args[0].as<vm::TransientVector>()->Pop();
}

}  // namespace qk::rt
