// Atom: a shared cell changed by optimistic retry on a generation counter,
// with a validator, watches and metadata.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "vm/data/value.h"
#include "vm/engine/ref_support.h"

namespace qk::vm {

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

}  // namespace qk::vm
