// Atoms, delays, promises and volatiles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/test_fn.h"
#include "vm/ref/atom.h"
#include "vm/ref/delay.h"
#include "vm/data/lang_errors.h"
#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/coll/list.h"
#include "vm/ref/promise.h"
#include "vm/data/string.h"
#include "base/thread.h"
#include "vm/data/types.h"
#include "vm/ref/volatile.h"

namespace qk::vm {
namespace {

using testing::fn;

Value inc() {
  return fn([](Args a) -> Result { return MakeInt(a[0].asInt() + 1); });
}

// Waits (bounded) until pred holds.
template <class P>
bool waitFor(P pred) {
  // Polls at most 5000 times with a 1 ms sleep between tries, so a wakeup that never comes fails
  // the test after some seconds instead of hanging it. The extra call of pred after the loop
  // counts a condition that turned true during the last sleep.
  for (int i = 0; i < 5000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return pred();
}

// The tests build their expected texts from this: delays, promises and volatiles print the "%p"
// form of their address, and an atom's hash is computed over the same characters.
std::string addr(const void* p) { return Sprintf("%p", p); }

// The validator accepts only integers above 0 and is consulted when the atom is made, on Reset and
// on Swap. A refusal comes before the commit, so the value and the generation both stay as they
// were.
TEST(Atom, ValidatorGuardsEveryChange) {
  Value pos = fn([](Args a) -> Result { return Value::Bool(a[0].asInt() > 0); });
  Result made = NewAtomWithMetaValidator(MakeInt(1), Value(), pos);
  ASSERT_TRUE(made.ok());
  Atom* a = made.val.as<Atom>();

  Result r = a->Reset(MakeInt(-1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err->Text(), "validator rejected reference state");
  EXPECT_EQ(a->Deref().asInt(), 1);
  // The generation counts committed changes only: still 0 after the refused reset, 1 after the
  // accepted one below.
  EXPECT_EQ(a->Generation(), 0u);

  ASSERT_TRUE(a->Reset(MakeInt(2)).ok());
  EXPECT_EQ(a->Generation(), 1u);

  Value plus = fn([](Args a) -> Result { return MakeInt(a[0].asInt() + a[1].asInt()); });
  // Swap passes the current value first and the extra arguments after it: 2 + -10 = -8, which the
  // validator refuses, so the atom keeps 2.
  Value extra[] = {MakeInt(-10)};
  EXPECT_FALSE(a->Swap(plus, extra).ok());
  EXPECT_EQ(a->Deref().asInt(), 2);

  // A root the validator rejects makes no atom.
  EXPECT_EQ(NewAtomWithMetaValidator(MakeInt(-5), Value(), pos).err->Text(), "validator rejected reference state");
  EXPECT_TRUE(a->Validator().sameAs(pos));
  EXPECT_TRUE(NewAtom(NIL)->Validator().isNil());
}

// A validator need not answer with a boolean. Nil and false refuse the value and the other answers
// in the table accept it, the number 0 among them.
TEST(Atom, ValidatorTruth) {
  struct Case {
    Value answer;
    bool accepted;
  } cases[] = {
      {NIL, false}, {FALSE_VALUE, false}, {MakeInt(0), true}, {NewString(""), true}, {TRUE_VALUE, true},
  };
  for (const auto& c : cases) {
    Value answer = c.answer;
    Value v = fn([answer](Args) -> Result { return answer; });
    Result r = NewAtomWithMetaValidator(MakeInt(0), Value(), v);
    EXPECT_EQ(r.ok(), c.accepted) << answer.String();
  }
  // A validator's own error passes through unchanged.
  Error* boom = Errorf("boom");
  Value failing = fn([boom](Args) -> Result { return boom; });
  EXPECT_EQ(NewAtomWithMetaValidator(MakeInt(0), Value(), failing).err, boom);
}

// Forces the race on a single thread. Swap reads 0 and calls racing, which resets the atom to 10
// before returning 1; the commit then finds a changed value, drops the 1 and calls racing again
// with 10, giving 11. A function given to Swap can therefore run more than once and should
// tolerate that.
TEST(Atom, SwapRetriesWhenTheValueChangedUnderIt) {
  Atom* a = NewAtom(MakeInt(0));
  // A GcVector so that the collector scans the stored values; they are kept here between the watch
  // calls and the checks below.
  GcVector<Value> seen;
  a->AddWatch(InternKeyword("w"), fn([&seen](Args w) -> Result {
                // A watch receives the old value at index 2 and the new one at index 3.
                seen.push_back(w[2]);
                seen.push_back(w[3]);
                return NIL;
              }));
  int calls = 0;
  Value racing = fn([&](Args x) -> Result {
    if (calls++ == 0) {
      EXPECT_TRUE(a->Reset(MakeInt(10)).ok());  // between the read and the commit
    }
    return MakeInt(x[0].asInt() + 1);
  });
  Result r = a->Swap(racing, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.val.asInt(), 11);
  EXPECT_EQ(calls, 2);
  // Two commits, the reset and the second attempt of the swap. The dropped first attempt raises no
  // generation and calls no watch, which is why seen holds two pairs and not three.
  EXPECT_EQ(a->Generation(), 2u);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].asInt(), 0);  // the reset
  EXPECT_EQ(seen[1].asInt(), 10);
  EXPECT_EQ(seen[2].asInt(), 10);  // the swap
  EXPECT_EQ(seen[3].asInt(), 11);
}

// Eight threads make 2000 increments each, so the atom must end at 16000 in both value and
// generation. An update lost between read and commit would leave the value lower.
TEST(Atom, ConcurrentSwapsLoseNothing) {
  Atom* a = NewAtom(MakeInt(0));
  Value f = inc();
  constexpr int kThreads = 8, kSwaps = 2000;
  std::atomic<int> done{0};
  for (int t = 0; t < kThreads; ++t)
    spawnThread([a, f, &done] {
      for (int i = 0; i < kSwaps; ++i) (void)a->Swap(f, {});
      done.fetch_add(1);
    });
  // The threads are not joined here. The counter is the only sign that their swaps are over, so
  // the two checks below have to come after this wait.
  ASSERT_TRUE(waitFor([&] { return done.load() == kThreads; }));
  EXPECT_EQ(a->Deref().asInt(), kThreads * kSwaps);
  EXPECT_EQ(a->Generation(), static_cast<uint64_t>(kThreads * kSwaps));
}

// Covers the life of a watch: replaced by adding another under the same key, called once for each
// change, silent after removal.
TEST(Atom, Watches) {
  Atom* a = NewAtom(MakeInt(1));
  int first = 0, second = 0;
  Value k = InternKeyword("k");
  a->AddWatch(k, fn([&first](Args) -> Result { ++first; return NIL; }));
  a->AddWatch(k, fn([&second](Args w) -> Result {
                ++second;
                EXPECT_EQ(w.size(), 4u);
                EXPECT_EQ(w[2].asInt(), 1);
                EXPECT_EQ(w[3].asInt(), 2);
                return NIL;
              }));
  ASSERT_TRUE(a->Reset(MakeInt(2)).ok());
  EXPECT_EQ(first, 0);  // replaced under the same key
  EXPECT_EQ(second, 1);
  a->RemoveWatch(k);
  // Removing a key that was never added is allowed and changes nothing.
  a->RemoveWatch(InternKeyword("absent"));
  ASSERT_TRUE(a->Reset(MakeInt(3)).ok());
  EXPECT_EQ(second, 1);

  // A failing watch: the error comes back, the value stays, later watches
  // are skipped.
  Error* boom = Errorf("watch failed");
  int later = 0;
  a->AddWatch(InternKeyword("a"), fn([boom](Args) -> Result { return boom; }));
  a->AddWatch(InternKeyword("b"), fn([&later](Args) -> Result { ++later; return NIL; }));
  // The new value is committed before the watches run, so here an error from Reset does not mean
  // that nothing changed: the atom already holds 4. This differs from a validator's refusal, which
  // leaves the old value in place.
  Result r = a->Reset(MakeInt(4));
  EXPECT_EQ(r.err, boom);
  EXPECT_EQ(a->Deref().asInt(), 4);
  EXPECT_EQ(later, 0);
}

// Keys match by content for strings and by value for integers, but not across types: the integer 1
// and the float 1.0 are two keys, and so are a string and a keyword of the same text. Atoms match
// by identity, so x and y differ although both hold nil.
TEST(Atom, WatchKeysAreIdentities) {
  Value s1 = NewString("k"), s2 = NewString("k");
  EXPECT_TRUE(watchKeyIdentical(s1, s2));
  EXPECT_TRUE(watchKeyIdentical(MakeInt(3), MakeInt(3)));
  EXPECT_FALSE(watchKeyIdentical(MakeInt(1), Value::MakeFloat(1.0)));
  EXPECT_FALSE(watchKeyIdentical(NewString("k"), InternKeyword("k")));
  Atom* x = NewAtom(NIL);
  Atom* y = NewAtom(NIL);
  EXPECT_TRUE(watchKeyIdentical(x, x));
  EXPECT_FALSE(watchKeyIdentical(x, y));
}

// WithMeta makes a second atom that starts from the first one's value and generation. From then on
// the two are independent: resetting b to 6 leaves a at 5 and without meta.
TEST(Atom, MetaAndWithMeta) {
  Atom* a = NewAtom(MakeInt(1));
  EXPECT_TRUE(a->Meta().isNil());
  ASSERT_TRUE(a->Reset(MakeInt(5)).ok());
  Value m = InternKeyword("m");
  Atom* b = a->WithMeta(m).as<Atom>();
  EXPECT_TRUE(b->Meta().sameAs(m));
  EXPECT_EQ(b->Deref().asInt(), 5);
  // Carried over from a, which had been reset once before the copy.
  EXPECT_EQ(b->Generation(), 1u);
  ASSERT_TRUE(b->Reset(MakeInt(6)).ok());
  EXPECT_EQ(a->Deref().asInt(), 5);
  EXPECT_TRUE(a->Meta().isNil());

  Value tag = fn([](Args x) -> Result {
    // AlterMeta calls the function with the current meta first, nil at this point, and the extra
    // arguments after it. The result becomes the new meta.
    EXPECT_TRUE(x[0].isNil());
    return x[1];
  });
  Value extra[] = {InternKeyword("tagged")};
  Result r = a->AlterMeta(tag, extra);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(a->Meta().String(), ":tagged");
  // A failing function leaves the meta as it was.
  Error* boom = Errorf("no");
  EXPECT_EQ(a->AlterMeta(fn([boom](Args) -> Result { return boom; }), {}).err, boom);
  EXPECT_EQ(a->Meta().String(), ":tagged");
  EXPECT_EQ(a->Generation(), 1u);  // meta changes are not value changes
}

// The function runs while AlterMeta is still busy with the atom, so using that atom inside it has
// to be detected and reported.
TEST(Atom, AlterMetaFunctionUsingItsOwnAtomFailsInsteadOfDeadlocking) {
  Atom* a = NewAtom(MakeInt(1));
  // A use with no error path raises; a use with one returns the error.
  Value readsItself = fn([a](Args) -> Result { return a->Deref(); });
  Value resetsItself = fn([a](Args) -> Result { return a->Reset(MakeInt(2)); });
  // The panic raised by Deref passes out through AlterMeta instead of being turned into its
  // Result, so callers of AlterMeta can see either form of failure.
  EXPECT_THROW((void)a->AlterMeta(readsItself, {}), thrownPanic);
  Result r = a->AlterMeta(resetsItself, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err->Text(), "atom used from inside its own alter-meta! function");
  // The atom is usable afterwards.
  EXPECT_EQ(a->Deref().asInt(), 1);
  EXPECT_TRUE(a->Reset(MakeInt(3)).ok());
}

TEST(Atom, PrintsAndHashesByIdentity) {
  Atom* a = NewAtom(NewString("x"));
  EXPECT_EQ(Value(a).String(), "<quenk.lang.Atom \"x\">");
  EXPECT_EQ(Value(a).Type(), AtomType);
  EXPECT_EQ(a->Hash(), a->Hash());
  // Recomputes the hash independently as 32-bit FNV-1a over the printed address. Each byte is
  // xored in before the multiplication, and the unsigned product wraps; swapping the two steps
  // would give another hash.
  uint32_t h = 2166136261u;
  for (unsigned char c : addr(a)) {
    h ^= c;
    h *= 16777619u;
  }
  EXPECT_EQ(a->Hash(), h);
  // Equal contents do not make equal hashes, because only the address is hashed.
  EXPECT_NE(a->Hash(), NewAtom(NewString("x"))->Hash());
}

// A delay runs its thunk on the first Force and keeps the outcome, value or error. Force hands a
// kept error back in its Result; Deref has no error path and raises it.
TEST(Delay, KeepsItsValueOrItsError) {
  int runs = 0;
  Delay* d = NewDelay(fn([&runs](Args) -> Result { ++runs; return MakeInt(42); }));
  EXPECT_FALSE(d->IsRealized());
  EXPECT_EQ(Value(d).String(), "#<Delay@" + addr(d) + ": :pending>");
  EXPECT_EQ(d->Force().val.asInt(), 42);
  EXPECT_EQ(d->Deref().asInt(), 42);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Value(d).String(), "#<Delay@" + addr(d) + ": 42>");

