// The values the reader builds besides lists, and the positions it records:
// one place for what the reader asks of the collections and scalars.
#pragma once

#include <cstdint>
#include <string_view>

#include "vm/data/value.h"

namespace qk::compiler {

// Lists of two and three forms.
vm::Value list2(vm::Value a, vm::Value b);
vm::Value list3(vm::Value a, vm::Value b, vm::Value c);
// A vector literal over a copy of the elements.
vm::Value newReadVector(vm::Args elems);
// A map literal: the pairs in reading order (a later key replaces the value).
vm::Value newReadMap(vm::Args keysAndValues);
// The empty map metadata starts from, and one entry added to a map.
vm::Value emptyMap();
vm::Value mapAssoc(vm::Value map, vm::Value k, vm::Value v);
// #inst and #uuid texts; absent when the text is refused.
vm::Value parseInstantText(std::string_view text);
vm::Value parseUUIDText(std::string_view text);
// Records where a list form starts (zero-based; the end is not kept).
void recordFormPosition(vm::Value form, const char* inputName, int64_t line, int64_t column);

}  // namespace qk::compiler
