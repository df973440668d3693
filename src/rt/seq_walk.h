// Walking a sequence element by element, as the builtins that consume whole
// sequences do (reduce, vec, sort, concat*, apply*, to-array ...). The walk
// means First/Next until no seq or an empty rest; the kinds whose elements
// sit in memory already (vectors and their seqs, lists, finite ranges) are
// read directly, which gives the same elements without a seq object per step.
// A lazy sequence met on the way is realised, and its failure is raised as a
// host fault, as First/Next would.
#pragma once

#include <algorithm>

#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/coll/range.h"
#include "vm/data/value.h"

namespace qk::rt {

// Calls f(element) for each element of s (nullptr: none) in order; f returns
// false to stop the walk.
template <class F>
void forEachInSeq(vm::Object* s, F&& f) {
  using vm::Kind;
  while (!vm::SeqIsEmpty(s)) {
    switch (s->kind()) {
      case Kind::LazySeq:
        s = static_cast<vm::LazySeq*>(s)->Resolve();
        continue;
      case Kind::ArrayVector: {
        auto* v = static_cast<vm::ArrayVector*>(s);
        for (int64_t i = 0; i < v->n; i++)
          if (!f(v->arr[i])) return;
        return;
      }
      case Kind::ArrayVectorSeq: {
        auto* q = static_cast<vm::ArrayVectorSeq*>(s);
        for (int64_t i = q->i; i < q->vec->n; i++)
          if (!f(q->vec->arr[i])) return;
        return;
      }
      case Kind::PersistentVectorSeq: {
        auto* q = static_cast<vm::PersistentVectorSeq*>(s);
        vm::PersistentVector* v = q->vec;
        for (int64_t i = q->i; i < v->count;) {
          const vm::Value* chunk = v->chunkFor(i);
          int64_t end = std::min(v->count, (i | vm::kVecNodeMask) + 1);
          for (; i < end; i++)
            if (!f(chunk[i & vm::kVecNodeMask])) return;
        }
        return;
      }
      case Kind::List: {
        for (auto* l = static_cast<vm::List*>(s); l && l->count > 0; l = l->next)
          if (!f(l->first)) return;
        return;
      }
      case Kind::Range: {
        auto* r = static_cast<vm::Range*>(s);
        for (int64_t x = r->start; r->step > 0 ? x < r->end : x > r->end;) {
          if (!f(vm::MakeInt(x))) return;
          if (__builtin_add_overflow(x, r->step, &x)) return;
        }
        return;
      }
      default:
        if (!f(s->First())) return;
        s = s->Next();
    }
  }
}

// Appends every element of s (nullptr: none) to out, in order.
inline void collectSeq(vm::Object* s, vm::GcVector<vm::Value>& out) {
  forEachInSeq(s, [&](vm::Value x) {
    out.push_back(x);
    return true;
  });
}

}  // namespace qk::rt
