/*
 * Forwards the reader's requests to the runtime's collections and scalars, turning a null parse
 * result into an absent value and 64-bit positions into int ones.
 */
#include "compiler/form_builders.h"

#include "vm/data/coll/array_vector.h"
#include "vm/data/instant.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/engine/source_forms.h"
#include "vm/data/source_info.h"
#include "vm/data/uuid.h"

namespace qk::compiler {

vm::Value list2(vm::Value a, vm::Value b) {
  vm::Value items[] = {a, b};
  return vm::NewList(items);
}

vm::Value list3(vm::Value a, vm::Value b, vm::Value c) {
  vm::Value items[] = {a, b, c};
  return vm::NewList(items);
}

vm::Value newReadVector(vm::Args elems) { return vm::NewArrayVector(elems); }
vm::Value newReadMap(vm::Args keysAndValues) { return vm::NewArrayMap(keysAndValues); }
vm::Value emptyMap() { return vm::EmptyPersistentMap; }
// The map is dereferenced, so it must hold an object; callers go on with the returned map.
vm::Value mapAssoc(vm::Value map, vm::Value k, vm::Value v) { return map->Assoc(k, v); }

vm::Value parseInstantText(std::string_view text) {
  vm::Instant* i = vm::ParseInstant(text);
  // The null pointer is tested first, so refused text gives a default Value rather than an object
  // Value around null.
  return i ? vm::Value(i) : vm::Value();
}

vm::Value parseUUIDText(std::string_view text) {
  vm::UUID* u = vm::ParseUUID(text);
  return u ? vm::Value(u) : vm::Value();
}

void recordFormPosition(vm::Value form, const char* inputName, int64_t line, int64_t column) {
  vm::SourceInfo info;
  info.File = inputName;
  info.Line = static_cast<int>(line);
  info.Column = static_cast<int>(column);
  // The entry is keyed by the form itself, and fields not set above keep their defaults.
  vm::FormSource().Set(form, info);
}

}  // namespace qk::compiler
