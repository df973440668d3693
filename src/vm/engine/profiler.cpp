#include "vm/engine/profiler.h"

#include <cstdlib>
#include <new>

#include "vm/engine/opcodes.h"

namespace qk::vm {

std::atomic<uint32_t> ProfilingEnabled{0};

namespace {

// Counters hold no pointers, so they live in plain memory the collector does
// not scan; calloc leaves the pages untouched until counted.
uint64_t* allocCounters(size_t n) {
  void* p = std::calloc(n, sizeof(uint64_t));
  if (!p) throw std::bad_alloc();
  return static_cast<uint64_t*>(p);
}
uint64_t* const opcodeCounts = allocCounters(256);
uint64_t* const pairCounts = allocCounters(256 * 256);

uint64_t load(uint64_t& c) { return std::atomic_ref<uint64_t>(c).load(std::memory_order_relaxed); }

// Largest count first, by the exchange order of the profile report: every
// position is compared with each later one and swapped when smaller.
template <class Row>
void orderByCount(GcVector<Row>& rows) {
  for (size_t i = 0; i < rows.size(); i++)
    for (size_t j = i + 1; j < rows.size(); j++)
      if (rows[i].Count < rows[j].Count) std::swap(rows[i], rows[j]);
}

}  // namespace

void RecordOpcode(uint8_t prev, uint8_t curr) {
  std::atomic_ref<uint64_t>(opcodeCounts[curr]).fetch_add(1, std::memory_order_relaxed);
  std::atomic_ref<uint64_t>(pairCounts[prev * 256 + curr]).fetch_add(1, std::memory_order_relaxed);
}

GcVector<ProfileSample> ProfileSnapshot() {
  GcVector<ProfileSample> rows;
  for (int op = 0; op < 256; op++)
    if (uint64_t c = load(opcodeCounts[op]))
      rows.push_back({static_cast<uint8_t>(op), opcodeMnemonicByByte(static_cast<uint8_t>(op)), c});
  orderByCount(rows);
  return rows;
}

GcVector<PairSample> PairSnapshot() {
  GcVector<PairSample> rows;
  for (int p = 0; p < 256; p++)
    for (int c = 0; c < 256; c++)
      if (uint64_t n = load(pairCounts[p * 256 + c])) {
        auto pb = static_cast<uint8_t>(p), cb = static_cast<uint8_t>(c);
        rows.push_back({pb, cb, opcodeMnemonicByByte(pb), opcodeMnemonicByByte(cb), n});
      }
  orderByCount(rows);
  return rows;
}

void ResetProfile() {
  for (int i = 0; i < 256; i++) std::atomic_ref<uint64_t>(opcodeCounts[i]).store(0, std::memory_order_relaxed);
  for (int i = 0; i < 256 * 256; i++)
    std::atomic_ref<uint64_t>(pairCounts[i]).store(0, std::memory_order_relaxed);
}

}  // namespace qk::vm
