// The reader's bridge to the numeric tower: the few constructors number
// literals need.
#pragma once

#include <cstdint>
#include <string_view>

#include "vm/data/value.h"

namespace qk::compiler {

// An arbitrary-precision integer from digits in the base (an optional sign
// for base 10), negated when asked; a BigInt, or with downgrade an Int when
// it fits 64 bits. False for text that is no such integer.
bool bigIntFromText(std::string_view text, int base, bool negate, bool downgrade, vm::Value& out);
// num/den reduced: an Int, a BigInt or a Ratio. den is not zero.
vm::Value ratioOf(int64_t num, int64_t den);
// A BigDecimal from its text (without the M); false when it does not parse.
bool bigDecimalFromText(std::string_view text, vm::Value& out);

}  // namespace qk::compiler
