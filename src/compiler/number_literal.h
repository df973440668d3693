// Number literals: the text of a number token to a number value, by the
// reader's rules in order (BigInt with N, BigDecimal with M, hexadecimal,
// octal, radix, ratio, decimal integer with a BigInt past 64 bits, double).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vm/data/value.h"

namespace qk::compiler {

// The value of a number token. False when no rule applies; why is then
// empty (the caller reports "invalid number") or a message of its own.
bool parseNumberLiteral(std::string_view text, vm::Value& out, std::string& why);

// The largest decimal exponent a BigDecimal literal may carry. Beyond it the
// literal is refused rather than making a number whose printed form alone
// would take millions of digits.
inline constexpr int64_t kMaxBigDecimalExponent = 100000;

// A signed decimal integer of 64 bits: an optional sign, then digits.
bool parseDecimalInt64(std::string_view text, int64_t& out);
// Hexadecimal digits (no sign) as a 64-bit integer.
bool parseHexInt64(std::string_view text, int64_t& out);

}  // namespace qk::compiler
