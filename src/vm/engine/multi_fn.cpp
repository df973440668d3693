/*
 * Calls a multimethod in two steps, first the dispatch function and then the method found under
 * its result, both with the same arguments. The methods sit in a persistent map, so AddMethod and
 * RemoveMethod leave a call already running on the old object undisturbed.
 */
#include "vm/engine/multi_fn.h"

#include "vm/engine/ref_support.h"
#include "base/fmt.h"
#include "vm/engine/frame.h"
#include "vm/data/coll/persistent_map.h"

namespace qk::vm {

MultiFn::MultiFn(std::string_view name, Value dispatchFn, Value methods, Value defaultVal)
    : Object(Kind::MultiFn, CAP_FN), name_(gcStrdup(name)), nameLen_(name.size()), dispatchFn_(dispatchFn),
      methods_(methods), defaultVal_(defaultVal) {}

MultiFn* NewMultiFn(std::string_view name, Value dispatchFn, Value defaultVal) {
  return new MultiFn(name, dispatchFn, EmptyPersistentMap, defaultVal);
}

void MultiFn::Print(std::string& out) {
  out += "<multifn ";
  out += Name();
  out += '>';
}

MultiFn* MultiFn::AddMethod(Value dispatchVal, Value fn) {
  return new MultiFn(Name(), dispatchFn_, methods_.as<PersistentMap>()->assoc(dispatchVal, fn), defaultVal_);
}

MultiFn* MultiFn::RemoveMethod(Value dispatchVal) {
  return new MultiFn(Name(), dispatchFn_, methods_.as<PersistentMap>()->dissoc(dispatchVal), defaultVal_);
}

Result MultiFn::Invoke(Args args) {
  if (Error* e = nestedCallRefused()) [[unlikely]]
    return e;
  Result d = callFn(dispatchFn_, args);
  if (d.err) {
    // Only an overflow error gets a layer naming the multimethod; other errors pass through
    // unchanged.
    if (!wrapsOverflow(d.err)) return d.err;
    return noteOverflowLayer(d.err, Errorf("multimethod %s dispatch failed: %w", Name(), d.err));
  }
  PersistentMap* m = methods_.as<PersistentMap>();
  Value method = m->ValueAtOr(d.val, NIL);
  // The default method is an ordinary entry under defaultVal_, so removing that entry removes the
  // fallback. A method stored as nil counts as absent.
  if (method.isNil()) method = m->ValueAtOr(defaultVal_, NIL);
  if (method.isNil()) return Errorf("no method in multimethod '%s' for dispatch value: %s", Name(), d.val);
  if (!method.has(CAP_FN)) return Errorf("multimethod '%s' method is not a function", Name());
  return method->Invoke(args);
}

}  // namespace qk::vm
