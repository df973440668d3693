// Channels through their C++ interface: rendezvous, buffer order, closing,
// the operations that never wait, Select's uniform choice and its clean-up,
// and a stress run of thousands of messages through a pipeline of go blocks
// and async builtins on many threads. This executable is also built with
// ThreadSanitizer (scripts/test).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/thread.h"
#include "rt/runtime.h"
#include "support/test_fn.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/lang_errors.h"
#include "vm/engine/error_recovery.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/var.h"
#include "vm/ref/chan.h"

namespace qk::vm {
namespace {

using ::qk::vm::testing::fn;

// Runs f on a thread of its own; the channel it gives closes when f is done.
template <class F>
Chan* run(F f) {
  Chan* done = NewChan(0);
  spawnThread([f, done]() mutable {
    f();
    done->TryClose();
  });
  return done;
}

void join(Chan* done) {
  Value v;
  EXPECT_EQ(done->Receive(v), ChanStatus::Closed);
}

int64_t recvInt(Chan* c) {
  Value v;
  EXPECT_EQ(c->Receive(v), ChanStatus::Ok);
  return v.isInt() ? v.asInt() : -1;
}

// Gives a thread that is about to wait time to get there. Only makes a
// wrong outcome likelier to show; no result depends on it.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

TEST(ChanOps, UnbufferedPutWaitsForItsTaker) {
  Chan* c = NewChan(0);
  EXPECT_EQ(c->TrySend(MakeInt(1)), ChanStatus::NotReady) << "no taker";
  Value v;
  EXPECT_EQ(c->TryReceive(v), ChanStatus::NotReady) << "no putter";
  std::atomic<bool> sent{false};
  Chan* done = run([&] {
    EXPECT_EQ(c->Send(MakeInt(7)), ChanStatus::Ok);
    sent = true;
  });
  pause();
  EXPECT_FALSE(sent) << "the put completed without a take";
  EXPECT_EQ(recvInt(c), 7);
  join(done);
  EXPECT_TRUE(sent);

  // A waiting taker takes an offer at once.
  Chan* got = NewChan(1);
  done = run([&] { got->TrySend(MakeInt(recvInt(c))); });
  int tries = 0;
  while (c->TrySend(MakeInt(8)) != ChanStatus::Ok && tries++ < 5000)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  join(done);
  EXPECT_EQ(recvInt(got), 8);
}

TEST(ChanOps, BufferKeepsArrivalOrderAcrossGrowthAndWrapping) {
  Chan* c = NewChan(1000);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(c->TrySend(MakeInt(i)), ChanStatus::Ok);
  EXPECT_EQ(c->TrySend(MakeInt(1000)), ChanStatus::NotReady) << "full";
  for (int i = 0; i < 1000; i++) ASSERT_EQ(recvInt(c), i);
  Value v;
  EXPECT_EQ(c->TryReceive(v), ChanStatus::NotReady);

  // A small ring wrapped many times, with putters waiting on the full buffer:
  // their values join the end in the order they came.
  Chan* r = NewChan(3);
  int64_t next = 0, expect = 0;
  for (int round = 0; round < 50; round++) {
    while (r->TrySend(MakeInt(next)) == ChanStatus::Ok) next++;
    int64_t a = next++, b = next++;
    Chan* first = run([&] { r->Send(MakeInt(a)); });
    pause();
    Chan* second = run([&] { r->Send(MakeInt(b)); });
    pause();
    for (int k = 0; k < 5; k++) ASSERT_EQ(recvInt(r), expect++);
    join(first);
    join(second);
  }
}

TEST(ChanOps, ClosingDrainsThenRefusesAndWakesEveryWaiter) {
  Chan* c = NewChan(2);
  c->Send(MakeInt(1));
  EXPECT_TRUE(c->TryClose());
  EXPECT_FALSE(c->TryClose());
  EXPECT_TRUE(c->Closed());
  EXPECT_EQ(c->TrySend(MakeInt(2)), ChanStatus::Closed);
  EXPECT_EQ(c->Send(MakeInt(2)), ChanStatus::Closed);
  EXPECT_EQ(recvInt(c), 1);
  Value v = MakeInt(5);
  EXPECT_EQ(c->Receive(v), ChanStatus::Closed);
  EXPECT_TRUE(v.isNil());
  EXPECT_EQ(c->TryReceive(v), ChanStatus::Closed);
  Result r = guardHostFaults([&]() -> Result {
    c->Close();
    return NIL;
  });
  EXPECT_EQ(r.err ? r.err->Text() : "", "close of closed channel");
  r = guardHostFaults([&]() -> Result {
    c->Put(MakeInt(1));
    return NIL;
  });
  EXPECT_EQ(r.err ? r.err->Text() : "", "send on closed channel");

  // Takers, putters and choosers waiting on one channel all wake.
  Chan* w = NewChan(0);
  Chan* other = NewChan(0);
  std::atomic<int> closedTakes{0}, closedPuts{0}, closedChoices{0};
  std::vector<Chan*> done;
  for (int i = 0; i < 4; i++) {
    done.push_back(run([&] {
      Value got;
      if (w->Receive(got) == ChanStatus::Closed && got.isNil()) closedTakes++;
    }));
    done.push_back(run([&] {
      ChanOp ops[] = {{other, false, NIL}, {w, false, NIL}};
      ChanChoice ch = Select(ops);
      if (ch.index == 1 && ch.status == ChanStatus::Closed && ch.val.isNil()) closedChoices++;
    }));
  }
  pause();
  // Putters only once the takers are all parked, so that none meets another.
  Chan* p = NewChan(0);
  for (int i = 0; i < 3; i++) done.push_back(run([&, i] {
    ChanOp ops[] = {{p, true, MakeInt(i)}};
    if (Select(ops).status == ChanStatus::Closed) closedPuts++;
  }));
  for (int i = 0; i < 3; i++) done.push_back(run([&, i] {
    if (p->Send(MakeInt(i)) == ChanStatus::Closed) closedPuts++;
  }));
  pause();
  w->Close();
  p->Close();
  for (Chan* d : done) join(d);
  EXPECT_EQ(closedTakes, 4);
  EXPECT_EQ(closedChoices, 4);
  EXPECT_EQ(closedPuts, 6);
  // The choosers left nothing behind on the channel that stayed open.
  EXPECT_EQ(other->TrySend(MakeInt(1)), ChanStatus::NotReady);
}

// One operation of a fairness case: a take or a put, ready or not.
enum class Port { ReadyTake, IdleTake, ReadyPut, IdlePut, ClosedTake };

TEST(ChanSelect, ChoosesUniformlyAmongTheReady) {
  constexpr int kRounds = 3000;
  struct Case {
    const char* name;
    std::vector<Port> ports;
  };
  using P = Port;
  const Case cases[] = {
      {"two ready takes", {P::ReadyTake, P::ReadyTake}},
      {"ready among idle", {P::IdleTake, P::ReadyTake, P::IdlePut, P::ReadyTake, P::IdleTake, P::ReadyTake}},
      {"puts and takes", {P::ReadyPut, P::ReadyTake, P::IdlePut, P::ReadyPut}},
      {"a closed channel is ready", {P::ClosedTake, P::ReadyTake, P::IdleTake}},
      {"more ports than the inline arrays",
       {P::IdleTake, P::IdleTake, P::ReadyTake, P::IdlePut, P::IdleTake, P::ReadyPut, P::IdleTake, P::IdlePut,
        P::IdleTake, P::ReadyTake, P::IdleTake, P::ReadyTake}},
      {"last of many", {P::IdleTake, P::IdleTake, P::IdlePut, P::IdlePut, P::IdleTake, P::ReadyTake}},
  };
  for (const Case& c : cases) {
    GcVector<ChanOp> ops;
    size_t ready = 0;
    for (Port p : c.ports) {
      Chan* ch;
      switch (p) {
        case P::ReadyTake:
          ch = NewChan(kRounds);
          for (int i = 0; i < kRounds; i++) ch->TrySend(MakeInt(i));
          break;
        case P::ReadyPut: ch = NewChan(kRounds); break;
        case P::ClosedTake:
          ch = NewChan(0);
          ch->TryClose();
          break;
        default: ch = NewChan(0);
      }
      bool put = p == P::ReadyPut || p == P::IdlePut;
      ops.push_back({ch, put, put ? MakeInt(-1) : NIL});
      ready += p == P::ReadyTake || p == P::ReadyPut || p == P::ClosedTake;
    }
    std::vector<int> picks(ops.size());
    for (int round = 0; round < kRounds; round++) {
      ChanChoice ch = Select(ops);
      ASSERT_LT(ch.index, ops.size());
      picks[ch.index]++;
    }
    double expected = double(kRounds) / ready;
    for (size_t i = 0; i < ops.size(); i++) {
      Port p = c.ports[i];
      if (p == P::IdleTake || p == P::IdlePut) {
        EXPECT_EQ(picks[i], 0) << c.name << ": port " << i << " was not ready";
      } else {
        // A loose bound: many standard deviations wide, yet it catches a
        // choice that favours a position.
        EXPECT_GT(picks[i], expected * 0.7) << c.name << ": port " << i;
        EXPECT_LT(picks[i], expected * 1.3) << c.name << ": port " << i;
      }
    }
  }
}

TEST(ChanSelect, WaitsThenPerformsExactlyOneAndCleansUp) {
  Chan* a = NewChan(0);
  Chan* b = NewChan(0);
  Chan* c = NewChan(0);
  // Woken by a putter on b: the take from b is done, nothing else.
  Chan* done = run([&] {
    pause();
    EXPECT_EQ(b->Send(MakeInt(9)), ChanStatus::Ok);
  });
  ChanOp ops[] = {{a, false, NIL}, {b, false, NIL}, {c, true, MakeInt(1)}};
  ChanChoice ch = Select(ops);
  join(done);
  EXPECT_EQ(ch.index, 1u);
  EXPECT_EQ(ch.status, ChanStatus::Ok);
  EXPECT_EQ(ch.val.asInt(), 9);
  // No node of the chooser stayed behind: an offer finds no taker on a, a
  // poll no putter on c.
  EXPECT_EQ(a->TrySend(MakeInt(1)), ChanStatus::NotReady);
  Value v;
  EXPECT_EQ(c->TryReceive(v), ChanStatus::NotReady);

  // Woken by a taker on c: the put is done.
  done = run([&] {
    pause();
    EXPECT_EQ(recvInt(c), 1);
  });
  ch = Select(ops);
  join(done);
  EXPECT_EQ(ch.index, 2u);
  EXPECT_EQ(ch.status, ChanStatus::Ok);

  // The same channel twice, as a take and a put: a partner takes the put.
  Chan* d = NewChan(0);
  done = run([&] {
    pause();
    EXPECT_EQ(recvInt(d), 5);
  });
  ChanOp twice[] = {{d, false, NIL}, {d, true, MakeInt(5)}};
  ch = Select(twice);
  join(done);
  EXPECT_EQ(ch.index, 1u);
}

TEST(ChanSelect, ConcurrentChoosersReceiveEveryValueOnce) {
  constexpr int kChoosers = 6, kPerSender = 500, kSenders = 4;
  Chan* ins[3] = {NewChan(0), NewChan(4), NewChan(0)};
  std::atomic<int> sendersLeft{kSenders};
  std::vector<Chan*> done;
  for (int s = 0; s < kSenders; s++)
    done.push_back(run([&, s] {
      for (int i = 0; i < kPerSender; i++) ins[(i + s) % 3]->Send(MakeInt(s * kPerSender + i));
      if (--sendersLeft == 0)
        for (Chan* c : ins) c->TryClose();
    }));
  std::vector<std::vector<int64_t>> seen(kChoosers);
  for (int k = 0; k < kChoosers; k++)
    done.push_back(run([&, k] {
      ChanOp ops[] = {{ins[0], false, NIL}, {ins[1], false, NIL}, {ins[2], false, NIL}};
      int open = 3;
      bool isOpen[3] = {true, true, true};
      while (open > 0) {
        ChanChoice ch = Select(ops);
        if (ch.status == ChanStatus::Ok) {
          seen[k].push_back(ch.val.asInt());
        } else if (isOpen[ch.index]) {
          isOpen[ch.index] = false;
          open--;
          ops[ch.index].ch = NewChan(0);  // never ready again
        }
      }
    }));
  for (Chan* d : done) join(d);
  std::vector<int> count(kSenders * kPerSender);
  for (auto& s : seen)
    for (int64_t v : s) count.at(v)++;
  for (size_t i = 0; i < count.size(); i++) ASSERT_EQ(count[i], 1) << "value " << i;
}

// ---- The pipeline: go blocks and async builtins on many threads ----

Value asyncFn(const char* name) {
  Var* v = FindNS("async")->LookupLocal(name);
  return v ? v->Root() : Value();
}

Value call(const char* name, std::initializer_list<Value> args) {
  Result r = asyncFn(name)->Invoke(Args(args.begin(), args.size()));
  EXPECT_EQ(r.err, nullptr) << name << ": " << (r.err ? r.err->Text() : "");
  return r.val;
}

// A go block (core's go*) running body.
template <class F>
void goBlock(F body) {
  call("go*", {fn([body](Args) -> Result {
         body();
         return NIL;
       })});
}

TEST(ChanStress, ThousandsOfMessagesThroughGoBlocksLoseNothing) {
  rt::initRuntime();
  constexpr int kProducers = 4, kPerProducer = 1500, kWorkers = 8, kExtra = 1000;
  constexpr int kTotal = kProducers * kPerProducer + kExtra;

  // producers -> a -> workers (+1) -> b -> pipe -> c -> map (*2) -> d,
  // merged with to-chan! of the extra numbers -> split by parity, read by
  // one Select over both halves.
  Chan* a = NewChan(16);
  Chan* b = NewChan(0);
  Chan* c = NewChan(8);
  auto* producersLeft = gcNew<std::atomic<int>>(kProducers);
  auto* workersLeft = gcNew<std::atomic<int>>(kWorkers);
  for (int p = 0; p < kProducers; p++)
    goBlock([a, p, producersLeft] {
      for (int i = 0; i < kPerProducer; i++) a->Send(MakeInt(p * kPerProducer + i));
      if (producersLeft->fetch_sub(1) == 1) a->TryClose();
    });
  for (int w = 0; w < kWorkers; w++)
    goBlock([a, b, workersLeft] {
      Value v;
      while (a->Receive(v) == ChanStatus::Ok) b->Send(MakeInt(v.asInt() + 1));
      if (workersLeft->fetch_sub(1) == 1) b->TryClose();
    });
  call("pipe", {Value(b), Value(c)});
  Value twice = fn([](Args args) -> Result { return MakeInt(args[0].asInt() * 2); });
  Value d = call("map", {twice, Value(NewArrayVector(Args(std::initializer_list<Value>{Value(c)})))});
  GcVector<Value> extra;
  for (int i = 0; i < kExtra; i++) extra.push_back(MakeInt(-1 - i));
  Value e = call("to-chan!", {Value(NewArrayVector(Args(extra.data(), extra.size())))});
  Value chans[] = {d, e};
  Value merged = call("merge", {Value(NewArrayVector(Args(chans, 2))), MakeInt(4)});
  Value even = fn([](Args args) -> Result { return Value::Bool(args[0].asInt() % 2 == 0); });
  Value halves = call("split", {even, merged});
  Chan* evens = halves->ValueAt(MakeInt(0)).as<Chan>();
  Chan* odds = halves->ValueAt(MakeInt(1)).as<Chan>();

  std::map<int64_t, int> seen;
  ChanOp ops[] = {{evens, false, NIL}, {odds, false, NIL}};
  int open = 2;
  while (open > 0) {
    ChanChoice ch = Select(ops);
    if (ch.status == ChanStatus::Ok) {
      seen[ch.val.asInt()]++;
    } else {
      open--;
      ops[ch.index].ch = NewChan(0);
    }
  }
  ASSERT_EQ(seen.size(), size_t{kTotal});
  for (int i = 0; i < kProducers * kPerProducer; i++) ASSERT_EQ(seen[(i + 1) * 2], 1) << i;
  for (int i = 0; i < kExtra; i++) ASSERT_EQ(seen[-1 - i], 1) << i;
}

}  // namespace
}  // namespace qk::vm
