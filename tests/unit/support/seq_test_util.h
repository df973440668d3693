// Helpers for the sequence and vector tests: Int vectors, walking sequences,
// raised errors and a stand-in structural equality (callables: test_fn.h).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_fn.h"
#include "vm/data/hash.h"
#include "vm/data/coll/list.h"
#include "vm/data/types.h"
#include "vm/data/value.h"

namespace qk::vm::testing {

inline GcVector<Value> ints(int64_t from, int64_t to) {
  GcVector<Value> v;
  for (int64_t i = from; i < to; i++) v.push_back(MakeInt(i));
  return v;
}

inline Args args(const GcVector<Value>& v) { return Args(v.data(), v.size()); }

// The elements of a sequence, walked with First/Next.
inline GcVector<Value> elems(Object* s) {
  GcVector<Value> out;
  for (; !SeqIsEmpty(s); s = s->Next()) out.push_back(s->First());
  return out;
}

inline std::string str(Value v) { return v.String(); }

// Runs f and gives the text of the error it raises ("" when it raises none).
template <class F>
std::string raisedText(F f) {
  try {
    f();
  } catch (const thrownPanic& p) {
    return p.err->Text();
  }
  return "";
}

// A minimal structural equality for sequential values and Ints, installed as
// the ValueEquals hook for one test.
inline bool simpleEquals(Value a, Value b) {
  if (a.isInt() && b.isInt()) return a.asInt() == b.asInt();
  if (!isSequential(a) || !isSequential(b)) return a.sameAs(b);
  Object* s = a.has(CAP_SEQUABLE) ? a->Seq() : a.asObject();
  Object* t = b.has(CAP_SEQUABLE) ? b->Seq() : b.asObject();
  for (; !SeqIsEmpty(s) && !SeqIsEmpty(t); s = s->Next(), t = t->Next())
    if (!simpleEquals(s->First(), t->First())) return false;
  return SeqIsEmpty(s) && SeqIsEmpty(t);
}

struct EqualsHook {
  explicit EqualsHook(ValueEqualsFn f = simpleEquals) { SetValueEquals(f); }
  ~EqualsHook() { SetValueEquals(nullptr); }
};

}  // namespace qk::vm::testing
