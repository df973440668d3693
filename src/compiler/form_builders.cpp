#include "compiler/form_builders.h"

#include "vm/fmt.h"
#include "vm/source_forms.h"
#include "vm/source_info.h"

namespace qk::compiler {

// Vectors, maps, instants and UUIDs are built by their own modules; until
// those exist the reader refuses such literals.
vm::Value newReadVector(vm::Args) { vm::raise(vm::Errorf("vectors are not built yet")); }
vm::Value newReadMap(vm::Args) { vm::raise(vm::Errorf("maps are not built yet")); }
vm::Value emptyMap() { vm::raise(vm::Errorf("maps are not built yet")); }
vm::Value mapAssoc(vm::Value, vm::Value, vm::Value) { vm::raise(vm::Errorf("maps are not built yet")); }
vm::Value parseInstantText(std::string_view) { return vm::Value(); }
vm::Value parseUUIDText(std::string_view) { return vm::Value(); }

void recordFormPosition(vm::Value form, const char* inputName, int64_t line, int64_t column) {
  vm::SourceInfo info;
  info.File = inputName;
  info.Line = static_cast<int>(line);
  info.Column = static_cast<int>(column);
  vm::FormSource().Set(form, info);
}

}  // namespace qk::compiler
