// Tasks and what passes between them: go blocks and futures (each one task
// on a thread of its own, never joined), unbuffered channels, the tap list,
// and sleep.
//
// A go block's result goes into a channel with one slot, so its task always
// ends: a result that nobody takes waits in the slot, not in a thread. A
// failure of its function is reported on standard error and nil is passed
// on. A future keeps its thunk's failure: deref of the future raises it.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/call_util.h"
#include "vm/ref/atom.h"
#include "vm/ref/chan.h"
#include "vm/engine/error_recovery.h"
#include "vm/data/num/num_compare.h"
#include "vm/ref/promise.h"
#include "base/thread.h"
#include "vm/engine/var.h"

namespace qk::rt {

using vm::Value;

namespace {

std::mutex tapsMu;
// Scanned by the collector (static storage; elements in collector memory).
vm::GcVector<Value> taps;

void reportTaskFailure(Error* err) {
  std::string line = err->Text();
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Result goStar(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value f = args[0];
  if (!f.has(vm::CAP_FN)) return vm::Errorf("go expected Fn");
  vm::Chan* ch = vm::NewChan(1);
  vm::spawnThread([f, ch] {
    Result r = vm::guardHostFaults([&] { return f->Invoke({}); });
    if (r.err) reportTaskFailure(r.err);
    try {
      ch->Put(r.err ? NIL : r.val);
      ch->Close();
    } catch (...) {
      // Closed by someone else meanwhile: the result has nowhere to go.
    }
  });
  return Value(ch);
}

Result chan(Args args) {
  if (!args.empty()) return arityError(args.size());
  return Value(vm::NewChan(0));
}

Result put(Args args) {
  if (args.size() != 2) return arityError(args.size());
  if (!args[0].is<vm::Chan>()) return vm::Errorf(">! expected Chan");
  if (args[1].isNil()) return vm::Errorf(">! can't put nil on chan");
  vm::Chan* ch = args[0].as<vm::Chan>();
  Value v = args[1];
  return vm::guardHostFaults([&]() -> Result {
    ch->Put(v);
    return vm::TRUE_VALUE;
  });
}

Result take(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!args[0].is<vm::Chan>()) return vm::Errorf("<! expected Chan");
  Value out;
  if (!args[0].as<vm::Chan>()->Take(out)) return NIL;
  return out;
}

Result futureStar(Args args) {
  if (args.size() != 1) return vm::Errorf("future* expects 1 arg (thunk fn)");
  Value f = args[0];
  if (!f.has(vm::CAP_FN)) return vm::Errorf("future* expected Fn");
  vm::BindingSnapshot* snap = vm::SnapshotBindings();
  vm::Promise* p = vm::NewPromise();
  vm::spawnThread([f, snap, p] {
    Result r = vm::guardHostFaults([&] { return vm::RunWithBindings(snap, [&] { return f->Invoke({}); }); });
    if (r.err)
      p->DeliverError(r.err);
    else
      p->Deliver(r.val);
  });
  return Value(p);
}

Result addTap(Args args) {
  if (args.size() != 1) return vm::Errorf("add-tap expects 1 arg");
  if (!args[0].has(vm::CAP_FN)) return vm::Errorf("add-tap expected Fn");
  std::lock_guard<std::mutex> g(tapsMu);
  taps.push_back(args[0]);
  return NIL;
}

Result removeTap(Args args) {
  if (args.size() != 1) return vm::Errorf("remove-tap expects 1 arg");
  std::lock_guard<std::mutex> g(tapsMu);
  for (auto it = taps.begin(); it != taps.end(); ++it) {
    if (vm::watchKeyIdentical(*it, args[0])) {
      taps.erase(it);
      break;
    }
  }
  return NIL;
}

Result tapSend(Args args) {
  if (args.size() != 1) return vm::Errorf("tap> expects 1 arg");
  vm::GcVector<Value> current;
  {
    std::lock_guard<std::mutex> g(tapsMu);
    current = taps;
  }
  for (Value t : current) {
    // A tap's result, error and host fault alike are ignored.
    Result r = vm::guardHostFaults([&] { return call1(t, args[0]); });
    (void)r;
  }
  return vm::TRUE_VALUE;
}

Result sleep(Args args) {
  if (args.size() != 1) return vm::Errorf("sleep expects 1 arg");
  int64_t ms;
  if (args[0].isInt())
    ms = args[0].asInt();
  else if (args[0].isFloat())
    ms = vm::intFromFloat64(args[0].asFloat());
  else
    return vm::Errorf("sleep expects a number");
  // In steps of a day, so that no duration overflows the clock's arithmetic.
  constexpr int64_t kStep = 24 * 3600 * 1000;
  while (ms > 0) {
    int64_t step = ms < kStep ? ms : kStep;
    std::this_thread::sleep_for(std::chrono::milliseconds(step));
    ms -= step;
  }
  return NIL;
}

}  // namespace qk::rt
