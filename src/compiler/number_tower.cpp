#include "compiler/number_tower.h"

namespace qk::compiler {

// Until the numeric tower exists, literals that need it do not read.
bool bigIntFromText(std::string_view, int, bool, bool, vm::Value&) { return false; }
vm::Value ratioOf(int64_t num, int64_t den) { return vm::Value::MakeInt(den == 1 ? num : 0); }
bool bigDecimalFromText(std::string_view, vm::Value&) { return false; }

}  // namespace qk::compiler
