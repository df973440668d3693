#include "vm/engine/var.h"

#include <new>

#include "base/fmt.h"
#include "vm/engine/namespace.h"
#include "vm/data/string.h"
#include "vm/data/types.h"

namespace qk::vm {

// ---- Binding stacks ----

BindingStack* BindingStack::Make(const Value* items, size_t n, const Value* extra) {
  size_t total = n + (extra ? 1 : 0);
  void* mem = gcAlloc(sizeof(BindingStack) + total * sizeof(Value));
  auto* b = new (mem) BindingStack();
  b->n = total;
  auto* dst = reinterpret_cast<Value*>(b + 1);
  for (size_t i = 0; i < n; i++) dst[i] = items[i];
  if (extra) dst[n] = *extra;
  return b;
}

namespace {

std::mutex bindingsMu;
// The view of the thread running under a snapshot, else null. Reachable for
// the collector through the BindingState of the run that installed it.
thread_local BindingSnapshot* threadView = nullptr;

// The view's entry for v, or null.
BindingSnapshot::Entry* viewEntry(BindingSnapshot* view, Var* v) {
  for (auto& e : view->entries)
    if (e.var == v) return &e;
  return nullptr;
}
// The vars whose binding stack is not empty (static data is scanned, and the
// vector's buffer is collector memory).
GcVector<Var*>& activeVars() {
  static GcVector<Var*>* v = new (gcAllocRoot(sizeof(GcVector<Var*>))) GcVector<Var*>();
  return *v;
}

}  // namespace

size_t activeVarCount() {
  std::lock_guard<std::mutex> g(bindingsMu);
  return activeVars().size();
}

// ---- Var ----

// The root every var starts with: a box is never written once shared, so one
// box serves every var until its root is first set.
constinit Var::RootBox Var::nilRoot_{{}, NIL};

namespace {

// The namespace's own name text when ns is it (collector text that never
// changes), else a copy.
const char* nsText(Namespace* nsref, std::string_view ns) {
  if (nsref && ns.data() == nsref->Name().data() && ns.size() == nsref->Name().size()) return ns.data();
  return gcStrdup(ns);
}

}  // namespace

Var::Var(Namespace* nsref, std::string_view ns, std::string_view name)
    : Object(Kind::Var, kCaps), root_(&nilRoot_), nsref_(nsref), ns_(nsText(nsref, ns)), name_(gcStrdup(name)) {}

Var* NewVar(Namespace* nsref, std::string_view ns, std::string_view name) { return new Var(nsref, ns, name); }

Var* Var::SetRoot(Value v) {
  auto* b = gcNew<RootBox>();
  b->v = v;
  root_.store(b, std::memory_order_release);
  return this;
}

std::atomic<int> Var::bindingViewsActive{0};

Value Var::derefBound(BindingStack* global) {
  if (BindingSnapshot* view = threadView) {
    if (BindingSnapshot::Entry* e = viewEntry(view, this)) return e->stack->top();
    return Root();
  }
  if (global) return global->top();
  return Root();
}

void Var::PushBinding(Value v) {
  if (BindingSnapshot* view = threadView) {
    if (BindingSnapshot::Entry* e = viewEntry(view, this)) {
      e->stack = BindingStack::Make(e->stack->items(), e->stack->n, &v);
    } else {
      view->entries.push_back({this, BindingStack::Make(nullptr, 0, &v)});
    }
    return;
  }
  std::lock_guard<std::mutex> g(bindingsMu);
  BindingStack* cur = bindings_.load(std::memory_order_relaxed);
  BindingState::setLocked(this, cur ? BindingStack::Make(cur->items(), cur->n, &v) : BindingStack::Make(nullptr, 0, &v));
}

void Var::PopBinding() {
  if (BindingSnapshot* view = threadView) {
    BindingSnapshot::Entry* e = viewEntry(view, this);
    if (!e) return;
    if (e->stack->n > 1) {
      e->stack = BindingStack::Make(e->stack->items(), e->stack->n - 1);
    } else {
      *e = view->entries.back();
      view->entries.pop_back();
    }
    return;
  }
  std::lock_guard<std::mutex> g(bindingsMu);
  BindingStack* cur = bindings_.load(std::memory_order_relaxed);
  if (!cur) return;
  BindingState::setLocked(this, cur->n > 1 ? BindingStack::Make(cur->items(), cur->n - 1) : nullptr);
}

// Under bindingsMu: gives the var this stack (null for empty) and keeps
// activeVars in step.
void BindingState::setLocked(Var* v, BindingStack* s) {
  auto& act = activeVars();
  v->bindings_.store(s, std::memory_order_release);
  if (s && v->activeIndex_ < 0) {
    v->activeIndex_ = static_cast<int64_t>(act.size());
    act.push_back(v);
  } else if (!s && v->activeIndex_ >= 0) {
    size_t i = static_cast<size_t>(v->activeIndex_);
    Var* last = act.back();
    act[i] = last;
    last->activeIndex_ = static_cast<int64_t>(i);
    act.pop_back();
    v->activeIndex_ = -1;
  }
}

Result Var::AlterRootArgs(Value fn, Args extra) {
  if (!fn.has(CAP_FN)) return Errorf("%v is not a function", fn);
  GcVector<Value> args(extra.size() + 1);
  for (size_t i = 0; i < extra.size(); i++) args[i + 1] = extra[i];
  RootBox* old;
  Value result;
  for (;;) {
    old = root_.load(std::memory_order_acquire);
    args[0] = old->v;
    Result r = fn->Invoke(Args(args.data(), args.size()));
    if (r.err) return Result(NIL, r.err);
    auto* nb = gcNew<RootBox>();
    nb->v = r.val;
    // Another thread may have set the root meanwhile: then compute again
    // from its value rather than overwrite it.
    if (root_.compare_exchange_strong(old, nb, std::memory_order_acq_rel)) {
      result = r.val;
      break;
    }
  }
  GcVector<WatchTable::Entry> copy;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (watches_ && !watches_->empty()) copy = watches_->entries();
  }
  if (Error* e = notifyWatches(copy, this, old->v, result)) return Result(NIL, e);
  return result;
}

