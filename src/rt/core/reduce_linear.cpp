// reduce building its result through a transient where no intermediate
// version of the accumulator can be seen: (reduce conj init coll) with the
// conj builtin itself, and (reduce f init coll) where f's two-argument body
// only hands its accumulator to assoc or conj and returns what that gives.
//
// For the second form the accumulator becomes this thread's linear
// accumulator while the reduce runs: the assoc and conj builtins (and their
// shortcuts) update that one transient in place and give it back, and treat
// every other transient as they always did. Before each call of f the var f
// calls is checked to still hold the builtin; when it does not, the
// accumulator turns back into a persistent collection and the reduce goes on
// the ordinary way, so a redefinition sees exactly the values it would have.
//
// The result is the one the persistent steps give: the same kind of vector,
// the insertion order of an ordered map, the metadata of the collection the
// build started from, and that collection itself when nothing changed it.
#include "rt/builtin_util.h"
#include "rt/call_util.h"
#include "rt/core/builtins.h"
#include "rt/seq_coerce.h"
#include "rt/seq_walk.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/coll/transient_map.h"
#include "vm/data/coll/transient_vector.h"
#include "vm/engine/arg_handover.h"
#include "vm/engine/code_chunk.h"
#include "vm/engine/consts.h"
#include "vm/engine/error_recovery.h"
#include "vm/engine/func.h"
#include "vm/engine/opcodes.h"
#include "vm/engine/var.h"
#include "vm/engine/verifier.h"

namespace qk::rt {

using vm::Kind;
using vm::Object;
using vm::Value;

namespace {

// What the accumulator is while it is linear: a TransientMap for a map (op
// Assoc) or a set (op ConjSet, each element its own value, as the
// persistent set keeps it), a TransientVector for a vector.
enum class LinearOp : uint8_t { Assoc, ConjVector, ConjSet };

// One reduce's linear accumulator. It lives on that reduce's C stack, where
// the collector sees what it holds.
struct Linear {
  Object* acc = nullptr;      // the transient; null while not linear
  LinearOp op = LinearOp::Assoc;
  Value base;                 // the persistent collection the transient began from
  const vm::OrderCell* order = nullptr;  // an ordered map's keys, newest first
  bool ordered = false;
  int64_t calls = 0;          // updates since it began
};

constinit thread_local Linear* current = nullptr;

// Makes a reduce's accumulator the current one while it is linear and puts
// back the enclosing reduce's on every way out, a host fault included.
class LinearScope {
 public:
  LinearScope() : saved_(current) {}
  ~LinearScope() { current = saved_; }
  LinearScope(const LinearScope&) = delete;
  LinearScope& operator=(const LinearScope&) = delete;
  void enter(Linear* l) { current = l; }
  void leave() { current = saved_; }

