// Which interfaces the host-table, sorted and transient map and set kinds
// implement (the other map kinds are in the shared table of types_test);
// callers decide by these bits, so they must match the language's table.
#include <gtest/gtest.h>

#include "vm/data/coll/host_set.h"
#include "vm/data/coll/sorted_set.h"
#include "vm/data/coll/transient_set.h"

using namespace qk::vm;

TEST(MapKinds, InterfaceTable) {
  constexpr uint32_t S = CAP_SEQ, Q = CAP_SEQUABLE, C = CAP_COLLECTION, N = CAP_COUNTED, A = CAP_ASSOCIATIVE,
                     L = CAP_LOOKUP, K = CAP_KEYED, M = CAP_IMETA, F = CAP_FN, H = CAP_HASHABLE;
  struct Row {
    const char* kind;
    uint32_t caps;
    uint32_t want;
  };
  const Row rows[] = {
      {"Map", Map::kCaps, S | Q | C | N | A | L | K | F},
      {"Set", HostSetBase::kCaps, S | Q | C | N | K | M | F | H},
      {"SortedMap", SortedMap::kCaps, Q | C | N | A | L | K | M | F | H},
      {"SortedSet", SortedSet::kCaps, S | Q | C | N | L | K | M | F | H},
      {"TransientMap", TransientMap::kCaps, N | L | K | F},
      {"TransientSet", TransientSet::kCaps, N | L | K | F},
  };
  for (const auto& r : rows) EXPECT_EQ(r.caps & ~CAP_EQUALS, r.want) << r.kind;
}
