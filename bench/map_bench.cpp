// Hash map and sorted map building, lookup and iteration, with a
// std::unordered_map / std::map baseline in the same run. Run by hand: build
// with -DQK_BENCH=ON, then ./build/bench_map_bench.
//
// Counters: bytes_per_elem is what the finished map keeps in collector memory
// (the collector's block sizes, not the bytes asked for); alloc_per_op is what
// the timed loop allocated per operation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

#include "base/gc.h"
#include "vm/data/hash.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/sorted_map.h"
#include "vm/startup.h"
#include "vm/data/coll/transient_map.h"

using namespace qk::vm;

namespace {

// The hash map benchmarks mostly use kN entries; those with 100k in their name use kSortedN.
constexpr int64_t kN = 1000000;
constexpr int64_t kSortedN = 100000;

// Adds up the collector blocks of the nodes reachable from n, which must not be null. Keys and
// values get no size of their own, so only the structure of the map is measured.
size_t trieBytes(const hmapNode* n) {
  size_t b = GC_size(const_cast<hmapNode*>(n));
  // A collision node is counted as one block and not descended into; the cast below holds only for
  // the other kind of node.
  if (n->isCollision()) return b;
  auto* bn = static_cast<const hmapBitmapNode*>(n);
  // Slots come in pairs, key at 2*i and value at 2*i+1. An absent key marks a pair whose value
  // slot holds a child node instead of an entry, and only those are followed.
  for (int i = 0; i < bn->pairs(); i++)
    if (bn->array()[2 * i].isAbsent()) b += trieBytes(static_cast<const hmapNode*>(bn->array()[2 * i + 1].asObject()));
  return b;
}
// Counts a null child as 0, which ends the recursion at the leaves and makes an empty tree cost
// nothing.
size_t treeBytes(const rbNode* n) {
  return n ? GC_size(const_cast<rbNode*>(n)) + treeBytes(n->left) + treeBytes(n->right) : 0;
}

// Each assoc hands back the map to continue from, so the result must replace m; every intermediate
// map becomes garbage once the next one exists.
PersistentMap* persistentBuild(int64_t n) {
  PersistentMap* m = EmptyPersistentMap;
  for (int64_t i = 0; i < n; i++) m = m->assoc(MakeInt(i), MakeInt(i));
  return m;
}

// Keeps using the same t and drops what TransientAssoc returns, so it depends on the transient
// being changed in place. The map can be read as a PersistentMap only after Persistent() has ended
// the transient phase.
PersistentMap* transientBuild(int64_t n) {
  TransientMap* t = NewTransientMap(EmptyPersistentMap);
  for (int64_t i = 0; i < n; i++) (void)t->TransientAssoc(MakeInt(i), MakeInt(i));
  return t->Persistent().val.as<PersistentMap>();
}

// What the reader does with a literal map: one flat list, ordered.
PersistentMap* literalBuild(int64_t n) {
  // Keys sit at even indexes and values at odd ones: n = 2 gives 0 0 1 1. The Args below therefore
  // spans 2n values, not n.
  GcVector<Value> kvs;
  for (int64_t i = 0; i < n; i++) {
    kvs.push_back(MakeInt(i));
    kvs.push_back(MakeInt(i));
  }
  return NewArrayMap(Args(kvs.data(), kvs.size()));
}

// Keys in a shuffled order, so that the tree sees every kind of insertion.
GcVector<Value> shuffledPairs(int64_t n) {
  std::vector<int64_t> ks(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; i++) ks[static_cast<size_t>(i)] = i;
  // The fixed seed gives every benchmark that calls this the same insertion order for the same n,
  // so the std::map and SortedMap figures describe the same work.
  std::shuffle(ks.begin(), ks.end(), std::mt19937(7));
  GcVector<Value> kvs;
  for (int64_t k : ks) {
    kvs.push_back(MakeInt(k));
    kvs.push_back(MakeInt(k));
  }
  return kvs;
}

// Runs build(n) once per iteration and sums what each call allocated. GC_get_total_bytes is a
// running total that collections do not lower, so the difference counts garbage as well as what
// survives. n must be above zero, being a divisor, and build must return a map with a node at its
// root.
template <class F>
void buildBench(benchmark::State& st, int64_t n, F build) {
  size_t allocated = 0;
  for (auto _ : st) {
    size_t before = GC_get_total_bytes();
    PersistentMap* m = build(n);
    allocated += GC_get_total_bytes() - before;
    benchmark::DoNotOptimize(m);
  }
  // Measures a further map built after the timed loop, so that walking its nodes costs the timing
  // nothing.
  st.counters["bytes_per_elem"] = static_cast<double>(trieBytes(build(n)->root)) / static_cast<double>(n);
  st.counters["alloc_per_op"] = static_cast<double>(allocated) / (static_cast<double>(st.iterations()) * n);
  st.SetItemsProcessed(st.iterations() * n);
}

// The table lives inside the iteration, so its rehashing while growing and its destruction are
// part of the measured time.
void BM_StdUnorderedMapInsert(benchmark::State& st) {
  for (auto _ : st) {
    std::unordered_map<int64_t, int64_t> m;
    for (int64_t i = 0; i < kN; i++) m.emplace(i, i);
    benchmark::DoNotOptimize(m.size());
  }
  st.SetItemsProcessed(st.iterations() * kN);
}

// The same table with the keys spread by the language's Int hash: the keys of
// the trie are spread the same way, so this is the baseline for its memory
// traffic (with identity hashing, consecutive keys share cache lines).
struct SpreadHash {
  // Replaces std::hash for the baseline tables only; equality is still on the plain int64_t key.
  size_t operator()(int64_t k) const { return hashUint64(static_cast<uint64_t>(k)); }
};
void BM_StdUnorderedMapInsertSpread(benchmark::State& st) {
  for (auto _ : st) {
    std::unordered_map<int64_t, int64_t, SpreadHash> m;
    for (int64_t i = 0; i < kN; i++) m.emplace(i, i);
    benchmark::DoNotOptimize(m.size());
  }
  st.SetItemsProcessed(st.iterations() * kN);
}

void BM_PersistentAssoc(benchmark::State& st) { buildBench(st, kN, persistentBuild); }
void BM_TransientAssoc(benchmark::State& st) { buildBench(st, kN, transientBuild); }
void BM_TransientAssoc100k(benchmark::State& st) { buildBench(st, kSortedN, transientBuild); }
void BM_ArrayMapLiteral100k(benchmark::State& st) { buildBench(st, kSortedN, literalBuild); }

// Filling the table happens before the loop and is not timed. Each key looked up is present, which
// is why find is dereferenced without comparing it to end().
void BM_StdUnorderedMapFind(benchmark::State& st) {
  std::unordered_map<int64_t, int64_t> m;
  for (int64_t i = 0; i < kN; i++) m.emplace(i, i);
  for (auto _ : st) {
    int64_t sum = 0;
    for (int64_t i = 0; i < kN; i++) sum += m.find(i)->second;
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * kN);
}

void BM_StdUnorderedMapFindSpread(benchmark::State& st) {
  std::unordered_map<int64_t, int64_t, SpreadHash> m;
  for (int64_t i = 0; i < kN; i++) m.emplace(i, i);
  for (auto _ : st) {
    int64_t sum = 0;
    for (int64_t i = 0; i < kN; i++) sum += m.find(i)->second;
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * kN);
}

// n lookups of the keys 0 .. n-1 per iteration.
void lookupBench(benchmark::State& st, Object* m, int64_t n) {
  // Takes any Object, so the hash map and the sorted map go through the same ValueAt call. Every
  // key 0 .. n-1 must be in m with an Int value, because asInt is applied to each result. MakeInt
  // runs inside the measured span, so whatever it allocates counts towards alloc_per_op.
  size_t allocated = 0;
  for (auto _ : st) {
    size_t before = GC_get_total_bytes();
    int64_t sum = 0;
    for (int64_t i = 0; i < n; i++) sum += m->ValueAt(MakeInt(i)).asInt();
    allocated += GC_get_total_bytes() - before;
    benchmark::DoNotOptimize(sum);
  }
  st.counters["alloc_per_op"] = static_cast<double>(allocated) / (static_cast<double>(st.iterations()) * n);
  st.SetItemsProcessed(st.iterations() * n);
}

void BM_Lookup(benchmark::State& st) { lookupBench(st, transientBuild(kN), kN); }

// Visits entries through a callback, in contrast to BM_SeqWalk, which reaches the same entries
// through the sequence interface. The sum of the keys keeps the visit from being optimized away.
void BM_ForEachEntry(benchmark::State& st) {
  PersistentMap* m = transientBuild(kN);
  for (auto _ : st) {
    int64_t sum = 0;
    m->forEachEntry([&](Value k, Value) { sum += k.asInt(); });
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * kN);
}

void BM_SeqWalk(benchmark::State& st) {
  PersistentMap* m = transientBuild(kN);
  for (auto _ : st) {
    int64_t sum = 0;
    // A null sequence ends the walk. The outer First() yields the entry and the inner First() its
    // key.
    for (Object* s = m->Seq(); s; s = s->Next()) sum += s->First()->First().asInt();
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * kN);
}

void BM_StdMapInsert100k(benchmark::State& st) {
  // The pairs are made ahead of the loop, so shuffling is not timed; unpacking each Value with
  // asInt is.
  GcVector<Value> kvs = shuffledPairs(kSortedN);
  for (auto _ : st) {
    std::map<int64_t, int64_t> m;
    for (size_t i = 0; i < kvs.size(); i += 2) m.emplace(kvs[i].asInt(), kvs[i + 1].asInt());
    benchmark::DoNotOptimize(m.size());
  }
  st.SetItemsProcessed(st.iterations() * kSortedN);
}

void BM_SortedMapAssoc100k(benchmark::State& st) {
  GcVector<Value> kvs = shuffledPairs(kSortedN);
  // Holds the map of the latest iteration so that its tree can be measured after the loop; the
  // read of last->root needs at least one iteration to have run.
  SortedMap* last = nullptr;
  for (auto _ : st) {
    SortedMap* m = EmptySortedMap;
    // Steps by two over the flat list; assocImpl returns the map to go on with, as assoc does for
    // the hash map.
    for (size_t i = 0; i < kvs.size(); i += 2) m = m->assocImpl(kvs[i], kvs[i + 1]);
    benchmark::DoNotOptimize(last = m);
  }
  st.counters["bytes_per_elem"] = static_cast<double>(treeBytes(last->root)) / kSortedN;
  st.SetItemsProcessed(st.iterations() * kSortedN);
}

// Hands the whole shuffled list over in one call, to be compared with the entry-by-entry insertion
// of BM_SortedMapAssoc100k over the same pairs.
void BM_NewSortedMap100k(benchmark::State& st) {
  GcVector<Value> kvs = shuffledPairs(kSortedN);
  for (auto _ : st) benchmark::DoNotOptimize(NewSortedMap({}, Args(kvs.data(), kvs.size())));
  st.SetItemsProcessed(st.iterations() * kSortedN);
}

void BM_SortedLookup100k(benchmark::State& st) {
  GcVector<Value> kvs = shuffledPairs(kSortedN);
  // The map is built while the argument is evaluated, before lookupBench starts its timed loop.
  // Lookups go in ascending key order although insertion was shuffled.
  lookupBench(st, NewSortedMap({}, Args(kvs.data(), kvs.size())), kSortedN);
}

void BM_SortedSeqWalk100k(benchmark::State& st) {
  GcVector<Value> kvs = shuffledPairs(kSortedN);
  SortedMap* m = NewSortedMap({}, Args(kvs.data(), kvs.size()));
  for (auto _ : st) {
    int64_t sum = 0;
    for (Object* s = m->Seq(); s; s = s->Next()) sum += s->First()->First().asInt();
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * kSortedN);
}

}  // namespace

BENCHMARK(BM_StdUnorderedMapInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMapInsertSpread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PersistentAssoc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransientAssoc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransientAssoc100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayMapLiteral100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMapFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMapFindSpread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForEachEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeqWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapInsert100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedMapAssoc100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewSortedMap100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedLookup100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedSeqWalk100k)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // The benchmark bodies create and use VM values, so the runtime is started before any of them
  // can run. Initialize then takes the benchmark library's own flags out of argv.
  startup();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