 private:
  Linear* saved_;
};

// A hash set or map whose entries are unordered (a set is kept as such a map).
vm::PersistentSet* asSet(Value v) {
  if (!v.is<vm::PersistentSet>()) return nullptr;
  auto* s = v.as<vm::PersistentSet>();
  return s->impl->ordered ? nullptr : s;
}
bool isVector(Value v) { return v.is<vm::ArrayVector>() || v.is<vm::PersistentVector>(); }

// A vector is copied into its transient, so a large one begins only once
// the reduce has run long enough to pay for the copy.
bool worthCopying(Value v, int64_t steps) {
  return v->RawCount() <= vm::arrayVectorPromotionThreshold * std::max<int64_t>(steps, 1);
}

// Starts a linear accumulator over acc for op; false when acc is not of a
// kind the op builds (or a vector not worth copying yet).
bool begin(Linear& l, LinearOp op, Value acc, int64_t steps) {
  Object* t = nullptr;
  switch (op) {
    case LinearOp::Assoc:
      if (!acc.is<vm::PersistentMap>()) return false;
      t = vm::NewTransientMap(acc.as<vm::PersistentMap>());
      l.ordered = acc.as<vm::PersistentMap>()->ordered;
      l.order = acc.as<vm::PersistentMap>()->order;
      break;
    case LinearOp::ConjSet:
      if (!asSet(acc)) return false;
      t = vm::NewTransientMap(acc.as<vm::PersistentSet>()->impl);
      l.ordered = false;
      l.order = nullptr;
      break;
    case LinearOp::ConjVector: {
      if (!isVector(acc) || !worthCopying(acc, steps)) return false;
      Result r = transient(Args(&acc, 1));
      if (r.err) return false;
      t = r.val.asObject();
      break;
    }
  }
  l.acc = t;
  l.op = op;
  l.base = acc;
  l.calls = 0;
  return true;
}

// Ends a linear accumulator: the persistent collection the same updates
// made one by one would have given.
Value finish(Linear& l) {
  Object* t = l.acc;
  l.acc = nullptr;
  Value base = l.base;
  if (l.calls == 0) return base;
  if (l.op == LinearOp::ConjVector) {
    Value v = static_cast<vm::TransientVector*>(t)->Persistent().val;
    // A trie vector stays one however small; only an array vector is
    // given back as an array vector while it fits.
    if (base.is<vm::PersistentVector>()) {
      if (v.is<vm::ArrayVector>()) v = vm::NewPersistentVector(v.as<vm::ArrayVector>()->elements());
      Value meta = base.as<vm::PersistentVector>()->meta;
      if (meta.isPresent()) v = v->WithMeta(meta);
    }
    return v;
  }
  auto* p = static_cast<vm::TransientMap*>(t)->Persistent().val.as<vm::PersistentMap>();
  if (l.op == LinearOp::ConjSet) {
    auto* s = base.as<vm::PersistentSet>();
    if (p->root == s->impl->root) return base;
    return Value(new vm::PersistentSet(p, s->meta));
  }
  auto* m = base.as<vm::PersistentMap>();
  // Updates that changed nothing leave the trie the base's own, and the
  // persistent steps would have given the base itself.
  if (p->root == m->root) return base;
  if (m->meta.isAbsent() && !m->ordered) return Value(p);
  return Value(new vm::PersistentMap(p->count, p->root, m->meta, m->ordered, l.order));
}

Linear* linearFor(Value c, LinearOp a, LinearOp b) {
  Linear* l = current;
  if (!l || !c.isObj() || c.asObject() != l->acc || (l->op != a && l->op != b)) return nullptr;
  return l;
}

// ---- The shape of a reducing function ----

// What a compiled function's two-argument body is: the call of the var at
// its first instruction with argument 0 first, assoc with three arguments
// or conj with two, whose value it returns; none for any other body.
enum class Shape : uint8_t { None, Assoc, Conj };

struct Analysis : vm::GcObject {
  const vm::CodeChunk* chunk;
  Shape shape;
  vm::Var* var;
};

// Whether every instruction of the chunk that runs after LOAD_VAR and
// LOAD_ARG 0 leaves those two stack slots alone (never pops, copies or
// returns them), never reads argument 0 again, stays in the frame (no
// recur, return or tail call) and ends in the call of those two slots with
// `k` arguments; the verifier's depths say which slot each instruction
// touches.
Shape shapeOf(const vm::CodeChunk* chunk, vm::Var** var) {
  const vm::GcVector<int32_t>& code = chunk->Code();
  int64_t n = static_cast<int64_t>(code.size());
  if (n < 6 || vm::opcodeOf(code[0]) != vm::OP_LOAD_VAR || vm::opcodeOf(code[2]) != vm::OP_LOAD_ARG ||
      code[3] != 0)
    return Shape::None;
  std::vector<int32_t> depth;
  if (!vm::checkChunk(chunk, &depth).ok) return Shape::None;
  constexpr int64_t kHeld = 2;  // the callee and argument 0
  int64_t k = -1;               // the final call's argument count
  int64_t returnAt = -1;        // the RETURN after a final INVOKE
  for (int64_t addr = 4; addr < n;) {
    uint8_t op = vm::opcodeOf(code[static_cast<size_t>(addr)]);
    const vm::OpInfo& info = vm::kOpInfo[op];
    int64_t width = 1 + info.operands;
    int64_t d = depth[static_cast<size_t>(addr)];
    int64_t a0 = info.operands > 0 ? code[static_cast<size_t>(addr + 1)] : 0;
    if (d < 0 || addr == returnAt) {
      addr += width;
      continue;
    }
    auto finalCall = [&]() {
      if (k >= 0 && k != a0) return false;
      k = a0;
      return true;
    };
    switch (op) {
      case vm::OP_LOAD_ARG:
        if (a0 == 0) return Shape::None;
        break;
      case vm::OP_TAIL_CALL:
        if (d != a0 + 1 || !finalCall()) return Shape::None;
        break;
      case vm::OP_INVOKE:
        if (d == a0 + 1) {
          if (!finalCall() || addr + 2 >= n || vm::opcodeOf(code[static_cast<size_t>(addr + 2)]) != vm::OP_RETURN)
            return Shape::None;
          returnAt = addr + 2;
        } else if (d - a0 - 1 < kHeld) {
          return Shape::None;
        }
        break;
      case vm::OP_POP_N:
        if (d - a0 - 1 < kHeld) return Shape::None;
        break;
      case vm::OP_DUP_NTH:
        if (d - 1 - a0 < kHeld) return Shape::None;
        break;
      case vm::OP_MAKE_MULTI_ARITY:
        if (d - a0 < kHeld) return Shape::None;
        break;
      case vm::OP_RETURN:
      case vm::OP_RECUR:
      case vm::OP_RECUR_FN:
      case vm::OP_TRACE_ENABLE:  // a trace prints the arguments and the stack
        return Shape::None;
      default:
        if (d - info.pops < kHeld) return Shape::None;
        break;
    }
    if (d < kHeld) return Shape::None;
    addr += width;
  }
  if (k != 3 && k != 2) return Shape::None;
  Value v = chunk->Consts()->get(code[1]);
  if (!v.is<vm::Var>()) return Shape::None;
  *var = v.as<vm::Var>();
  return k == 3 ? Shape::Assoc : Shape::Conj;
}

// The analyses of recent chunks, by the chunk's address. A slot holds an
// immutable record (which keeps its chunk alive, so the address cannot be
// reused while the record is there).
constexpr size_t kCacheSlots = 256;
std::atomic<Analysis*> cache[kCacheSlots];

const Analysis* analyse(const vm::CodeChunk* chunk) {
  auto& slot = cache[(reinterpret_cast<uintptr_t>(chunk) >> 4) % kCacheSlots];
  Analysis* a = slot.load(std::memory_order_acquire);
  if (a && a->chunk == chunk) return a;
  vm::Var* var = nullptr;
  Shape s = shapeOf(chunk, &var);
  a = vm::gcNew<Analysis>();
  a->chunk = chunk;
  a->shape = s;
  a->var = var;
  slot.store(a, std::memory_order_release);
  return a;
}

// The chunk f runs when called with two arguments, if it is compiled.
const vm::CodeChunk* twoArgChunk(Value f) {
  if (f.is<vm::MultiArityFn>()) f = f.as<vm::MultiArityFn>()->Fixed(2);
  vm::Func* fn = nullptr;
  if (f.is<vm::Func>()) fn = f.as<vm::Func>();
  else if (f.is<vm::Closure>()) fn = f.as<vm::Closure>()->Fn();
  if (!fn || fn->arity() != 2 || fn->IsVariadic()) return nullptr;
  return fn->Chunk();
}

bool holdsBuiltin(vm::Var* var, vm::BuiltinFn entry) {
  Value v = var->Deref();
  return v.is<vm::NativeFn>() && v.as<vm::NativeFn>()->Entry() == entry;
}

// ---- The two walks ----

// The walk's start as reduce makes it: the sequence to walk, or null with
// the result in `settled` (nil or an empty coll give init). The sequence is
// kept nowhere else, so the walk alone holds the part not yet passed.
Object* startWalk(Args args, Result& settled) {
  Value init = args[1];
  Value coll = vm::takeArg(args, 2);
  settled = init;
  if (coll.isNil()) return nullptr;
  Error* err = nullptr;
  Object* s = seqToWalk(coll, &err);
  if (err) settled = vm::Errorf("reduce expected Seq");
  if (err || vm::SeqIsEmpty(s)) return nullptr;
  return s;
}

// Which of the two builds a reduce of f from init takes, if any:
// (reduce conj init coll), every step conj's own made on the transient, or
// (reduce f init coll) for an f of one of the shapes.
enum class Route : uint8_t { Ordinary, Conj, Through };

Route routeOf(Value f, Value init, const Analysis** an) {
  if (!init.isObj()) return Route::Ordinary;
  bool map = init.is<vm::PersistentMap>();
  if (!map && !isVector(init) && !asSet(init)) return Route::Ordinary;
  if (f.is<vm::NativeFn>()) return f.as<vm::NativeFn>()->Entry() == &conj && !map ? Route::Conj : Route::Ordinary;
  const vm::CodeChunk* chunk = twoArgChunk(f);
  if (!chunk) return Route::Ordinary;
  *an = analyse(chunk);
  if ((*an)->shape == Shape::None || ((*an)->shape == Shape::Assoc) != map) return Route::Ordinary;
  return Route::Through;
}

// One reduce's build, given the elements one at a time (it lives on the C
// stack of the walk that gives them). A large vector takes its first steps
// persistently (see worthCopying).
class Build {
 public:
  Build(Route route, Value f, Value init, const Analysis* an)
      : route_(route), f_(f), an_(an), acc_(init),
        entry_(an && an->shape == Shape::Assoc ? &assoc : &conj),
        conjOp_(isVector(init) ? LinearOp::ConjVector : LinearOp::ConjSet) {}
  Build(const Build&) = delete;
  Build& operator=(const Build&) = delete;

