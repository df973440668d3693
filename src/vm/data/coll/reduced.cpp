#include "vm/data/coll/reduced.h"

#include "base/fmt.h"
#include "vm/data/host_value.h"
#include "vm/data/types.h"

namespace qk::vm {

ValueType* Reduced::Type() { return ReducedType; }
void Reduced::Print(std::string& out) { out += Sprintf("#reduced<%s>", value); }
// An immediate has no object to hand over; its host form is the value itself.
HostValue Reduced::Unbox() { return value.isObj() ? HostValue::ofObject(value.asObject()) : value.Unbox(); }

}  // namespace qk::vm
