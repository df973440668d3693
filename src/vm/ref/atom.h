// Atom: a shared cell changed by optimistic retry on a generation counter,
// with a validator, watches and metadata. Also the two helpers the reference
// types share: the identity-keyed watch table (vars keep the same kind of
// table) and OwnedMutex, a lock that knows which thread holds it while user
// code runs under it.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "vm/data/value.h"

namespace qk::vm {

// Whether two watch keys are the same key: the same kind and equal as
// scalars or text (numbers, characters, booleans, strings, keywords,
// symbols, nil), otherwise the very same object. Two equal but distinct maps
// are two keys.
bool watchKeyIdentical(Value a, Value b);

// Watch functions by key, in the order the keys were first added. Few
// entries: a linear scan is the fastest lookup. Not synchronised: the owner
// guards it.
class WatchTable : public GcObject {
 public:
  struct Entry {
    Value key;
    Value fn;
  };
  void Add(Value key, Value fn);  // replaces the watch of the same key
  void Remove(Value key);
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  const GcVector<Entry>& entries() const { return entries_; }

 private:
  GcVector<Entry> entries_;
};

// Calls each watch of a copy of the table with (key, ref, old, new); the first
// error stops the walk and is returned.
Error* notifyWatches(const GcVector<WatchTable::Entry>& watches, Value ref, Value oldVal, Value newVal);

// A mutex that records its holder while user code (a delay's thunk, an
// alter-meta! function) runs under it, so that the same thread coming back
// to the object fails with an error instead of deadlocking on itself.
class OwnedMutex {
 public:
  void lock() { mu_.lock(); }
  void unlock() { mu_.unlock(); }
  // Marks the calling thread as running user code under the lock.
  void setOwner() { owner_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  void clearOwner() { owner_.store(std::thread::id(), std::memory_order_relaxed); }
  // Whether the calling thread holds the lock and runs user code under it.
  bool heldByMe() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  std::mutex mu_;
  std::atomic<std::thread::id> owner_{};
};

class Atom final : public Object {
 public:
  static constexpr Kind kKind = Kind::Atom;
  static constexpr uint32_t kCaps = CAP_REFERENCE | CAP_HASHABLE | CAP_IMETA;
  explicit Atom(Value v) : Object(Kind::Atom, kCaps), val_(v) {}

  ValueType* Type() override;
  void Print(std::string& out) override;  // "<quenk.lang.Atom value>"
  uint32_t Hash() override;               // FNV-1a of its "%p" text
  Value Deref() override;

  // Validates, stores, counts a generation and notifies the watches. The
  // value this update replaced is stored through `replaced` when given.
  Result Reset(Value v, Value* replaced = nullptr);
  // Applies f to the current value and the extra arguments until the value
  // read is still current at commit time.
  // The value the committed f was applied to is stored through `replaced`
  // when given.
  Result Swap(Value f, Args extra, Value* replaced = nullptr);
  void AddWatch(Value key, Value fn);
  void RemoveWatch(Value key);
  Value Meta() override;
  Value WithMeta(Value m) override;
  // Calls f with the current meta and the extra arguments, under the atom's
  // lock; the atom used again from inside f fails with an error.
  Result AlterMeta(Value f, Args extra);
  Value Validator();  // NIL when there is none

  // Generation: the number of committed changes of the value.
  uint64_t Generation();

 private:
  friend Result NewAtomWithMetaValidator(Value root, Value meta, Value validator);
  // Takes the lock; the atom used from its own alter-meta! function raises.
  void lockChecked();
  // f() under the lock (checked as above).
  template <class F>
  auto withLock(F&& f) {
    lockChecked();
    std::lock_guard<OwnedMutex> g(mu_, std::adopt_lock);
    return f();
  }

  OwnedMutex mu_;
  Value val_;
  uint64_t gen_ = 0;
  Value meta_;       // absent: unset
  Value validator_;  // absent: none
  WatchTable* watches_ = nullptr;
};

Atom* NewAtom(Value root);
// The atom, or no atom and the validator's error when it rejects the root.
// meta and validator may be absent.
Result NewAtomWithMetaValidator(Value root, Value meta, Value validator);

// Calls a function value; a value that is not a function gives an error
// instead of a host fault. Shared by the reference, record and dispatch
// types.
Result callFn(Value f, Args args);

// Sets AtomType's Box (value start-up).
void atomStartup();

}  // namespace qk::vm
