// Vector building, lookup and iteration, with a std::vector baseline in the
// same run. Run by hand: build with -DQK_BENCH=ON, then ./build/bench_vector_bench.
//
// Counters: bytes_per_elem is what the finished vector keeps in collector
// memory (the collector's block sizes, not the bytes asked for);
// alloc_per_op is what the timed loop allocated per operation.
#include <benchmark/benchmark.h>

#include <vector>

#include "vm/data/coll/array_vector.h"
#include "base/gc.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/startup.h"
#include "vm/data/coll/transient_vector.h"

using namespace qk::vm;

namespace {

// Shared by all benchmarks here, so their per-element figures can be compared directly.
constexpr int64_t kN = 1000000;

// What a vector keeps in collector memory, block by block as allocated.
size_t trieBytes(const VNode* n, unsigned level) {
  // level is the shift of this node and drops by kVecShift per step down. At level == kVecShift
  // the children are leaf blocks, which are sized directly and must not be read as VNode; above it
  // they are inner nodes. With a shift of 2 * kVecShift the walk covers the root, one layer of
  // inner nodes, then the leaves.
  size_t b = GC_size(const_cast<VNode*>(n));
  for (uint32_t i = 0; i < n->len; i++)
    b += level > kVecShift ? trieBytes(static_cast<const VNode*>(n->kids()[i]), level - kVecShift)
                           : GC_size(n->kids()[i]);
  return b;
}
// v must already be a PersistentVector. The tail block is held outside the trie and may be null,
// so it is added separately; tailOff is zero when no elements precede the tail, and the trie is
// then left out.
size_t retainedBytes(Value v) {
  auto* p = v.as<PersistentVector>();
  size_t b = GC_size(p) + (p->tail ? GC_size(p->tail) : 0);
  return b + (p->tailOff ? trieBytes(p->root, p->shift) : 0);
}

// Starts from an empty array vector and lets Conj choose the representation. retainedBytes reads
// the result as a PersistentVector, so n has to be large enough for that form to be reached.
Value persistentBuild(int64_t n) {
  Value v = NewArrayVector({});
  for (int64_t i = 0; i < n; i++) v = v->Conj(MakeInt(i));
  return v;
}

Value transientBuild(int64_t n) {
  TransientVector* t = NewTransientVector({});
  // The returned value is ignored because t itself takes the elements; Persistent() must come
  // last.
  for (int64_t i = 0; i < n; i++) (void)t->TransientConj(MakeInt(i));
  return t->Persistent().val;
}

template <class F>
void buildBench(benchmark::State& st, F build) {
  size_t allocated = 0;
  for (auto _ : st) {
    size_t before = GC_get_total_bytes();
    Value v = build(kN);
    // Only the build lies between the two readings, so the counter leaves out the bookkeeping of
    // the benchmark itself.
    allocated += GC_get_total_bytes() - before;
    benchmark::DoNotOptimize(v);
  }
  // A separate, untimed build supplies the vector whose blocks are counted.
  st.counters["bytes_per_elem"] = static_cast<double>(retainedBytes(build(kN))) / kN;
  st.counters["alloc_per_op"] = static_cast<double>(allocated) / (static_cast<double>(st.iterations()) * kN);
  st.SetItemsProcessed(st.iterations() * kN);
}

// Stores the same Value elements as the VM vectors, so creating the Ints costs both sides alike.
// Nothing is reserved, which leaves the regrowth copies in the timing.
void BM_StdVectorPushBack(benchmark::State& st) {
  for (auto _ : st) {
    std::vector<Value> v;
    for (int64_t i = 0; i < kN; i++) v.push_back(MakeInt(i));
    benchmark::DoNotOptimize(v.data());
  }
  st.SetItemsProcessed(st.iterations() * kN);
}

void BM_PersistentConj(benchmark::State& st) { buildBench(st, persistentBuild); }
void BM_TransientConj(benchmark::State& st) { buildBench(st, transientBuild); }

void BM_StdVectorIndex(benchmark::State& st) {
  std::vector<Value> v;
  for (int64_t i = 0; i < kN; i++) v.push_back(MakeInt(i));
  for (auto _ : st) {
    int64_t sum = 0;
    for (int64_t i = 0; i < kN; i++) sum += v[static_cast<size_t>(i)].asInt();
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * kN);
}

// Each index is wrapped by MakeInt before ValueAt, a step that BM_StdVectorIndex does not have;
// any allocation it makes shows in alloc_per_op.
void BM_Lookup(benchmark::State& st) {
  Value v = transientBuild(kN);
  size_t allocated = 0;
  for (auto _ : st) {
    size_t before = GC_get_total_bytes();
    int64_t sum = 0;
    for (int64_t i = 0; i < kN; i++) sum += v->ValueAt(MakeInt(i)).asInt();
    allocated += GC_get_total_bytes() - before;
    benchmark::DoNotOptimize(sum);
  }
  st.counters["alloc_per_op"] = static_cast<double>(allocated) / (static_cast<double>(st.iterations()) * kN);
  st.SetItemsProcessed(st.iterations() * kN);
}

void BM_SeqWalk(benchmark::State& st) {
  Value v = transientBuild(kN);
  for (auto _ : st) {
    int64_t sum = 0;
    // Here First() is the element itself, and a null sequence marks the end.
    for (Object* s = v->Seq(); s; s = s->Next()) sum += s->First().asInt();
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * kN);
}

}  // namespace

BENCHMARK(BM_StdVectorPushBack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PersistentConj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransientConj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdVectorIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeqWalk)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Must precede the benchmarks, whose bodies build VM values.
  startup();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