  Error* boom = Errorf("boom");
  int failures = 0;
  Delay* f = NewDelay(fn([&](Args) -> Result { ++failures; return boom; }));
  EXPECT_EQ(f->Force().err, boom);
  EXPECT_EQ(f->Force().err, boom);
  // A failure is as final as a value: the second Force returns the same Error object without
  // running the thunk again.
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(f->IsRealized());
  try {
    (void)f->Deref();
    // Reached only if Deref returns normally, which would otherwise let the test pass without
    // checking the raised error.
    ADD_FAILURE() << "Deref of a failed delay must raise";
  } catch (const thrownPanic& p) {
    EXPECT_EQ(p.err, boom);
  }
  EXPECT_EQ(Value(f).String(), "#<Delay@" + addr(f) + ": :failed>");
}

// A fault that leaves the thunk as a panic or as a C++ exception is caught by Force and kept like
// an error the thunk returned.
TEST(Delay, HostFaultInTheThunkIsKept) {
  Error* fault = Errorf("host fault");
  int runs = 0;
  Delay* d = NewDelay(fn([&](Args) -> Result {
    ++runs;
    raise(fault);
  }));
  EXPECT_EQ(d->Force().err, fault);
  EXPECT_EQ(d->Force().err, fault);
  EXPECT_EQ(runs, 1);

  Delay* e = NewDelay(fn([](Args) -> Result { throw std::runtime_error("broken"); }));
  Result r = e->Force();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err->Text(), "broken");
  // The pointers are compared: the exception is converted to an Error once, and later calls get
  // that same object.
  EXPECT_EQ(e->Force().err, r.err);
}

