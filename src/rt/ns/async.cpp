// The "async" namespace: buffered channels, closing, timeouts, operations
// that never wait, a choice among several operations (alts!), and builtins
// that start tasks moving values between channels: forwarding (pipe, merge),
// feeding from a collection (onto-chan!, to-chan!), folding (reduce, into),
// fanning out (mult, pub), filtering and combining (split, map, take) and
// the promise channel.
//
// Every task is a thread of its own from spawnThread, never joined; it ends
// when its loop ends and reports nothing (a failure inside ends or skips its
// work and its outputs are closed as usual). A thread that cannot be made
// makes the builtin fail with an error value. A task whose put or take
// cannot proceed is parked by the channel: it costs its thread, not CPU.
//
// The timeouts are served by one timer thread, started by the first timeout
// that needs it (never at start-up).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>

#include "base/fmt.h"
#include "base/thread.h"
#include "rt/builtin_util.h"
#include "rt/call_util.h"
#include "rt/core/builtins.h"
#include "rt/ns/installers.h"
#include "rt/task.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/ex_info.h"
#include "vm/data/host_type.h"
#include "vm/data/lang_errors.h"
#include "vm/engine/error_recovery.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/var.h"
#include "vm/host/boxed.h"
#include "vm/ref/chan.h"

namespace qk::rt {

namespace {

using vm::Chan;
using vm::ChanStatus;
using vm::NIL;
using vm::Object;

// ---- Tasks and small helpers ----

// A sequence that has no element left: none, the empty list, or nil.
bool seqEnded(Object* s) { return vm::SeqIsEmpty(s) || Value(s).isNil(); }

// Calls each(element) for the elements of a sequable value, in order, while
// each returns true. Realising a lazy sequence may raise.
template <class F>
void eachElement(Value coll, F each) {
  for (Object* s = coll->Seq(); !seqEnded(s); s = s->Next())
    if (!each(s->First())) return;
}

// The optional close flag at args[i]: absent closes; otherwise its truth.
bool closeFlag(Args args, size_t i) { return i >= args.size() || vm::IsTruthy(args[i]); }

bool isChan(Value v) { return v.is<Chan>(); }
Chan* asChan(Value v) { return v.as<Chan>(); }

// A failure as a value a taker can tell from a result: the exception a
// catch handler would see, or one made for a thrown value that is none.
Value failureValue(Error* err) {
  Value v = vm::errorToValue(err);
  if (v.is<vm::ExInfo>()) return v;
  return Value(vm::NewExInfo(vm::innermostMessage(err), Value(vm::NewArrayMap({})), err));
}

Error* negativeCapacity(int64_t n) { return vm::Errorf("chan buffer size must not be negative, got %d", n); }

// Puts every element of coll's sequence into ch, each put waiting; false
// when ch was closed by someone else meanwhile. The task's own reference to
// coll is dropped first, so an endless lazy sequence is not kept alive from
// its head while it is walked.
bool feed(Chan* ch, Value& coll) {
  Object* s = coll->Seq();
  coll = Value();
  for (; !seqEnded(s); s = s->Next())
    if (ch->Send(s->First()) != ChanStatus::Ok) return false;
  return true;
}

// ---- chan, close!, offer!, poll!, alts! ----

Result chanB(Args args) {
  if (args.empty()) return Value(vm::NewChan(0));
  if (!args[0].isInt()) return vm::Errorf("chan expected Int buffer size");
  if (args[0].asInt() < 0) return negativeCapacity(args[0].asInt());
  return Value(vm::NewChan(args[0].asInt()));
}

Result closeB(Args args) {
  if (args.size() != 1) return vm::Errorf("close! expects 1 arg");
  if (!isChan(args[0])) return vm::Errorf("close! expected Chan");
  if (!asChan(args[0])->TryClose()) return vm::Errorf("close of closed channel");
  return NIL;
}

Result offerB(Args args) {
  if (args.size() != 2) return vm::Errorf("offer! expects 2 args");
  if (!isChan(args[0])) return vm::Errorf("offer! expected Chan");
  switch (asChan(args[0])->TrySend(args[1])) {
    case ChanStatus::Ok: return vm::TRUE_VALUE;
    case ChanStatus::NotReady: return vm::FALSE_VALUE;
    case ChanStatus::Closed: break;
  }
  return vm::Errorf("send on closed channel");
}

Result pollB(Args args) {
  if (args.size() != 1) return vm::Errorf("poll! expects 1 arg");
  if (!isChan(args[0])) return vm::Errorf("poll! expected Chan");
  Value v;
  return asChan(args[0])->TryReceive(v) == ChanStatus::Ok ? v : NIL;
}

Result altsB(Args args) {
  if (args.size() != 1) return vm::Errorf("alts! expects 1 arg (vector of ports)");
  if (!args[0].has(vm::CAP_SEQUABLE)) return vm::Errorf("alts! expected sequable of ports");
  vm::GcVector<vm::ChanOp> ops;
  Error* bad = nullptr;
  eachElement(args[0], [&](Value port) {
    if (isChan(port)) {
      ops.push_back({asChan(port), false, NIL});
      return true;
    }
    if (port.has(vm::CAP_SEQUABLE)) {
      Object* s = port->Seq();
      if (!seqEnded(s) && isChan(s->First())) {
        Object* rest = s->Next();
        if (!seqEnded(rest)) {
          ops.push_back({asChan(s->First()), true, rest->First()});
          return true;
        }
      }
    }
    bad = vm::Errorf("alts! expected channel or [channel value], got %s", typeName(port));
    return false;
  });
  if (bad) return bad;
  if (ops.empty()) return vm::Errorf("alts! requires at least one port");
  vm::ChanChoice c = vm::Select(ops);
  const vm::ChanOp& op = ops[c.index];
  if (op.put && c.status == ChanStatus::Closed) return vm::Errorf("send on closed channel");
  Value pair[2] = {op.put ? vm::TRUE_VALUE : c.val, Value(op.ch)};
  return Value(vm::NewArrayVector(Args(pair, 2)));
}

// ---- timeout: one timer thread for every pending timeout ----

struct Timer {
  int64_t due;  // steady-clock nanoseconds
  Chan* ch;
};
bool laterDue(const Timer& a, const Timer& b) { return a.due > b.due; }

std::mutex timerMu;
std::condition_variable timerCv;
// A min-heap on due (static storage, elements in collector memory: scanned).
vm::GcVector<Timer> timers;
bool timerRunning = false;

int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void timerLoop() {
  std::unique_lock g(timerMu);
  vm::GcVector<Chan*> due;
  for (;;) {
    if (timers.empty()) {
      timerCv.wait(g);
      continue;
    }
    int64_t now = steadyNanos();
    if (timers.front().due > now) {
      // In steps of at most an hour, so that no deadline overflows the
      // clock's arithmetic.
      int64_t wait = std::min<int64_t>(timers.front().due - now, int64_t{3600} * 1000000000);
      timerCv.wait_for(g, std::chrono::nanoseconds(wait));
      continue;
    }
    while (!timers.empty() && timers.front().due <= now) {
      std::pop_heap(timers.begin(), timers.end(), laterDue);
      due.push_back(timers.back().ch);
      timers.pop_back();
    }
    g.unlock();
    for (Chan* c : due) c->TryClose();
    due.clear();
    g.lock();
  }
}

Error* addTimer(int64_t ms, Chan* ch) {
  int64_t now = steadyNanos();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t due = ms >= (kMax - now) / 1000000 ? kMax : now + ms * 1000000;
  std::lock_guard g(timerMu);
  if (!timerRunning) {
    if (Error* e = startTask(timerLoop)) return e;
    timerRunning = true;
  }
  timers.push_back({due, ch});
  std::push_heap(timers.begin(), timers.end(), laterDue);
  if (timers.front().ch == ch) timerCv.notify_one();
  return nullptr;
}

Result timeoutB(Args args) {
  if (args.size() != 1) return vm::Errorf("timeout expects 1 arg (ms)");
  if (!args[0].isInt()) return vm::Errorf("timeout expected Int milliseconds");
  Chan* ch = vm::NewChan(0);
  if (args[0].asInt() <= 0) {
    ch->TryClose();
    return Value(ch);
  }
  if (Error* e = addTimer(args[0].asInt(), ch)) return e;
  return Value(ch);
}

// ---- Moving and folding: pipe, onto-chan!, to-chan!, merge, reduce, into ----

Result pipeB(Args args) {
  if (args.size() < 2 || args.size() > 3) return vm::Errorf("pipe expects 2-3 args");
  if (!isChan(args[0])) return vm::Errorf("pipe expected Chan src");
  if (!isChan(args[1])) return vm::Errorf("pipe expected Chan dst");
  Chan* src = asChan(args[0]);
  Chan* dst = asChan(args[1]);
  bool close = closeFlag(args, 2);
  if (Error* e = startTask([src, dst, close] {
        Value v;
        while (src->Receive(v) == ChanStatus::Ok)
          if (dst->Send(v) != ChanStatus::Ok) return;
        if (close) dst->TryClose();
      }))
    return e;
  return Value(dst);
}

Result ontoChanB(Args args) {
  if (args.size() < 2 || args.size() > 3) return vm::Errorf("onto-chan! expects 2-3 args");
  if (!isChan(args[0])) return vm::Errorf("onto-chan! expected Chan");
  if (!args[1].has(vm::CAP_SEQUABLE)) return vm::Errorf("onto-chan! expected Sequable");
  Chan* ch = asChan(args[0]);
  Value coll = args[1];
  bool close = closeFlag(args, 2);
  if (Error* e = startTask([ch, coll, close]() mutable {
        // A sequence that fails to realise ends the feeding like its end.
        Result r = vm::guardHostFaults([&]() -> Result { return Value::Bool(feed(ch, coll)); });
        if (close) ch->TryClose();
        (void)r;
      }))
    return e;
  return Value(ch);
}

Result toChanB(Args args) {
  if (args.size() != 1) return vm::Errorf("to-chan! expects 1 arg");
  if (!args[0].has(vm::CAP_SEQUABLE)) return vm::Errorf("to-chan! expected Sequable");
  Chan* ch = vm::NewChan(0);
  Value coll = args[0];
  if (Error* e = startTask([ch, coll]() mutable {
        Result r = vm::guardHostFaults([&]() -> Result { return Value::Bool(feed(ch, coll)); });
        (void)r;
        ch->TryClose();
      }))
    return e;
  return Value(ch);
}

// How many forwarders of a merge are still running; the last to finish
// closes the output.
struct MergeState : vm::GcObject {
  explicit MergeState(int64_t n) : left(n) {}
  std::atomic<int64_t> left;
};

Result mergeB(Args args) {
  if (args.empty() || args.size() > 2) return vm::Errorf("merge expects 1-2 args");
  if (!args[0].has(vm::CAP_SEQUABLE)) return vm::Errorf("merge expected sequable of channels");
  int64_t cap = args.size() == 2 && args[1].isInt() ? args[1].asInt() : 0;
  if (cap < 0) return negativeCapacity(cap);
  vm::GcVector<Chan*> srcs;
  eachElement(args[0], [&](Value c) {
    if (isChan(c)) srcs.push_back(asChan(c));
    return true;
  });
  Chan* out = vm::NewChan(cap);
  if (srcs.empty()) {
    out->TryClose();
    return Value(out);
  }
  auto* state = new MergeState(static_cast<int64_t>(srcs.size()));
  for (size_t i = 0; i < srcs.size(); i++) {
    Chan* src = srcs[i];
    Error* e = startTask([src, out, state] {
      Value v;
      while (src->Receive(v) == ChanStatus::Ok)
        if (out->Send(v) != ChanStatus::Ok) break;
      if (state->left.fetch_sub(1, std::memory_order_acq_rel) == 1) out->TryClose();
    });
    if (e) {
      // The forwarders not started count as done, so the ones running
      // still close the output when they end.
      int64_t notStarted = static_cast<int64_t>(srcs.size() - i);
      if (state->left.fetch_sub(notStarted, std::memory_order_acq_rel) == notStarted) out->TryClose();
      return e;
    }
  }
  return Value(out);
}

Result reduceB(Args args) {
  if (args.size() != 3) return vm::Errorf("async/reduce expects 3 args");
  if (!args[0].has(vm::CAP_FN)) return vm::Errorf("async/reduce expected Fn");
  if (!isChan(args[2])) return vm::Errorf("async/reduce expected Chan");
  Value f = args[0];
  Value init = args[1];
  Chan* src = asChan(args[2]);
  Chan* out = vm::NewChan(1);
  if (Error* e = startTask([f, init, src, out] {
        Value acc = init;
        Value v;
        while (src->Receive(v) == ChanStatus::Ok) {
          Result r = vm::guardHostFaults([&] { return call2(f, acc, v); });
          if (r.err) {
            // The result is the failure, never a partial reduction that
            // looks like a finished one; the rest of the source stays unread.
            acc = failureValue(r.err);
            break;
          }
          acc = r.val;
        }
        out->Send(acc);
        out->TryClose();
      }))
    return e;
  return Value(out);
}

Result intoB(Args args) {
  if (args.size() != 2) return vm::Errorf("async/into expects 2 args");
  if (!isChan(args[1])) return vm::Errorf("async/into expected Chan");
  Value coll = args[0];
  Chan* src = asChan(args[1]);
  Chan* out = vm::NewChan(1);
  if (Error* e = startTask([coll, src, out] {
        Value acc = coll;
        Value v;
        while (src->Receive(v) == ChanStatus::Ok) {
          if (!acc.has(vm::CAP_COLLECTION)) continue;  // not a collection: the value is dropped
          Value pair[2] = {acc, v};
          Result r = vm::guardHostFaults([&] { return conj(Args(pair, 2)); });
          if (r.err) {
            acc = failureValue(r.err);  // as with reduce: the failure is the result
            break;
          }
          acc = r.val;
        }
        out->Send(acc);
        out->TryClose();
      }))
    return e;
  return Value(out);
}

// ---- Filtering and combining: split, map, take ----

Result splitB(Args args) {
  if (args.size() < 2 || args.size() > 4) return vm::Errorf("split expects 2-4 args");
  if (!args[0].has(vm::CAP_FN)) return vm::Errorf("split expected Fn predicate");
  if (!isChan(args[1])) return vm::Errorf("split expected Chan");
  Value pred = args[0];
  Chan* src = asChan(args[1]);
  Chan* yes = vm::NewChan(0);
  Chan* no = vm::NewChan(0);
  if (Error* e = startTask([pred, src, yes, no] {
        Value v;
        while (src->Receive(v) == ChanStatus::Ok) {
          Result r = vm::guardHostFaults([&] { return call1(pred, v); });
          Chan* to = !r.err && vm::IsTruthy(r.val) ? yes : no;
          if (to->Send(v) != ChanStatus::Ok) break;
        }
        yes->TryClose();
        no->TryClose();
      }))
    return e;
  Value pair[2] = {Value(yes), Value(no)};
  return Value(vm::NewArrayVector(Args(pair, 2)));
}

Result mapB(Args args) {
  if (args.size() != 2) return vm::Errorf("async/map expects 2 args (f, chs)");
  if (!args[0].has(vm::CAP_FN)) return vm::Errorf("async/map expected Fn");
  if (!args[1].has(vm::CAP_SEQUABLE)) return vm::Errorf("async/map expected sequable of channels");
  auto* srcs = vm::gcNew<vm::GcVector<Chan*>>();
  bool ok = true;
  eachElement(args[1], [&](Value c) {
    ok = isChan(c);
    if (ok) srcs->push_back(asChan(c));
    return ok;
  });
  if (!ok) return vm::Errorf("async/map expected channels");
  Value f = args[0];
  Chan* out = vm::NewChan(0);
  if (Error* e = startTask([f, srcs, out] {
        vm::GcVector<Value> vals(srcs->size());
        for (;;) {
          bool all = true;
          for (size_t i = 0; i < srcs->size() && all; i++) all = (*srcs)[i]->Receive(vals[i]) == ChanStatus::Ok;
          if (!all) break;
          Result r = vm::guardHostFaults([&] { return f->Invoke(Args(vals.data(), vals.size())); });
          if (r.err) break;
          if (out->Send(r.val.isAbsent() ? NIL : r.val) != ChanStatus::Ok) break;
        }
        out->TryClose();
      }))
    return e;
  return Value(out);
}

Result takeB(Args args) {
  if (args.size() != 2) return vm::Errorf("async/take expects 2 args (n, ch)");
  if (!args[0].isInt()) return vm::Errorf("async/take expected Int");
  if (!isChan(args[1])) return vm::Errorf("async/take expected Chan");
  int64_t n = args[0].asInt();
  Chan* src = asChan(args[1]);
  Chan* out = vm::NewChan(0);
  if (n <= 0) {
    out->TryClose();
    return Value(out);
  }
  if (Error* e = startTask([n, src, out] {
        Value v;
        for (int64_t i = 0; i < n && src->Receive(v) == ChanStatus::Ok; i++)
          if (out->Send(v) != ChanStatus::Ok) break;
        out->TryClose();
      }))
    return e;
  return Value(out);
}

// ---- promise-chan ----

struct PromiseCell : vm::GcObject {
  Value val = NIL;
};

Result promiseChanB(Args) {
  Chan* p = vm::NewChan(0);
  Chan* delivered = vm::NewChan(1);  // closed to signal
  auto* cell = new PromiseCell;
  // The caching task waits on p from the start: the first put is its.
  if (Error* e = startTask([p, delivered, cell] {
        Value v;
        cell->val = p->Receive(v) == ChanStatus::Ok ? v : NIL;
        delivered->TryClose();  // orders the cell's write before the delivery task's reads
      }))
    return e;
  if (Error* e = startTask([p, delivered, cell] {
        Value ignored;
        delivered->Receive(ignored);
        while (p->Send(cell->val) == ChanStatus::Ok) {
        }
      }))
    return e;
  return Value(p);
}

// ---- Mult and Pub: distribution that never waits ----

// A host object of the async namespace, boxed: its descriptor pair.
template <class T>
struct BoxedHost {
  static void format(std::string& out, const void* storage) {
    out += vm::Sprintf("%p", *static_cast<void* const*>(storage));
  }
  static const vm::HostType* hostPtrType() {
    static const vm::HostType elem{.fullName = T::kFullName + 1, .bareName = T::kBareName,
                                   .kind = vm::HostKind::Struct, .size = sizeof(T)};
    static const vm::HostType ptr{.fullName = T::kFullName, .bareName = "", .kind = vm::HostKind::Pointer,
                                  .size = sizeof(void*), .elem = &elem, .format = format};
    return &ptr;
  }
  static T* from(Value v) {
    if (!v.is<vm::Boxed>()) return nullptr;
    const vm::HostValue& h = v.as<vm::Boxed>()->HostVal();
    if (h.k != vm::HostValue::K::Ptr || h.type != hostPtrType() || !h.ptr) return nullptr;
    return static_cast<T*>(h.ptr);
  }
  static Value box(T* p) { return Value(vm::NewBoxed(vm::HostValue::ofPtr(p, hostPtrType()))); }
};

struct Mult : vm::GcObject, BoxedHost<Mult> {
  static constexpr const char* kFullName = "*rt.Mult";
  static constexpr const char* kBareName = "Mult";
  struct Tap {
    Chan* ch;
    bool close;
  };
  explicit Mult(Chan* src) : src(src) {}
  Chan* src;
  std::mutex mu;
  vm::GcVector<Tap> taps;  // in tapping order; each channel once
};

Result multB(Args args) {
  if (args.size() != 1) return vm::Errorf("mult expects 1 arg");
  if (!isChan(args[0])) return vm::Errorf("mult expected Chan");
  auto* m = new Mult(asChan(args[0]));
  if (Error* e = startTask([m] {
        Value v;
        while (m->src->Receive(v) == ChanStatus::Ok) {
          std::lock_guard g(m->mu);
          // A tap that cannot take the value at once misses it; one closed
          // by someone else misses every value.
          for (const Mult::Tap& t : m->taps) (void)t.ch->TrySend(v);
        }
        std::lock_guard g(m->mu);
        for (const Mult::Tap& t : m->taps)
          if (t.close) t.ch->TryClose();
      }))
    return e;
  return Mult::box(m);
}

Result tapB(Args args) {
  if (args.size() < 2 || args.size() > 3) return vm::Errorf("tap expects 2-3 args");
  Mult* m = Mult::from(args[0]);
  if (!m) return vm::Errorf("tap expected Mult");
  if (!isChan(args[1])) return vm::Errorf("tap expected Chan");
  Chan* ch = asChan(args[1]);
  bool close = closeFlag(args, 2);
  std::lock_guard g(m->mu);
  auto it = std::find_if(m->taps.begin(), m->taps.end(), [&](const Mult::Tap& t) { return t.ch == ch; });
  if (it != m->taps.end())
    it->close = close;
  else
    m->taps.push_back({ch, close});
  return Value(ch);
}

Result untapB(Args args) {
  if (args.size() != 2) return vm::Errorf("untap expects 2 args");
  Mult* m = Mult::from(args[0]);
  if (!m) return vm::Errorf("untap expected Mult");
  if (!isChan(args[1])) return vm::Errorf("untap expected Chan");
  Chan* ch = asChan(args[1]);
  std::lock_guard g(m->mu);
  std::erase_if(m->taps, [&](const Mult::Tap& t) { return t.ch == ch; });
  return NIL;
}

Result untapAllB(Args args) {
  if (args.size() != 1) return vm::Errorf("untap-all expects 1 arg");
  Mult* m = Mult::from(args[0]);
  if (!m) return vm::Errorf("untap-all expected Mult");
  std::lock_guard g(m->mu);
  m->taps.clear();
  return NIL;
}

// A topic's key: the topic's host form (Unbox), compared by host equality.
// Texts of keywords, symbols and strings are one key; Int, Float, Char and
// Bool keys differ from one another; other objects and host values are
// their own keys (identity); nil is a key of its own.
struct TopicKey {
  vm::HostValue::K k = vm::HostValue::K::None;
  int64_t i = 0;           // Bool, Int, Char
  double d = 0;            // Float
  const char* s = nullptr;  // String text (n bytes); Object and Ptr: the identity
  size_t n = 0;
  const vm::HostType* type = nullptr;  // Ptr
};

struct TopicKeyHash {
  size_t operator()(const TopicKey& t) const {
    using K = vm::HostValue::K;
    size_t h = static_cast<size_t>(t.k) * 0x9e3779b97f4a7c15ull;
    switch (t.k) {
      case K::String: return h ^ std::hash<std::string_view>{}(std::string_view(t.s, t.n));
      case K::Float: return h ^ std::hash<double>{}(t.d == 0 ? 0.0 : t.d);
      case K::Object:
      case K::Ptr: return h ^ std::hash<const void*>{}(t.s) ^ std::hash<const void*>{}(t.type);
      default: return h ^ std::hash<int64_t>{}(t.i);
    }
  }
};

struct TopicKeyEq {
  bool operator()(const TopicKey& a, const TopicKey& b) const {
    using K = vm::HostValue::K;
    if (a.k != b.k) return false;
    switch (a.k) {
      case K::String: return a.n == b.n && std::memcmp(a.s, b.s, a.n) == 0;
      case K::Float: return a.d == b.d;
      case K::Object:
      case K::Ptr: return a.s == b.s && a.type == b.type;
      default: return a.i == b.i;
    }
  }
};

// The key of a topic; false for a topic with no usable host key (the array
// form that vectors and lists give). `keep` copies text the key must own.
bool topicKey(Value topic, TopicKey& out, bool keep) {
  using K = vm::HostValue::K;
  vm::HostValue h = topic.Unbox();
  out = TopicKey{};
  out.k = h.k;
  switch (h.k) {
    case K::None: return true;
    case K::Bool: out.i = h.b; return true;
    case K::Int:
    case K::Char: out.i = h.i; return true;
    case K::Float: out.d = h.d; return true;
    case K::String:
      out.s = keep ? vm::gcStrdup(std::string_view(h.s, h.n)) : h.s;
      out.n = h.n;
      return true;
    case K::Object: out.s = reinterpret_cast<const char*>(h.obj); return true;
    case K::Ptr:
      out.s = static_cast<const char*>(h.ptr);
      out.type = h.type;
      return true;
    case K::Values: return false;
  }
  return false;
}

Error* unusableTopic(std::string_view who, Value topic) {
  return vm::Errorf("%s: topic of type %s cannot be a key", who, typeName(topic));
}

struct Pub : vm::GcObject, BoxedHost<Pub> {
  static constexpr const char* kFullName = "*rt.Pub";
  static constexpr const char* kBareName = "Pub";
  Pub(Chan* src, Value topicFn) : src(src), topicFn(topicFn) {}
  Chan* src;
  Value topicFn;
  std::mutex mu;
  vm::GcUnorderedMap<TopicKey, Chan*, TopicKeyHash, TopicKeyEq> subs;
};

Result pubB(Args args) {
  if (args.size() != 2) return vm::Errorf("pub expects 2 args (ch, topic-fn)");
  if (!isChan(args[0])) return vm::Errorf("pub expected Chan");
  if (!args[1].has(vm::CAP_FN)) return vm::Errorf("pub expected Fn");
  auto* p = new Pub(asChan(args[0]), args[1]);
  if (Error* e = startTask([p] {
        Value v;
        while (p->src->Receive(v) == ChanStatus::Ok) {
          Result topic = vm::guardHostFaults([&] { return call1(p->topicFn, v); });
          TopicKey k;
          // A failing topic function, or a topic with no key, drops the value.
          if (topic.err || !topicKey(topic.val.isAbsent() ? NIL : topic.val, k, false)) continue;
          std::lock_guard g(p->mu);
          auto it = p->subs.find(k);
          if (it != p->subs.end()) (void)it->second->TrySend(v);
        }
        std::lock_guard g(p->mu);
        for (auto& [key, ch] : p->subs) ch->TryClose();
      }))
    return e;
  return Pub::box(p);
}

Result subB(Args args) {
  if (args.size() != 3) return vm::Errorf("sub expects 3 args (pub, topic, ch)");
  Pub* p = Pub::from(args[0]);
  if (!p) return vm::Errorf("sub expected Pub");
  TopicKey k;
  if (!topicKey(args[1], k, true)) return unusableTopic("sub", args[1]);
  if (!isChan(args[2])) return vm::Errorf("sub expected Chan");
  std::lock_guard g(p->mu);
  p->subs.insert_or_assign(k, asChan(args[2]));
  return args[2];
}

Result unsubB(Args args) {
  if (args.size() != 2) return vm::Errorf("unsub expects 2 args (pub, topic)");
  Pub* p = Pub::from(args[0]);
  if (!p) return vm::Errorf("unsub expected Pub");
  TopicKey k;
  if (!topicKey(args[1], k, false)) return unusableTopic("unsub", args[1]);
  std::lock_guard g(p->mu);
  p->subs.erase(k);
  return NIL;
}

// ---- The namespace ----

struct AsyncBuiltin {
  const char* name;
  vm::BuiltinFn fn;
};

constexpr AsyncBuiltin kAsyncBuiltins[] = {
    {"chan", chanB},           {"close!", closeB},       {"timeout", timeoutB},   {"pipe", pipeB},
    {"onto-chan!", ontoChanB}, {"to-chan!", toChanB},     {"alts!", altsB},        {"offer!", offerB},
    {"poll!", pollB},          {"promise-chan", promiseChanB}, {"mult", multB},  {"tap", tapB},
    {"untap", untapB},         {"untap-all", untapAllB}, {"pub", pubB},           {"sub", subB},
    {"unsub", unsubB},         {"split", splitB},         {"map", mapB},           {"take", takeB},
    {"merge", mergeB},         {"reduce", reduceB},       {"into", intoB},
};
static_assert(std::size(kAsyncBuiltins) == 23);

constexpr const char* kExcluded[] = {"go*", ">!", "<!", "chan", "close!", "split", "reduce",
                                     ">!!", "<!!", "map", "take", "merge", "into"};

Value coreValue(std::string_view name) {
  vm::Var* v = vm::CoreNS ? vm::CoreNS->LookupLocal(name) : nullptr;
  return v ? v->Root() : NIL;
}

}  // namespace

void installAsyncNS() {
  vm::Namespace* ns = vm::NewNamespace("async");
  ns->Refer(vm::CoreNS, "", true);
  for (const char* name : kExcluded) ns->Exclude(vm::NewSymbol(name));
  for (const char* name : {"go*", ">!", "<!"}) ns->Def(name, coreValue(name));
  for (const AsyncBuiltin& b : kAsyncBuiltins) ns->Def(b.name, vm::Wrap(b.fn));
  ns->Def(">!!", coreValue(">!"));
  ns->Def("<!!", coreValue("<!"));
  vm::RegisterNS(ns);
}

}  // namespace qk::rt
