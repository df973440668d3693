// The source registry: every source text that was compiled, by input name,
// from which error reports take the line they show. Process-wide, guarded by
// a reader-writer lock. A text lives as long as the process, unless it is
// tied to an object (the constant pool of one evaluation, which the code
// compiled from that text keeps): it then goes once that object has gone,
// so that a server evaluating distinct texts for days stays flat.
#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/gc.h"

namespace qk::vm {

class sourceRegistry {
 public:
  // Stores the text under the name, replacing an earlier text of that name
  // (and any tie it had).
  void Register(std::string_view name, std::string_view text);
  // Ties the text registered under the name to the owner: it is dropped
  // when the owner is collected. No effect for an unknown name.
  void TieTo(std::string_view name, GcObject* owner);
  // The zero-based line of the text registered under name (without its line
  // feed; a carriage return before it stays). Empty for an unknown name or a
  // line out of range.
  std::string GetLine(std::string_view name, int line);
  // The number of texts registered (not those whose owner has gone).
  size_t Count();

 private:
  struct entry : GcObject {
    std::string_view text;  // collector copy
    GC_word owner = 0;      // the hidden owner's address, cleared when it goes; 0 and !tied: untied
    bool tied = false;
  };
  bool gone(const entry* e) const { return e->tied && e->owner == 0; }
  void untieLocked(entry* e);
  // Drops the tied texts whose owner has gone.
  void sweepLocked();

  std::shared_mutex mu_;
  // Keys and texts are collector copies; a text replaced while a reader
  // still splits it stays alive through the reader's reference.
  GcUnorderedMap<std::string_view, entry*> sources_;
  size_t tied_ = 0;       // entries now tied
  size_t sweepAt_ = 64;   // the count of tied entries that starts a sweep
};

sourceRegistry& SourceRegistry();

}  // namespace qk::vm
