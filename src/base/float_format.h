// Shortest round-trip decimal digits of a double: the one helper behind every
// printed double.
#pragma once

#include <string>

namespace qk::vm {

// For finite non-zero |d|: digits without leading or trailing zeros and the
// decimal-point position dp, so that |d| = 0.digits x 10^dp. For 0: "0", dp 1.
// The sign is not part of the result.
void shortestDigits(double d, std::string& digits, int& dp);

// Go's strconv.FormatFloat(d, fmt, prec, 64) for fmt in b e E f F g G x X;
// prec -1 means the shortest digits that read back as d.
std::string goFormatFloat(double d, char fmt, int prec);

}  // namespace qk::vm
