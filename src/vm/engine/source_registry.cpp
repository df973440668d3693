/*
 * Keeps source texts by name and cuts single lines out of them. Register stores a text; TieTo
 * binds it to an owner, so it must come after Register, and registering the name again undoes the
 * tie. Once the collector clears an entry's owner word, gone reports the entry dead, while its
 * memory stays in the map until a later sweep.
 */
#include "vm/engine/source_registry.h"

#include <mutex>
#include <vector>

namespace qk::vm {

sourceRegistry& SourceRegistry() {
  static sourceRegistry* r = new (gcAllocRoot(sizeof(sourceRegistry))) sourceRegistry();
  return *r;
}

// Needs the exclusive lock. The link is unregistered before owner is reset, a step skipped when
// the collector has already cleared the word. An entry that was gone counts as live again
// afterwards, which Register relies on.
void sourceRegistry::untieLocked(entry* e) {
  if (!e->tied) return;
  if (e->owner) GC_unregister_disappearing_link(reinterpret_cast<void**>(&e->owner));
  e->owner = 0;
  e->tied = false;
  tied_--;
}

void sourceRegistry::Register(std::string_view name, std::string_view text) {
  std::string_view copy(gcStrdup(text), text.size());
  std::unique_lock lock(mu_);
  auto it = sources_.find(name);
  if (it != sources_.end()) {
    untieLocked(it->second);
    it->second->text = copy;
    return;
  }
  auto* e = new entry();
  e->text = copy;
  sources_.emplace(std::string_view(gcStrdup(name), name.size()), e);
}

void sourceRegistry::TieTo(std::string_view name, GcObject* owner) {
  std::unique_lock lock(mu_);
  auto it = sources_.find(name);
  if (it == sources_.end()) return;
  entry* e = it->second;
  untieLocked(e);
  // The address is kept hidden, so that the entry does not keep the owner
  // alive; the collector clears it when the owner goes.
  e->owner = GC_HIDE_POINTER(owner);
  e->tied = true;
  GC_general_register_disappearing_link(reinterpret_cast<void**>(&e->owner), owner);
  // The first sweep comes at 64 ties. If 50 survive it, the next is due at 100; if 20 survive, the
  // floor of 64 holds.
  if (++tied_ >= sweepAt_) {
    sweepLocked();
    // The next sweep when the tied entries have doubled since this one:
    // sweeping stays a constant cost per tie.
    sweepAt_ = tied_ * 2 < 64 ? 64 : tied_ * 2;
  }
}

void sourceRegistry::sweepLocked() {
  for (auto it = sources_.begin(); it != sources_.end();) {
    if (gone(it->second)) {
      tied_--;
      it = sources_.erase(it);
    } else {
      ++it;
    }
  }
}

std::string sourceRegistry::GetLine(std::string_view name, int line) {
  std::string_view text;
  {
    std::shared_lock lock(mu_);
    auto it = sources_.find(name);
    if (it == sources_.end() || gone(it->second)) return {};
    text = it->second->text;
  }
  if (line < 0) return {};
  size_t start = 0;
  for (int i = 0; i < line; i++) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  size_t end = text.find('\n', start);
  return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

size_t sourceRegistry::Count() {
  std::shared_lock lock(mu_);
  size_t n = 0;
  for (const auto& [name, e] : sources_) n += !gone(e);
  return n;
}

}  // namespace qk::vm
