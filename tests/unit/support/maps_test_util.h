// Helpers of the map and set tests: a small structural equality installed as
// the ValueEquals hook for the length of a test, and shorthands.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "vm/data/hash.h"
#include "vm/data/coll/list.h"
#include "vm/data/string.h"

namespace qk::vm::maptest {

inline Value kw(const char* s) { return InternKeyword(s); }
inline Value str(const char* s) { return NewString(s); }
inline Value I(int64_t i) { return MakeInt(i); }

// Structural equality as the language's = answers the collections: seqs
// element by element, maps by count and lookup, sets by count and membership.
// (Key equivalence asks this hook of maps, sets and seqs, so those never go
// back to valueEquiv here.)
inline bool collectionEquals(Value a, Value b) {
  if (!a.isObj() || !b.isObj()) return valueEquiv(a, b);
  Kind ka = a.kind(), kb = b.kind();
  if (isMapKind(ka) && isMapKind(kb)) {
    if (a->RawCount() != b->RawCount()) return false;
    static String sentinel("sentinel", 8);
    for (Object* s = a->Seq(); !SeqIsEmpty(s); s = s->Next()) {
      Value e = s->First();
      Value k = e->First();
      Value v = e->Next()->First();
      Value other = b->ValueAtOr(k, &sentinel);
      if (other.asObject() == &sentinel || !collectionEquals(v, other)) return false;
    }
    return true;
  }
  if (isSetKind(ka) && isSetKind(kb)) {
    if (a->RawCount() != b->RawCount()) return false;
    for (Object* s = a->Seq(); !SeqIsEmpty(s); s = s->Next())
      if (!b->Contains(s->First())) return false;
    return true;
  }
  if (isSequential(a) && isSequential(b)) {
    Object* s = a->has(CAP_SEQ) ? a.asObject() : a->Seq();
    Object* t = b->has(CAP_SEQ) ? b.asObject() : b->Seq();
    while (!SeqIsEmpty(s) && !SeqIsEmpty(t)) {
      if (!collectionEquals(s->First(), t->First())) return false;
      s = s->Next();
      t = t->Next();
    }
    return SeqIsEmpty(s) && SeqIsEmpty(t);
  }
  return valueEquiv(a, b);
}

// Installs collectionEquals for the life of the object.
class WithEqualsHook {
 public:
  WithEqualsHook() : saved_(ValueEquals) { SetValueEquals(collectionEquals); }
  ~WithEqualsHook() { SetValueEquals(saved_); }

 private:
  ValueEqualsFn saved_;
};

inline std::string printed(Value v) { return v.String(); }

}  // namespace qk::vm::maptest
