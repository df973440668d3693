// Numeric comparison, equality and conversion across the numeric tower.
#pragma once

#include "vm/value.h"

namespace qk::vm {

// The strict numeric equality of = and of key equivalence: 1 and 1N equal,
// 1 and 1.0 not.
bool NumEq(Value a, Value b);

}  // namespace qk::vm