  // Takes element x: false when the reduce ends here (failed or reduced).
  bool step(Value x) { return route_ == Route::Conj ? conjStep(x) : callStep(x); }
  Result result() {
    if (err_) return err_;
    return l_.acc ? finish(l_) : acc_;
  }

 private:
  bool conjStep(Value x) {
    if (!l_.acc && !begin(l_, conjOp_, acc_, steps_++)) {
      acc_ = acc_->Conj(x);
      return true;
    }
    try {
      if (conjOp_ == LinearOp::ConjVector) (void)static_cast<vm::TransientVector*>(l_.acc)->TransientConj(x);
      else (void)static_cast<vm::TransientMap*>(l_.acc)->TransientAssoc(x, x);
    } catch (...) {
      // As the failing conj would have given it.
      err_ = vm::errorFromCurrentException();
      return false;
    }
    l_.calls++;
    return true;
  }

  bool callStep(Value x) {
    bool builtin = holdsBuiltin(an_->var, entry_);
    if (l_.acc && !builtin) {
      acc_ = finish(l_);
      scope_.leave();
    } else if (!l_.acc && builtin) {
      LinearOp op = an_->shape == Shape::Assoc ? LinearOp::Assoc : asSet(acc_) ? LinearOp::ConjSet : LinearOp::ConjVector;
      if (begin(l_, op, acc_, steps_)) scope_.enter(&l_);
    }
    steps_++;
    Result r = call2(f_, l_.acc ? Value(l_.acc) : acc_, x);
    if (l_.acc && !r.err) {
      if (r.val.isObj() && r.val.asObject() == l_.acc) {
        l_.calls++;
        return true;
      }
      // Not the builtin's answer after all: the transient is dropped.
      l_.acc = nullptr;
      scope_.leave();
    }
    return takeReduceStep(r, acc_, err_);
  }

