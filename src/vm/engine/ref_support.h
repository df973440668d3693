// What vars and the reference types share: calling a function value, the
// identity-keyed watch table, and OwnedMutex, a lock that knows which thread
// holds it while user code runs under it.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "vm/data/value.h"

namespace qk::vm {

// Calls a function value; a value that is not a function gives an error
// instead of a host fault. Shared by the reference, record and dispatch
// types.
Result callFn(Value f, Args args);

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

}  // namespace qk::vm
