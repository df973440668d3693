// Arbitrary bytes into the module reader, which verifies every chunk it
// makes: whatever the input, decoding ends in a unit or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bytecode/module.h"
#include "bytecode/reader.h"
#include "vm/startup.h"
#include "base/thread.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qk::vm::startup();
  qk::vm::noteThreadStack();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Every other input goes through the system's resolver, which creates
  // namespaces and stub vars as a real load does.
  bool resolve = size > 0 && (data[size - 1] & 1);
  qk::bytecode::DecodeResult r =
      qk::bytecode::DecodeToExecUnit(bytes, resolve ? qk::bytecode::VarResolver(qk::bytecode::SystemVarResolver) : nullptr);
  if (r.unit && !r.unit->MainChunk) __builtin_trap();
  return 0;
}