TEST(Delay, SelfForcingFailsInsteadOfDeadlocking) {
  Delay* d = nullptr;
  // d is captured by reference because it is assigned only after NewDelay returns; a copy taken
  // here would still be null when the thunk runs.
  d = NewDelay(fn([&d](Args) -> Result {
    // While the thunk runs the delay already counts as realized but still prints as pending, so
    // IsRealized alone does not show that a value is there.
    EXPECT_TRUE(d->IsRealized());
    EXPECT_EQ(Value(d).String(), "#<Delay@" + addr(d) + ": :pending>");
    return d->Force();
  }));
  // The inner Force fails, the thunk returns that error, and the outer Force keeps it as the
  // delay's final outcome.
  Result r = d->Force();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err->Text(), "delay forced from inside its own thunk");
  EXPECT_EQ(d->Force().err, r.err);
  // A thunk that forces a non-function gets the call error, not a fault.
  EXPECT_EQ(NewDelay(MakeInt(1))->Force().err->Text(), "TypeError: quenk.lang.Int is not a function");
}

TEST(Delay, ConcurrentForcesRunTheThunkOnce) {
  std::atomic<int> runs{0};
  Delay* d = NewDelay(fn([&runs](Args) -> Result {
    runs.fetch_add(1);
    // Keeps the thunk running long enough for the other threads to reach Force while it is still
    // in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return MakeInt(7);
  }));
  constexpr int kThreads = 6;
  std::atomic<int> done{0}, sevens{0};
  for (int t = 0; t < kThreads; ++t)
    spawnThread([&, d] {
      if (d->Force().val.asInt() == 7) sevens.fetch_add(1);
      done.fetch_add(1);
    });
  ASSERT_TRUE(waitFor([&] { return done.load() == kThreads; }));
  EXPECT_EQ(runs.load(), 1);
  // Threads that had to wait get the value as well. The check for self-forcing must not mistake
  // them for the thread that runs the thunk.
  EXPECT_EQ(sevens.load(), kThreads);
}

