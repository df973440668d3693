// Reading numbers from text for the parsing and conversion builtins, and the
// bound on decimal exponents that keeps exact conversions of big floats from
// growing without limit.
#pragma once

#include <gmp.h>
#include <mpfr.h>

#include <cstdint>
#include <string_view>

namespace qk::rt {

// An optional sign followed by one or more decimal digits, nothing else.
bool isIntegerText(std::string_view s);
// The same, and the value fits 64 bits.
bool parseIntText(std::string_view s, int64_t& out);

// A complete floating-point literal: an optional sign, decimal digits with
// at most one point and an optional exponent, or a hexadecimal mantissa after
// 0x with a mandatory binary exponent; "_" only between digits (or after the
// 0x prefix); or inf, infinity (signed or not) and nan in any letter case.
// A value beyond the double range is refused; a tiny one gives 0 or a
// subnormal.
bool parseFloatText(std::string_view s, double& out);

// Reads a decimal text (optional sign, digits, optional point and digits,
// optional e/E exponent) exactly into q. The text is known to be well formed.
void decimalTextToRat(std::string_view s, mpq_ptr q);

// Numbers whose decimal exponent lies beyond this (either way) are refused
// by bigdec, rationalize and round-bigdec: their exact decimal forms would
// be as long as the exponent is large.
inline constexpr int64_t kMaxDecimalExponent = 100000;

// Whether a decimal or binary-exponent number text (digits, point, then e/E
// or p/P and an exponent) has a magnitude within kMaxDecimalExponent.
bool numberTextInBounds(std::string_view s);
// Whether a finite big float's magnitude lies within kMaxDecimalExponent.
bool bigFloatExponentInBounds(mpfr_srcptr f);

}  // namespace qk::rt
