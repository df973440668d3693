/*
 * Holds a value that threads replace under mu_, with gen_ counting each replacement. Reset
 * overwrites whatever is there once the validator accepts, while Swap computes outside the lock
 * and commits only if gen_ has not moved. Both copy the watches during the commit and call them
 * after unlocking, so that user code can use the atom again. AlterMeta differs: it calls its
 * function with the lock held and marks the thread as owner, which the other operations test so
 * that they report an error instead of blocking on themselves.
 */
#include "vm/ref/atom.h"

#include "vm/data/lang_errors.h"
#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/string.h"
#include "vm/data/types.h"

namespace qk::vm {

namespace {

// The function's arguments: first, then the extra ones.
template <class F>
Result withLeadingArg(Value first, Args extra, F&& call) {
  constexpr size_t kSmall = 8;
  // One slot goes to first, so up to 7 extra arguments fit on the stack; 8 make 9 values and take
  // the vector.
  if (extra.size() < kSmall) {
    Value buf[kSmall];
    buf[0] = first;
    for (size_t i = 0; i < extra.size(); ++i) buf[i + 1] = extra[i];
    return call(Args(buf, extra.size() + 1));
  }
  GcVector<Value> buf;
  buf.reserve(extra.size() + 1);
  buf.push_back(first);
  buf.insert(buf.end(), extra.begin(), extra.end());
  return call(Args(buf.data(), buf.size()));
}

Error* usedFromAlterMeta() { return Errorf("atom used from inside its own alter-meta! function"); }

}  // namespace

// ---- Atom ----

Atom* NewAtom(Value root) { return new Atom(root); }

namespace {

// A candidate value against the validator (none accepts everything).
Error* validate(Value validator, Value candidate) {
  if (validator.isAbsent() || validator.isNil()) return nullptr;
  Value arg[] = {candidate};
  Result r = callFn(validator, arg);
  if (r.err) return r.err;
  if (!IsTruthy(r.val)) return Errorf("validator rejected reference state");
  return nullptr;
}

}  // namespace

Result NewAtomWithMetaValidator(Value root, Value meta, Value validator) {
  auto* a = new Atom(root);
  a->meta_ = meta;
  if (!validator.isNil()) a->validator_ = validator;
  if (Error* e = validate(a->validator_, root)) return e;
  return Value(a);
}

void Atom::lockChecked() {
  // Tested before lock(), because this thread may already hold mu_ through AlterMeta.
  if (mu_.heldByMe()) raise(usedFromAlterMeta());
  mu_.lock();
}

ValueType* Atom::Type() { return AtomType; }

void Atom::Print(std::string& out) {
  if (mu_.heldByMe()) raise(usedFromAlterMeta());
  Value v;
  {
    std::lock_guard<OwnedMutex> g(mu_);
    v = val_;
  }
  out += '<';
  out += AtomType->Name();
  out += ' ';
  printReferenced(this, v, out);
  out += '>';
}

uint32_t Atom::Hash() { return hashBytes(Sprintf("%p", static_cast<const void*>(this))); }

Value Atom::Deref() {
  return withLock([&] { return val_; });
}

uint64_t Atom::Generation() {
  return withLock([&] { return gen_; });
}

Value Atom::Validator() {
  Value v = withLock([&] { return validator_; });
  return v.isAbsent() ? NIL : v;
}

Result Atom::Reset(Value v, Value* replaced) {
  if (mu_.heldByMe()) return usedFromAlterMeta();
  Value validator = Validator();
  if (Error* e = validate(validator, v)) return e;
  Value old;
  GcVector<WatchTable::Entry> watches;
  {
    std::lock_guard<OwnedMutex> g(mu_);
    old = val_;
    val_ = v;
    ++gen_;
    if (watches_ && !watches_->empty()) watches = watches_->entries();
  }
  if (replaced) *replaced = old;
  // The new value is already committed here, so an error from a watch reaches the caller without
  // undoing the change.
  if (!watches.empty())
    if (Error* e = notifyWatches(watches, Value(this), old, v)) return e;
  return v;
}

Result Atom::Swap(Value f, Args extra, Value* replaced) {
  if (mu_.heldByMe()) return usedFromAlterMeta();
  for (;;) {
    Value old, validator;
    uint64_t gen;
    {
      std::lock_guard<OwnedMutex> g(mu_);
      old = val_;
      gen = gen_;
      validator = validator_;
    }
    Result r = withLeadingArg(old, extra, [&](Args a) { return callFn(f, a); });
    if (r.err) return r.err;
    if (Error* e = validate(validator, r.val)) return e;
    GcVector<WatchTable::Entry> watches;
    {
      std::lock_guard<OwnedMutex> g(mu_);
      // Another commit came in between: if gen was 5 and a Reset made it 6, r.val is dropped and f
      // runs again on the new value. f may therefore run several times. Comparing generations also
      // catches a value that was changed and then set back.
      if (gen_ != gen) continue;
      val_ = r.val;
      ++gen_;
      if (watches_ && !watches_->empty()) watches = watches_->entries();
    }
    if (replaced) *replaced = old;
    if (!watches.empty())
      if (Error* e = notifyWatches(watches, Value(this), old, r.val)) return e;
    return r.val;
  }
}

void Atom::AddWatch(Value key, Value fn) {
  withLock([&] {
    if (!watches_) watches_ = new WatchTable();
    watches_->Add(key, fn);
  });
}

void Atom::RemoveWatch(Value key) {
  withLock([&] {
    if (watches_) watches_->Remove(key);
  });
}

Value Atom::Meta() {
  Value m = withLock([&] { return meta_; });
  return m.isAbsent() ? NIL : m;
}

Value Atom::WithMeta(Value m) {
  // Copied under one lock so that value, generation, validator and watches belong to the same
  // moment.
  auto* a = withLock([&] {
    auto* copy = new Atom(val_);
    copy->gen_ = gen_;
    copy->validator_ = validator_;
    if (watches_) copy->watches_ = new WatchTable(*watches_);
    return copy;
  });
  // Needs no lock, since no other thread has seen the copy yet.
  a->meta_ = m;
  return a;
}

Result Atom::AlterMeta(Value f, Args extra) {
  if (mu_.heldByMe()) return usedFromAlterMeta();
  std::lock_guard<OwnedMutex> g(mu_);
  Value cur = meta_.isAbsent() ? NIL : meta_;
  mu_.setOwner();
  Result r = NIL;
  try {
    r = withLeadingArg(cur, extra, [&](Args a) { return callFn(f, a); });
  } catch (...) {
    // The owner mark must come off on this path too, before the guard unlocks.
    mu_.clearOwner();
    throw;
  }
  mu_.clearOwner();
  // A failed f leaves the old metadata in place.
  if (r.err) return r.err;
  meta_ = r.val;
  return r.val;
}

}  // namespace qk::vm
