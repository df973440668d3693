// Interrupting code that runs on another thread, as the nREPL server's
// interrupt does: every way compiled code can run forever (a loop, a fused
// loop, a self tail call, calls alone, a builtin calling back) stops with
// the error "interrupted", which unwinds as any error does.
#include "vm/engine/interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/thread.h"
#include "compiler/compiler.h"
#include "nrepl_test_env.h"
#include "qk/cli.h"
#include "vm/engine/error_report.h"

namespace qk::vm {
namespace {

// Runs the code on a thread of its own, interrupts it once it has run a
// little and gives what it ended with: the printed value, or "error: " and
// the error's first line ("!" when it was not caused by the interrupt), or
// "still running" after 20 seconds.
std::string interrupted(const std::string& code) {
  nrepltest::startFrontEnd();
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    InterruptTarget* target = nullptr;
    bool done = false;
    std::string outcome;
  };
  auto* s = new Shared();  // left to the thread when it never ends
  spawnThread(
      [s, code] {
        {
          std::lock_guard<std::mutex> lock(s->mu);
          s->target = CurrentInterruptTarget();
        }
        s->cv.notify_all();
        Result r = cli::runForm(nrepltest::userContext(), code);
        std::string outcome;
        if (r.err) {
          std::string text = r.err->Text();
          outcome = std::string(CausedByInterrupt(r.err) ? "" : "!") + "error: " + text.substr(0, text.find('\n'));
        } else {
          outcome = r.val.String();
        }
        std::lock_guard<std::mutex> lock(s->mu);
        s->outcome = outcome;
        s->done = true;
        s->cv.notify_all();
      },
      kEvaluatorStack);
  std::unique_lock<std::mutex> lock(s->mu);
  s->cv.wait(lock, [&] { return s->target != nullptr; });
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RequestInterrupt(s->target);
  lock.lock();
  if (!s->cv.wait_for(lock, std::chrono::seconds(20), [&] { return s->done; })) return "still running";
  std::string outcome = s->outcome;
  lock.unlock();
  delete s;
  return outcome;
}

TEST(Interrupt, StopsEveryKindOfRunaway) {
  struct Case {
    const char* code;
    const char* want;
  } cases[] = {
      {"(loop [] (recur))", "error: ExecutionError: interrupted"},
      {"(loop [i 0] (recur (+ i 1)))", "error: ExecutionError: interrupted"},
      {"(loop [i 0 acc 0] (if (< i -1) acc (recur (inc i) (+ acc (rem i 7)))))", "error: ExecutionError: interrupted"},
      {"(defn spin-tail [n] (spin-tail (inc n))) (spin-tail 0)", "error: ExecutionError: calling spin-tail"},
      {"(declare ping) (defn pong [n] (ping n)) (defn ping [n] (pong n)) (ping 0)",
       "error: ExecutionError: calling ping"},
      {"(defn spin-fn [n] (if (< n -1) n (recur (inc n)))) (spin-fn 0)", "error: ExecutionError: calling spin-fn"},
      // Calls and returns only, no back-edge: 2^60 of them.
      {"(defn spin-calls [n] (when (< n 60) (spin-calls (inc n)) (spin-calls (inc n)))) (spin-calls 0)",
       "error: ExecutionError: calling spin-calls"},
      {"(reduce (fn [a b] (+ a b)) (range))", "error: ExecutionError: calling reduce"},
      // A native's calls of a compiled function without a back-edge of its own.
      {"(reduce + (filter (fn [x] true) (map (fn [x] x) (range))))", "error: ExecutionError: calling reduce"},
      // The error is caught like any other, and the code goes on.
      {"(try (loop [] (recur)) (catch e [:caught (ex-message e)]))", "[:caught \"ExecutionError: interrupted\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(interrupted(c.code), c.want) << c.code;
  // The thread that was interrupted runs what comes next as ever.
  EXPECT_EQ(nrepltest::read("(+ 1 2)").String(), "3");
}

}  // namespace
}  // namespace qk::vm
