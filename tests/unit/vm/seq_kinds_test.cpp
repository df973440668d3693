/*
 * Compares the capability bits that each sequence and vector class declares in its kCaps constant
 * with a table written out by hand. The comparison is for equality, so an extra bit fails just as
 * a missing one does, and a deliberate change to a class needs its row changed too.
 */
#include <gtest/gtest.h>

#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/iterate.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/coll/range.h"
#include "vm/data/coll/reduced.h"
#include "vm/data/coll/repeat.h"
#include "vm/data/coll/transient_vector.h"

using namespace qk::vm;

// Which interfaces each sequence and vector kind implements; callers decide
// by these bits, so they must match the language's table.
TEST(SeqKinds, InterfaceTable) {
  constexpr uint32_t S = CAP_SEQ, Q = CAP_SEQUABLE, C = CAP_COLLECTION, N = CAP_COUNTED, A = CAP_ASSOCIATIVE,
                     L = CAP_LOOKUP, K = CAP_KEYED, M = CAP_IMETA, F = CAP_FN, H = CAP_HASHABLE, R = CAP_REFERENCE,
                     E = CAP_EQUALS;
  struct Row {
    const char* kind;
    uint32_t caps;
    uint32_t want;
  };
  // Similar kinds differ in places: PersistentVectorSeq lacks the Q that ArrayVectorSeq has, and
  // InfiniteRange and Iterate lack N.
  const Row rows[] = {
      {"List", List::kCaps, S | Q | C | N | L | M | H},
      {"Cons", ConsCell::kCaps, S | Q | C | N | H},
      {"LazySeq", LazySeq::kCaps, S | Q | C | N | L | H},
      {"PersistentVector", PersistentVector::kCaps, Q | C | N | A | L | K | M | F | H | E},
      {"PersistentVectorSeq", PersistentVectorSeq::kCaps, S | C | N | L},
      {"ArrayVector", ArrayVector::kCaps, S | Q | C | N | A | L | K | M | F | H | E},
      {"ArrayVectorSeq", ArrayVectorSeq::kCaps, S | Q | C | N | L},
      {"TransientVector", TransientVector::kCaps, N | L | K | F},
      {"Range", Range::kCaps, S | Q | C | N | L},
      {"InfiniteRange", InfiniteRange::kCaps, S | Q},
      {"Iterate", Iterate::kCaps, S | Q},
      {"Repeat", Repeat::kCaps, S | Q | N},
      {"Reduced", Reduced::kCaps, R},
  };
  for (const auto& r : rows) EXPECT_EQ(r.caps, r.want) << r.kind;
  // Checks that an object reports at run time the bits its class declares; the table covers only
  // the constants.
  EXPECT_EQ(theEmptyList.caps(), List::kCaps);
}
