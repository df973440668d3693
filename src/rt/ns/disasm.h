// Code chunks as language values: getting the CodeChunk out of a function,
// a var or a boxed chunk, and the "disasm" namespace's listing of a chunk's
// instructions as data.
#pragma once

#include <string>

#include "vm/data/host_value.h"
#include "vm/data/value.h"
#include "vm/engine/code_chunk.h"

namespace qk::rt {

struct ChunkResult {
  vm::CodeChunk* chunk;
  Error* err;
};

// The chunk a Boxed holds (a pointer to a CodeChunk); anything else fails
// with "expected boxed *vm.CodeChunk, got ...".
[[nodiscard]] ChunkResult chunkFromBoxed(vm::Value v);
// The chunk of a Func, of a var's value (following chains of vars) or of a
// boxed chunk; anything else fails with "disassemble: expected Func, ...".
[[nodiscard]] ChunkResult chunkOf(vm::Value v);

// The mnemonic of an instruction word ("LOAD_CONST"; "???" for no opcode).
std::string opcodeMnemonic(int32_t word);
// The listing: a vector of rows [:MNEMONIC operand...], one per instruction.
vm::Value disassembleChunk(const vm::CodeChunk* chunk);

// The Go-style name of a boxed host value's type, as %T shows it
// ("*vm.CodeChunk", "string", "<nil>").
std::string hostValueTypeName(const vm::HostValue& h);

}  // namespace qk::rt
