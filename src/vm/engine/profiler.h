// The opcode profiler: counts of each executed opcode and of each ordered
// pair of consecutive opcodes, across all frames and threads. A run reads the
// switch once when it starts; while on, each instruction costs two atomic
// additions and never allocates.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "base/gc.h"

namespace qk::vm {

// The opcode counters' switch, read by every run when it starts.
extern std::atomic<uint32_t> ProfilingEnabled;

struct ProfileSample {
  uint8_t Opcode;
  std::string_view Name;
  uint64_t Count;
};

struct PairSample {
  uint8_t Prev;
  uint8_t Curr;
  std::string_view PrevName;
  std::string_view CurrName;
  uint64_t Count;
};

void RecordOpcode(uint8_t prev, uint8_t curr);
// Rows with a count, largest count first.
GcVector<ProfileSample> ProfileSnapshot();
GcVector<PairSample> PairSnapshot();
void ResetProfile();

}  // namespace qk::vm
