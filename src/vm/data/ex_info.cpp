/*
 * Implements the value side of ExInfo: its printed form shows the message and data but leaves out
 * the cause.
 */
#include "vm/data/ex_info.h"

#include "vm/data/host_value.h"
#include "vm/data/types.h"
#include "base/utf8.h"

namespace qk::vm {

ValueType* ExInfo::Type() { return ExInfoType; }

void ExInfo::Print(std::string& out) {
  out += "#error {:message ";
  appendQuoted(out, message);
  out += ", :data ";
  data.Print(out);
  out += '}';
}

HostValue ExInfo::Unbox() { return HostValue::ofObject(this); }

}  // namespace qk::vm
