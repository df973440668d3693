#include "rt/ir_op.h"

#include <string>

#include "base/utf8.h"
#include "vm/engine/opcodes.h"

namespace qk::rt {

namespace {

constexpr opInfo kOpTable[kIROpCount] = {
#define QK_IR_OP_ROW(c, name, in, out, pure, term, opcode) {name, in, out, pure, term},
    QK_IR_OPS(QK_IR_OP_ROW)
#undef QK_IR_OP_ROW
};

constexpr uint8_t kOpcodes[kIROpCount] = {
#define QK_IR_OP_CODE(c, name, in, out, pure, term, opcode) vm::OP_##opcode,
    QK_IR_OPS(QK_IR_OP_CODE)
#undef QK_IR_OP_CODE
};

constexpr opInfo kZeroRow{};

// The simple case folding of a rune down to lower-case ASCII where one
// exists (the table's names are ASCII): 'A'-'Z', the long s and the Kelvin
// sign; -1 for runes that fold to nothing ASCII.
int32_t foldToASCII(int32_t r) {
  if (r >= 'A' && r <= 'Z') return r - 'A' + 'a';
  if (r < 0x80) return r;
  if (r == 0x017F) return 's';
  if (r == 0x212A) return 'k';
  return -1;
}

bool equalFold(std::string_view text, std::string_view name) {
  size_t j = 0;
  for (size_t i = 0; i < text.size();) {
    int32_t r;
    int n = vm::decodeRune(text.substr(i), r);
    i += n > 0 ? n : 1;
    if (j >= name.size()) return false;
    int32_t f = foldToASCII(r);
    if (f < 0 || f != foldToASCII(static_cast<unsigned char>(name[j]))) return false;
    j++;
  }
  return j == name.size();
}

}  // namespace

const opInfo& irOpInfo(Op op) { return op < kIROpCount ? kOpTable[op] : kZeroRow; }

OpLookup OpByKeyword(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text)
    if (c != '-') s.push_back(c);
  for (int i = 0; i < kIROpCount; i++)
    if (equalFold(s, kOpTable[i].name)) return {static_cast<Op>(i), true};
  return {0, false};
}

int irOpToBytecode(Op op) { return op < kIROpCount ? kOpcodes[op] : static_cast<int>(vm::OP_NOOP); }

}  // namespace qk::rt
