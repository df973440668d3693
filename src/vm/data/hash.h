// The one hash of every value and key equivalence. Hash values are
// observable (the language's hash function returns them) and fixed bit for
// bit.
#pragma once

#include <cstdint>
#include <string_view>

#include "vm/data/value.h"

namespace qk::vm {

uint32_t hashValue(Value v);
// FNV-1a of the printed form; 0 for NIL.
uint32_t computeHash(Value v);
uint32_t hashBytes(std::string_view bytes);
inline uint32_t hashString(std::string_view s) { return hashBytes(s); }
// Murmur3 (x86, 32-bit, seed 0) over the UTF-16 code units of the text.
uint32_t hashUnencodedChars(std::string_view s);
uint32_t mixK1(uint32_t k);
uint32_t mixH1(uint32_t h, uint32_t k);
uint32_t mixFinishLen(uint32_t h, uint32_t len);
inline uint32_t mixFinish(uint32_t h) { return mixFinishLen(h, 0); }
uint32_t hashUint64(uint64_t x);
// Over a sequence walked with First/Next; nullptr and EmptyList are empty.
uint32_t hashOrdered(Object* s);

// Whether a and b are the same key (not symmetric in general: the stored key
// or probe goes first as each caller states).
bool valueEquiv(Value a, Value b);

// Kind tests shared by the equality code.
bool isMapKind(Kind k);   // PersistentMap, SortedMap, host-table Map
bool isSetKind(Kind k);   // PersistentSet, SortedSet, host-table Set, SetWithMeta
// Lists, seqs, ranges and both vector kinds (not nil, strings, sets or maps).
bool isSequential(Value v);

// The language's structural equality, installed once at start-up.
using ValueEqualsFn = bool (*)(Value, Value);
extern ValueEqualsFn ValueEquals;
void SetValueEquals(ValueEqualsFn f);

}  // namespace qk::vm