void Var::AddWatch(Value key, Value fn) {
  std::lock_guard<std::mutex> g(mu_);
  if (!watches_) watches_ = gcNew<WatchTable>();
  watches_->Add(key, fn);
}

void Var::RemoveWatch(Value key) {
  std::lock_guard<std::mutex> g(mu_);
  if (watches_) watches_->Remove(key);
}

namespace {

// A var whose root (or current value) is another var stands for that var's
// root (or value) in turn. The chain is followed here rather than by
// recursion, so that a chain leading back into itself (a var set to itself)
// ends with an answer instead of exhausting the host stack; such a chain has
// no end and gives the absent value. `next` gives what one var stands for.
// Brent's method finds the loop after walking it a bounded number of times.
template <class Next>
Value endOfVarChain(Var* start, Next next) {
  Value v = next(start);
  Var* tortoise = start;
  size_t power = 1, lam = 1;
  while (v.is<Var>()) {
    Var* hare = v.as<Var>();
    if (hare == tortoise) return Value();
    if (power == lam) {
      tortoise = hare;
      power *= 2;
      lam = 0;
    }
    lam++;
    v = next(hare);
  }
  return v;
}

Value rootOf(Var* v) { return v->Root(); }
Value valueOf(Var* v) { return v->Deref(); }

}  // namespace

Result Var::Invoke(Args args) {
  Value r = endOfVarChain(this, rootOf);
  if (r.isAbsent()) return Errorf("%v root leads back to itself through vars", Value(this));
  if (!r.has(CAP_FN)) return Errorf("%v root does not implement Fn", r);
  return r->Invoke(args);
}

int Var::Arity() {
  Value r = endOfVarChain(this, rootOf);
  return r.has(CAP_FN) ? r->Arity() : 0;
}

// A chain without an end has no value to report: the catch-all type.
ValueType* Var::Type() {
  Value v = endOfVarChain(this, valueOf);
  return v.isAbsent() ? AnyType : v.Type();
}
HostValue Var::Unbox() {
  Value v = endOfVarChain(this, valueOf);
  return v.isAbsent() ? HostValue::none() : v.Unbox();
}
void Var::Print(std::string& out) {
  out += "#'";
  out += ns_;
  out += '/';
  out += name_;
}

// ---- Snapshots ----

BindingStack* BindingSnapshot::find(Var* v) const {
  for (const auto& e : entries)
    if (e.var == v) return e.stack;
  return nullptr;
}

BindingSnapshot* SnapshotBindings() {
  auto* s = gcNew<BindingSnapshot>();
  // Stacks are immutable, so copying an entry copies the stack.
  if (BindingSnapshot* view = threadView) {
    s->entries = view->entries;
    return s;
  }
  std::lock_guard<std::mutex> g(bindingsMu);
  for (Var* v : activeVars())
    if (BindingStack* b = v->bindings_.load(std::memory_order_relaxed)) s->entries.push_back({v, b});
  return s;
}

BindingState* BindingState::install(BindingSnapshot* snap) {
  auto* st = gcNew<BindingState>();
  // A copy: the snapshot may serve several runs at once, and pushes made
  // while this one runs change only its own view.
  st->view = gcNew<BindingSnapshot>();
  if (snap) st->view->entries = snap->entries;
  st->previous = threadView;
  threadView = st->view;
  Var::bindingViewsActive.fetch_add(1, std::memory_order_relaxed);
  return st;
}

void BindingState::restore() {
  threadView = previous;
  Var::bindingViewsActive.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace qk::vm
