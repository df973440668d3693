/*
 * Turns opcode bytes and whole instruction words into readable text through kOpInfo.
 */
#include "vm/engine/opcodes.h"

#include "base/fmt.h"

namespace qk::vm {

std::string_view opcodeMnemonicByByte(uint8_t op) {
  if (op >= kOpcodeCount) return "???";
  return kOpInfo[op].mnemonic;
}

std::string OpcodeToString(int32_t word) {
  uint8_t op = opcodeOf(word);
  if (op >= kOpcodeCount) return "???";
  // Depth 3 with POP gives "3/POP" plus 13 padding spaces.
  return Sprintf("%d/%-16s", annotationOf(word), kOpInfo[op].mnemonic);
}

}  // namespace qk::vm
