/*
 * Prints a volatile around a copy of its value, with the lock already released by Deref.
 */
#include "vm/ref/volatile.h"

#include "base/fmt.h"
#include "vm/data/types.h"

namespace qk::vm {

ValueType* Volatile::Type() { return VolatileType; }

void Volatile::Print(std::string& out) {
  out += Sprintf("#<Volatile@%p: ", static_cast<const void*>(this));
  printReferenced(this, Deref(), out);
  out += '>';
}

}  // namespace qk::vm