TEST(Promise, DeliversOnceAndWakesWaiters) {
  Promise* p = NewPromise();
  EXPECT_EQ(Value(p).String(), "#<Promise@" + addr(p) + ": :pending>");
  EXPECT_FALSE(p->IsRealized());
  // -1 stands for "nothing received yet"; the delivered value is 1, so the two cannot be confused.
  std::atomic<int64_t> got{-1};
  std::atomic<bool> started{false};
  spawnThread([p, &got, &started] {
    started = true;
    got = p->Deref().asInt();
  });
  ASSERT_TRUE(waitFor([&] { return started.load(); }));
  // The flag is set just before Deref and does not prove that the thread is waiting. The pause
  // gives it time to get there, so that the check for -1 means something.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(got.load(), -1);
  EXPECT_EQ(p->Deliver(MakeInt(1)).asInt(), 1);
  // Only the first delivery counts and returns its value. A later one returns nil, and its value
  // is dropped, as the reads of 1 below show.
  EXPECT_TRUE(p->Deliver(MakeInt(2)).isNil());
  ASSERT_TRUE(waitFor([&] { return got.load() == 1; }));
  EXPECT_EQ(p->Deref().asInt(), 1);
  EXPECT_TRUE(p->IsRealized());
  EXPECT_EQ(Value(p).String(), "#<Promise@" + addr(p) + ": 1>");
}