  Route route_;
  Value f_;
  const Analysis* an_;
  Value acc_;
  vm::BuiltinFn entry_;
  LinearOp conjOp_;
  Linear l_;
  LinearScope scope_;
  int64_t steps_ = 0;
  Error* err_ = nullptr;
};

}  // namespace

bool reduceLinear(Args args, Result& out) {
  if (args.size() != 3) return false;
  const Analysis* an = nullptr;
  Route route = routeOf(args[0], args[1], &an);
  if (route == Route::Ordinary) return false;
  Object* s = startWalk(args, out);
  if (!s) return true;
  Build b(route, args[0], args[1], an);
  forEachInSeq(s, [&](Value x) { return b.step(x); });
  out = b.result();
  return true;
}

bool reduceLinearOver(Value f, Value init, LinearSource next, void* ctx, Result& out) {
  const Analysis* an = nullptr;
  Route route = routeOf(f, init, &an);
  if (route == Route::Ordinary) return false;
  Build b(route, f, init, an);
  Value x;
  Error* walkErr = nullptr;
  while (next(ctx, &x, &walkErr))
    if (!b.step(x)) break;
  out = walkErr ? Result(walkErr) : b.result();
  return true;
}

bool reducesLinearly(Value f, Value init) {
  const Analysis* an = nullptr;
  return routeOf(f, init, &an) != Route::Ordinary;
}

Value linearAssoc(Value c, Value k, Value v) {
  Linear* l = linearFor(c, LinearOp::Assoc, LinearOp::Assoc);
  if (!l) return Value();
  auto* t = static_cast<vm::TransientMap*>(l->acc);
  bool added = l->ordered && !t->Contains(k);
  (void)t->TransientAssoc(k, v);
  if (added) l->order = vm::gcNew<vm::OrderCell>(k, l->order);
  return c;
}

Value linearConj(Value c, Value x) {
  Linear* l = linearFor(c, LinearOp::ConjVector, LinearOp::ConjSet);
  if (!l) return Value();
  if (l->op == LinearOp::ConjVector) (void)static_cast<vm::TransientVector*>(l->acc)->TransientConj(x);
  else (void)static_cast<vm::TransientMap*>(l->acc)->TransientAssoc(x, x);
  return c;
}

}  // namespace qk::rt
