// Running test code on other threads (started by spawnThread) and waiting
// for all of them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "base/thread.h"

namespace qk::compiler::testing {

// Runs f(i) for i in 0..n-1, each on its own thread with the given stack
// size, and waits until every one has returned.
template <class F>
void onThreads(int n, F f, size_t stackSize = vm::kDefaultThreadStack) {
  std::mutex mu;
  std::condition_variable cv;
  int done = 0;
  for (int i = 0; i < n; i++) {
    vm::spawnThread(
        [&, i] {
          f(i);
          std::lock_guard<std::mutex> g(mu);
          done++;
          cv.notify_one();
        },
        stackSize);
  }
  std::unique_lock<std::mutex> g(mu);
  cv.wait(g, [&] { return done == n; });
}

}  // namespace qk::compiler::testing