TEST(Volatile, HoldsAValue) {
  Volatile* v = NewVolatile(MakeInt(1));
  // Reset returns the new value directly as a Value, not as a Result as an atom does.
  EXPECT_EQ(v->Reset(MakeInt(2)).asInt(), 2);
  EXPECT_EQ(v->Deref().asInt(), 2);
  EXPECT_EQ(Value(v).String(), "#<Volatile@" + addr(v) + ": 2>");
}

// A reader racing a writer sees one of the values written, whole: never the
// tag of one with the payload of the other.
TEST(Volatile, ReadsDuringWritesSeeWholeValues) {
  Value text = NewString("text");
  Volatile* v = NewVolatile(MakeInt(7));
  constexpr int kWrites = 200000;
  std::atomic<bool> done{false};
  spawnThread([v, text, &done] {
    // Even rounds write the integer 7 and odd rounds the string, so tag and payload both change
    // with each write after the first. The initial value is 7 too, so a read before the first
    // write counts as whole.
    for (int i = 0; i < kWrites; ++i) (void)v->Reset(i % 2 ? text : MakeInt(7));
    done.store(true);
  });
  int torn = 0;
  while (!done.load()) {
    Value r = v->Deref();
    // The type is tested before the payload is read on each side, so asInt and asObject run only
    // on a matching tag. The string is compared by object, so a wrong pointer would count as torn.
    if (!(r.isInt() && r.asInt() == 7) && !(r.isObj() && r.asObject() == text.asObject())) ++torn;
  }
  EXPECT_EQ(torn, 0);
}

