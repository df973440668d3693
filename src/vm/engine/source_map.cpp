#include "vm/engine/source_map.h"

namespace qk::vm {

SourceMap* NewSourceMap() { return new SourceMap(); }

void SourceMap::Add(int startIP, const SourceInfo& info) {
  entries_.push_back(Entry{startIP, new SourceInfo(info)});
}

const SourceInfo* SourceMap::Lookup(int ip) const {
  // A walk rather than a binary search: the result must not depend on the
  // entries being sorted, and lookups happen only when an error is reported.
  const SourceInfo* found = nullptr;
  for (const Entry& e : entries_) {
    if (e.startIP > ip) break;
    found = e.info;
  }
  return found;
}

GcVector<SourceMapEntry> SourceMap::Entries() const {
  GcVector<SourceMapEntry> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(SourceMapEntry{e.startIP, *e.info});
  return out;
}

const SourceInfo* Lookup(const SourceMap* m, int ip) { return m ? m->Lookup(ip) : nullptr; }
GcVector<SourceMapEntry> Entries(const SourceMap* m) { return m ? m->Entries() : GcVector<SourceMapEntry>{}; }

}  // namespace qk::vm
