/*
 * Compares watch keys, keeps the keyed list of watch functions and calls them. WatchTable finds
 * entries through watchKeyIdentical, and notifyWatches runs each function through callFn, which
 * turns a non-function into an error.
 */
#include "vm/engine/ref_support.h"

#include "vm/data/lang_errors.h"
#include "vm/data/string.h"

namespace qk::vm {

bool watchKeyIdentical(Value a, Value b) {
  if (a.isAbsent() || b.isAbsent()) return a.isAbsent() && b.isAbsent();
  Kind k = a.kind();
  // Kinds must match first, so Int 1 and Float 1.0 are two keys, as are a string and a keyword
  // with the same text.
  if (k != b.kind()) return false;
  switch (k) {
    case Kind::Int: return a.asInt() == b.asInt();
    case Kind::Char: return a.asChar() == b.asChar();
    case Kind::Float:
    case Kind::Float32: return a.asFloat() == b.asFloat();
    case Kind::String:
    case Kind::Keyword:
    case Kind::Symbol: return textOf(a) == textOf(b);
    default: return a.asObject() == b.asObject();  // nil and the booleans are singletons
  }
}

void WatchTable::Add(Value key, Value fn) {
  for (auto& e : entries_)
    if (watchKeyIdentical(e.key, key)) {
      e.fn = fn;
      return;
    }
  entries_.push_back({key, fn});
}

void WatchTable::Remove(Value key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (watchKeyIdentical(it->key, key)) {
      // Add stores no second entry with a matching key, so the walk can end here, before using the
      // iterator that erase invalidates.
      entries_.erase(it);
      return;
    }
}

Error* notifyWatches(const GcVector<WatchTable::Entry>& watches, Value ref, Value oldVal, Value newVal) {
  for (const auto& w : watches) {
    Value args[] = {w.key, ref, oldVal, newVal};
    Result r = callFn(w.fn, args);
    if (r.err) return r.err;
  }
  return nullptr;
}

Result callFn(Value f, Args args) {
  if (!f.has(CAP_FN)) return NewTypeError(f, "is not a function", nullptr);
  return f->Invoke(args);
}

}  // namespace qk::vm
