#include "vm/engine/fresh_producer.h"

#include <mutex>

#include "vm/engine/var.h"

namespace qk::vm {

namespace {

constexpr size_t kMaxVia = 2;
constexpr size_t kMaxMarks = 32;

// One mark: the vars it depends on and the values they gave. Static data is
// scanned by the collector, so a value recorded here cannot be collected and
// its address reused by a later definition that would then pass for it.
struct FreshMark {
  Var* via[kMaxVia];
  Value roots[kMaxVia];
  size_t n;
};

FreshMark marks[kMaxMarks];
size_t markCount = 0;
std::mutex marksMu;

}  // namespace

bool MarkFreshProducer(Object* fn, std::initializer_list<Var*> via) {
  if (!fn || via.size() > kMaxVia) return false;
  std::lock_guard<std::mutex> lock(marksMu);
  if (markCount == kMaxMarks) return false;
  FreshMark m{};
  for (Var* v : via) {
    if (!v) return false;
    m.via[m.n] = v;
    m.roots[m.n] = v->Deref();
    m.n++;
  }
  auto tag = static_cast<uint8_t>(markCount + 1);
  switch (fn->kind()) {
    case Kind::NativeFn: static_cast<NativeFn*>(fn)->SetFreshTag(tag); break;
    case Kind::MultiArityFn: static_cast<MultiArityFn*>(fn)->SetFreshTag(tag); break;
    case Kind::Func: static_cast<Func*>(fn)->SetFreshTag(tag); break;
    case Kind::Closure: static_cast<Closure*>(fn)->SetFreshTag(tag); break;
    default: return false;
  }
  marks[markCount++] = m;
  return true;
}

bool freshViaIntact(uint8_t tag) {
  // Marks are written before any function carrying their tag is shared.
  const FreshMark& m = marks[tag - 1];
  for (size_t i = 0; i < m.n; i++)
    if (!m.via[i]->Deref().sameAs(m.roots[i])) return false;
  return true;
}

}  // namespace qk::vm
