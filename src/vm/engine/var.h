// Var: a namespace's named, mutable cell. A root value, a stack of dynamic
// bindings that overrides the root while bindings are pushed, the flags
// macro/dynamic/private, and watches called when the root is altered.
//
// Reading a var (Deref, on the path of every LOAD_VAR) takes no lock: the
// root is an atomic pointer to an immutable box and the binding stack an
// atomic pointer to an immutable array (null while no binding is pushed), so
// a reader never sees a torn value. Binding stacks are process-wide: every
// change to any of them is made under the one lock `bindingsMu`, which also
// guards the set of vars that have bindings (`activeVars`).
//
// A thread running a function under a snapshot (RunWithBindings: a future's
// task, a bound-fn) sees that snapshot and nothing else for as long as it
// runs, whatever other threads bind meanwhile: the snapshot is copied into a
// view of the thread's own, which its own bindings push onto and pop from.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "vm/engine/ref_support.h"
#include "vm/data/value.h"

namespace qk::vm {

class Namespace;
class BindingSnapshot;
BindingSnapshot* SnapshotBindings();

// An immutable binding stack (innermost last): n values right after the
// header, in one collector block (the header keeps them aligned also where
// size_t is narrower than a Value's alignment).
struct alignas(alignof(Value)) BindingStack : GcObject {
  size_t n;
  // A stack of the n values, with `extra` appended when given.
  static BindingStack* Make(const Value* items, size_t n, const Value* extra = nullptr);
  const Value* items() const { return reinterpret_cast<const Value*>(this + 1); }
  Value top() const { return items()[n - 1]; }
};
static_assert(sizeof(BindingStack) % alignof(Value) == 0);

class Var final : public Object {
 public:
  static constexpr Kind kKind = Kind::Var;
  static constexpr uint32_t kCaps = CAP_FN | CAP_REFERENCE;

  Var(Namespace* nsref, std::string_view ns, std::string_view name);

  // The innermost binding, else the root.
  Value Deref() override {
    BindingStack* b = bindings_.load(std::memory_order_acquire);
    if (b || bindingViewsActive.load(std::memory_order_relaxed)) [[unlikely]]
      return derefBound(b);
    return root_.load(std::memory_order_acquire)->v;
  }
  // The number of threads running under a binding view (see above).
  static std::atomic<int> bindingViewsActive;
  Value Root() const { return root_.load(std::memory_order_acquire)->v; }
  Var* SetRoot(Value v);
  bool HasBindings() const { return bindings_.load(std::memory_order_acquire) != nullptr; }

  void PushBinding(Value v);
  void PopBinding();

  // Sets the root to fn(root, extra...); retries when another thread changed
  // the root meanwhile, so no update is lost. Watches see (old, new).
  Result AlterRoot(Value fn) { return AlterRootArgs(fn, {}); }
  Result AlterRootArgs(Value fn, Args extra);

  void AddWatch(Value key, Value fn);
  void RemoveWatch(Value key);

  // Calls the root (never a binding).
  Result Invoke(Args args) override;
  int Arity() override;
  ValueType* Type() override;
  HostValue Unbox() override;
  void Print(std::string& out) override;

  bool IsMacro() const { return flags_.load(std::memory_order_relaxed) & kMacro; }
  bool IsDynamic() const { return flags_.load(std::memory_order_relaxed) & kDynamic; }
  bool IsPrivate() const { return flags_.load(std::memory_order_relaxed) & kPrivate; }
  void SetMacro() { flags_.fetch_or(kMacro, std::memory_order_relaxed); }
  void SetDynamic() { flags_.fetch_or(kDynamic, std::memory_order_relaxed); }
  void SetPrivate() { flags_.fetch_or(kPrivate, std::memory_order_relaxed); }
  // Makes the var a plain one (neither macro, dynamic nor private).
  void ClearFlags() { flags_.store(0, std::memory_order_relaxed); }

  std::string_view NS() const { return ns_; }
  std::string_view VarName() const { return name_; }
  Namespace* NSRef() const { return nsref_; }

 private:
  friend struct BindingState;
  friend BindingSnapshot* SnapshotBindings();
  struct RootBox : GcObject {
    Value v;
  };
  static RootBox nilRoot_;
  Value derefBound(BindingStack* global);
  enum : uint8_t { kMacro = 1, kDynamic = 2, kPrivate = 4 };

  std::atomic<RootBox*> root_;
  // Written only under bindingsMu; null when the stack is empty.
  std::atomic<BindingStack*> bindings_{nullptr};
  int64_t activeIndex_ = -1;  // position in activeVars, under bindingsMu
  std::atomic<uint8_t> flags_{0};
  Namespace* nsref_;
  const char* ns_;
  const char* name_;
  std::mutex mu_;  // guards watches_
  WatchTable* watches_ = nullptr;
};

Var* NewVar(Namespace* nsref, std::string_view ns, std::string_view name);

// A copy of every pushed binding stack, by var.
class BindingSnapshot : public GcObject {
 public:
  struct Entry {
    Var* var;
    BindingStack* stack;  // never empty
  };
  GcVector<Entry> entries;
  bool empty() const { return entries.empty(); }
  // The copied stack of a var, or null.
  BindingStack* find(Var* v) const;
};

BindingSnapshot* SnapshotBindings();

// Runs fn on this thread with the snapshot's bindings and no others (the
// thread's own view, see above), and puts back what the thread saw before
// afterwards, whether fn returns or raises a host fault.
template <class F>
Result RunWithBindings(BindingSnapshot* snap, F&& fn);

// The engine's side of RunWithBindings (not for direct use): the thread's
// view while the function runs, and the view it replaced.
struct BindingState : GcObject {
  BindingSnapshot* view = nullptr;
  BindingSnapshot* previous = nullptr;
  static BindingState* install(BindingSnapshot* snap);
  void restore();
  static void setLocked(Var* v, BindingStack* s);
};

template <class F>
Result RunWithBindings(BindingSnapshot* snap, F&& fn) {
  BindingState* st = BindingState::install(snap);
  struct Restore {
    BindingState* st;
    ~Restore() { st->restore(); }
  } guard{st};
  return fn();
}

// The number of vars that have bindings (for tests).
size_t activeVarCount();

}  // namespace qk::vm