TEST(ReferenceTypes, TypeObjects) {
  struct Case {
    Value v;
    ValueType* t;
    const char* name;
  } cases[] = {
      {NewAtom(NIL), AtomType, "quenk.lang.Atom"},
      {NewDelay(NIL), DelayType, "quenk.lang.Delay"},
      {NewPromise(), PromiseType, "quenk.lang.Promise"},
      {NewVolatile(NIL), VolatileType, "quenk.lang.Volatile"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.Type(), c.t);
    EXPECT_EQ(c.t->Name(), c.name);
    EXPECT_EQ(c.t->Type(), TypeType);
    EXPECT_TRUE(c.v.has(CAP_REFERENCE));
    // Unboxing a reference gives the object itself, not what it holds.
    EXPECT_EQ(c.v.Unbox().obj, c.v.asObject());
  }
  // The atom type is left out of this list, so the loop checks only that the other three refuse a
  // host integer.
  for (ValueType* t : {static_cast<ValueType*>(DelayType), static_cast<ValueType*>(PromiseType),
                       static_cast<ValueType*>(VolatileType)}) {
    Result r = t->Box(HostValue::ofInt(1));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.err->Text().find("can't be boxed as"), std::string::npos);
    EXPECT_EQ(t->Unbox().k, HostValue::K::None);
  }
}

}  // namespace
}  // namespace qk::vm

namespace qk::vm {
namespace {

// A value that contains itself through a reference or its own realised
// lazy sequence fails to print (and the lazy sequence to hash) with an error
// instead of overflowing the host stack. Run on a thread with a small stack.
TEST(ReferenceTypes, SelfContainingValuesFailInsteadOfOverflowing) {
  // The atom, the volatile and the promise are stored into themselves directly. The delay and the
  // lazy sequence get there through their thunks, which read self[0] when they run.
  Atom* atom = NewAtom(NIL);
  ASSERT_TRUE(atom->Reset(atom).ok());
  Volatile* vol = NewVolatile(NIL);
  vol->Reset(vol);
  Promise* promise = NewPromise();
  promise->Deliver(promise);
  // A slot the thunks capture by reference, because the value they must return does not exist
  // until after the thunk is made. It has to hold the delay before the Force below.
  Value self[1];
  Delay* delay = NewDelay(fn([&self](Args) -> Result { return self[0]; }));
  self[0] = delay;
  ASSERT_TRUE(delay->Force().ok());
  LazySeq* lazy = NewLazySeq(fn([&self](Args) -> Result { return Value(List::Of(self[0])); }));
  struct Case {
    const char* what;
    Value v;
    bool hash;  // hash instead of print
    const char* want;
  };
  // References notice that they contain themselves; the lazy sequence is stopped by the nesting
  // limit instead, so the messages differ.
  const char* printErr = "stack overflow: value nested too deeply to print";
  const char* selfErr = "cannot print a reference that contains itself";
  const Case cases[] = {
      {"atom", atom, false, selfErr},          {"volatile", vol, false, selfErr},
      {"promise", promise, false, selfErr},    {"delay", delay, false, selfErr},
      {"lazy seq", lazy, false, printErr},     {"lazy seq", lazy, true, "stack overflow: value nested too deeply to hash"},
  };
  for (const Case& c : cases) {
    // Must come before the print. The lazy sequence is realised on first use, and its thunk then
    // reads this slot and builds a list holding the sequence itself. The hash case uses the same
    // sequence, by then already realised.
    self[0] = c.v;
    // Set after got is written, and polled before got is read, so the atomic orders the two
    // threads' access to the plain string.
    std::atomic<bool> done{false};
    std::string got;
    spawnThread(
        [&] {
          // String and hashValue have no error result, so their failure arrives as a panic and is
          // caught on the thread that raised it. If one succeeds, its output lands in got and
          // fails the comparison.
          try {
            got = c.hash ? std::to_string(hashValue(c.v)) : c.v.String();
          } catch (const thrownPanic& p) {
            got = p.err->Text();
          }
          done = true;
        },
        4u << 20);
    while (!done.load()) std::this_thread::yield();
    EXPECT_EQ(got, c.want) << c.what;
  }
}

}  // namespace
}  // namespace qk::vm
