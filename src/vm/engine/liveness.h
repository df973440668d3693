// Last uses of locals and arguments, found from a checked chunk's words.
//
// A sequence a function walks must not be kept alive by the slot it came
// from: a let or loop local whose value was copied for a call, or the
// argument the function was called with. The unchecked loop therefore
// clears a stack slot at the DUP_NTH that reads it for the last time, and an
// argument at its last LOAD_ARG (when the frame owns its arguments). Nothing
// can observe a slot after its last read, so results stay the same.
//
// The marks live only in the unchecked loop's private copy of the words
// (bit 8 of the instruction word, zero in compiled code): the chunk's own
// words, its listing and module files are unchanged.
#pragma once

#include <cstdint>
#include <vector>

namespace qk::vm {

// Bit 8 of a DUP_NTH or LOAD_ARG word in the loop copy: no path reads the
// slot or argument again before writing it.
inline constexpr int32_t kLastUseBit = 1 << 8;

// Sets kLastUseBit in `words` (the loop copy of the n words of `code`) at
// every DUP_NTH and LOAD_ARG that is a last use. `depths` is the verifier's
// stack depth at each reached instruction (-1 elsewhere). A read inside a
// try body counts as a last use only when no handler of the chunk reads the
// slot either.
void markLastUses(const int32_t* code, int64_t n, const std::vector<int32_t>& depths, int32_t* words);

}  // namespace qk::vm
