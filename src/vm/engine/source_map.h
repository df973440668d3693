// SourceMap: the code-address-to-position map of one code chunk. An entry
// covers the addresses from its start up to the next entry's start; entries
// are kept in the order added, which the compiler makes ascending.
#pragma once

#include "base/gc.h"
#include "vm/data/source_info.h"

namespace qk::vm {

// The exported copy of one entry.
struct SourceMapEntry {
  int StartIP;
  SourceInfo Info;
};

class SourceMap : public GcObject {
 public:
  // Appends an entry starting at startIP; the position is copied.
  void Add(int startIP, const SourceInfo& info);
  // The position covering ip, or null (no entries, or the first entry starts
  // after ip).
  const SourceInfo* Lookup(int ip) const;
  // A fresh copy of every entry in stored order.
  GcVector<SourceMapEntry> Entries() const;
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    int startIP;
    const SourceInfo* info;  // never null; shared by error values that name it
  };
  GcVector<Entry> entries_;
};

SourceMap* NewSourceMap();

// Lookup and Entries that also accept an absent map.
const SourceInfo* Lookup(const SourceMap* m, int ip);
GcVector<SourceMapEntry> Entries(const SourceMap* m);

}  // namespace qk::vm
