#include "vm/source_forms.h"

#include <mutex>

namespace qk::vm {

formSourceMap& FormSource() {
  static formSourceMap* t = new (gcAllocRoot(sizeof(formSourceMap))) formSourceMap();
  return *t;
}

namespace {

bool isRecordedForm(Value form) { return form.isObj() && (form.kind() == Kind::List || form.kind() == Kind::Cons); }

}  // namespace

void formSourceMap::Set(Value form, const SourceInfo& info) {
  if (!isRecordedForm(form)) return;
  Object* obj = form.asObject();
  // Only objects that begin a collector block can be tracked weakly; static
  // objects (the shared empty list) live for ever anyway.
  void* base = GC_base(obj);
  bool weak = base != nullptr;
  if (weak && base != static_cast<void*>(obj)) return;

  auto* e = new Entry();
  e->link = GC_HIDE_POINTER(obj);
  e->info = new SourceInfo(info);
  e->weak = weak;
  if (weak && GC_general_register_disappearing_link(reinterpret_cast<void**>(&e->link), obj) != GC_SUCCESS) {
    return;  // out of memory for the registration: record nothing
  }

  std::unique_lock lock(mu_);
  GC_hidden_pointer key = GC_HIDE_POINTER(obj);
  auto it = m_.find(key);
  if (it != m_.end()) {
    Entry* old = it->second;
    if (old->weak && old->link != 0) GC_unregister_disappearing_link(reinterpret_cast<void**>(&old->link));
    it->second = e;
    return;
  }
  if (m_.size() >= sweepAt_) sweepDeadLocked();
  m_.emplace(key, e);
}

const SourceInfo* formSourceMap::Get(Value form) {
  if (!isRecordedForm(form)) return nullptr;
  std::shared_lock lock(mu_);
  auto it = m_.find(GC_HIDE_POINTER(form.asObject()));
  // A cleared link means the recorded form died and this address now holds
  // another object.
  if (it == m_.end() || it->second->link == 0) return nullptr;
  return it->second->info;
}

void formSourceMap::sweepDeadLocked() {
  for (auto it = m_.begin(); it != m_.end();) {
    if (it->second->link == 0) it = m_.erase(it);
    else ++it;
  }
  sweepAt_ = m_.size() * 2 > 1024 ? m_.size() * 2 : 1024;
}

size_t formSourceMap::liveCount() {
  std::shared_lock lock(mu_);
  size_t n = 0;
  for (auto& [k, e] : m_) n += e->link != 0;
  return n;
}

}  // namespace qk::vm
