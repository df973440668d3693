#include "vm/engine/source_registry.h"

#include <mutex>

namespace qk::vm {

sourceRegistry& SourceRegistry() {
  static sourceRegistry* r = new (gcAllocRoot(sizeof(sourceRegistry))) sourceRegistry();
  return *r;
}

void sourceRegistry::Register(std::string_view name, std::string_view text) {
  std::string_view copy(gcStrdup(text), text.size());
  std::unique_lock lock(mu_);
  auto it = sources_.find(name);
  if (it != sources_.end()) {
    it->second = copy;
    return;
  }
  sources_.emplace(std::string_view(gcStrdup(name), name.size()), copy);
}

std::string sourceRegistry::GetLine(std::string_view name, int line) {
  std::string_view text;
  {
    std::shared_lock lock(mu_);
    auto it = sources_.find(name);
    if (it == sources_.end()) return {};
    text = it->second;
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

}  // namespace qk::vm
