// The bytecode verifier: the checks a chunk from outside (a module file, the
// IR bridge) must pass before it runs. Opcodes are known, operands lie inside
// the chunk, constant indices inside the pool and LOAD_VAR constants are
// vars, jump and recur targets are instruction boundaries, no path runs off
// the end, every address is reached with one stack depth, and no instruction
// pops from an empty stack or pushes beyond the chunk's maxStack.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qk::vm {

class CodeChunk;

// Null when the chunk passes; otherwise an ExecutionError naming the chunk
// (as the caller calls it) and the address of the first refusal.
Error* VerifyChunk(const CodeChunk* chunk, std::string_view name);

// The checks behind VerifyChunk. On success `depth` is the deepest stack
// reached; on failure `addr` and `why` say where and what.
struct VerifyOutcome {
  bool ok;
  int depth;
  int64_t addr;
  const char* why;
};
// When `depths` is given it receives, on success, the stack depth at every
// address where an instruction starts and that some path reaches (-1
// elsewhere).
VerifyOutcome checkChunk(const CodeChunk* chunk, std::vector<int32_t>* depths = nullptr);

}  // namespace qk::vm
