// The form-position table: from a form read from source (a list or cons cell,
// by identity) to its position. The reader fills it; the compiler reads it to
// place source-map entries and compile errors.
//
// The table holds its forms weakly: an entry does not keep its form alive,
// and the collector clears it when the form dies, so reading source for a
// long time does not keep every form ever read. Guarded by a reader-writer
// lock.
#pragma once

#include <cstddef>
#include <shared_mutex>

#include "vm/gc.h"
#include "vm/source_info.h"
#include "vm/value.h"

namespace qk::vm {

class formSourceMap {
 public:
  // Records a copy of the position for a list or cons form (replacing an
  // earlier one); any other form is ignored.
  void Set(Value form, const SourceInfo& info);
  // The position recorded for that very list or cons object, or null.
  const SourceInfo* Get(Value form);
  // Entries whose form is still alive (a diagnostic).
  size_t liveCount();

 private:
  struct Entry : GcObject {
    // The form's address, hidden from the collector; set to zero by the
    // collector when the form dies.
    GC_hidden_pointer link;
    const SourceInfo* info;
    bool weak;  // link registered with the collector
  };
  void sweepDeadLocked();

  std::shared_mutex mu_;
  // Keyed by the hidden address, so the key does not keep the form alive
  // either.
  GcUnorderedMap<GC_hidden_pointer, Entry*> m_;
  size_t sweepAt_ = 1024;
};

formSourceMap& FormSource();

}  // namespace qk::vm
