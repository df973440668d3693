// The form-position table: from a form read from source (a list or cons cell,
// by identity) to its position. The reader fills it; the compiler reads it to
// place source-map entries and compile errors.
//
// Every recordable form carries the slot for its own position (`sourcePos`
// of List and ConsCell), so the table is the forms themselves: a position
// lives exactly as long as its form, recording one costs one small block,
// and nothing here keeps a form alive. The slot is written and read
// atomically, so readers on other threads see either no position or a
// complete one.
#pragma once

#include <cstddef>

#include "vm/data/source_info.h"
#include "vm/data/value.h"

namespace qk::vm {

class formSourceMap {
 public:
  // Records a copy of the position for a list or cons form (replacing an
  // earlier one); any other form is ignored.
  void Set(Value form, const SourceInfo& info);
  // The position recorded for that very list or cons object, or null.
  const SourceInfo* Get(Value form);
  // Positions held apart from their forms (a diagnostic): none, as every
  // recordable form holds its own.
  size_t liveCount() { return 0; }
};

formSourceMap& FormSource();

}  // namespace qk::vm
