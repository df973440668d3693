// The collection builtins timed against a plain C++ loop doing the same work
// in the same run:
//   sort    sort of N shuffled Ints (default 1,000,000) against std::sort of
//           the same int64 values;
//   reduce  (reduce + v) over a vector of N Ints against a summing loop;
//   into    N conj! onto (transient []) then persistent!, the way into fills
//           a vector, against push_back into a std::vector.
// Each figure is the median of 7 repetitions; the last column is the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "rt/core/builtins.h"
#include "vm/data/coll/array_vector.h"
#include "vm/engine/native_fn.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/startup.h"
#include "base/thread.h"

using namespace qk;
using vm::Args;
using vm::Value;

namespace {

template <class F>
double medianSeconds(F&& f) {
  std::vector<double> times;
  for (int i = 0; i < 7; i++) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void report(const char* name, double ours, double plain) {
  std::printf("%-8s builtin %9.3f ms   C++ loop %9.3f ms   ratio %6.2f\n", name, ours * 1e3, plain * 1e3,
              ours / plain);
}

Value call(vm::BuiltinFn f, std::initializer_list<Value> args) {
  vm::Result r = f(Args(args.begin(), args.size()));
  if (r.err) {
    std::fprintf(stderr, "failed: %s\n", r.err->Text().c_str());
    std::exit(1);
  }
  return r.val;
}

int benchMain(void* p) {
  int64_t n = *static_cast<int64_t*>(p);
  std::mt19937_64 rng(42);
  std::vector<int64_t> ints(static_cast<size_t>(n));
  std::iota(ints.begin(), ints.end(), 0);
  std::shuffle(ints.begin(), ints.end(), rng);
  vm::GcVector<Value> vals;
  for (int64_t x : ints) vals.push_back(vm::MakeInt(x));
  Value vec = vm::NewPersistentVector(Args(vals.data(), vals.size()));

  volatile int64_t sink = 0;
  double ours = medianSeconds([&] { sink = sink + call(rt::sort, {vec}).asObject()->RawCount(); });
  double plain = medianSeconds([&] {
    std::vector<int64_t> copy = ints;
    std::sort(copy.begin(), copy.end());
    sink = sink + copy[0];
  });
  report("sort", ours, plain);

  Value plus = vm::Wrap(rt::add);
  ours = medianSeconds([&] { sink = sink + call(rt::reduce, {plus, vec}).asInt(); });
  plain = medianSeconds([&] {
    int64_t acc = 0;
    for (int64_t x : ints) acc += x;
    sink = sink + acc;
  });
  report("reduce", ours, plain);

  Value conjBang = vm::Wrap(rt::conjBang);
  ours = medianSeconds([&] {
    Value t = call(rt::transient, {vm::NewArrayVector({})});
    Value filled = call(rt::reduce, {conjBang, t, vec});
    sink = sink + call(rt::persistentBang, {filled}).asObject()->RawCount();
  });
  plain = medianSeconds([&] {
    std::vector<int64_t> out;
    for (int64_t x : ints) out.push_back(x);
    sink = sink + static_cast<int64_t>(out.size());
  });
  report("into", ours, plain);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vm::startup();
  int64_t n = argc > 1 ? std::atoll(argv[1]) : 1000000;
  return vm::runOnEvaluatorThread(benchMain, &n);
}
