/*
 * Stores and fetches source positions inside the forms themselves: Set and Get both go through
 * slotOf, which picks the slot by kind.
 */
#include "vm/engine/source_forms.h"

#include "vm/data/coll/list.h"

namespace qk::vm {

formSourceMap& FormSource() {
  static formSourceMap t;
  return t;
}

namespace {

std::atomic<const SourceInfo*>* slotOf(Value form) {
  if (!form.isObj()) return nullptr;
  switch (form.kind()) {
    case Kind::List: return &form.as<List>()->sourcePos;
    case Kind::Cons: return &form.as<ConsCell>()->sourcePos;
    default: return nullptr;
  }
}

}  // namespace

void formSourceMap::Set(Value form, const SourceInfo& info) {
  // The copy is complete before the release store publishes it, which pairs with the acquire load
  // in Get.
  if (auto* slot = slotOf(form)) slot->store(new SourceInfo(info), std::memory_order_release);
}

const SourceInfo* formSourceMap::Get(Value form) {
  auto* slot = slotOf(form);
  return slot ? slot->load(std::memory_order_acquire) : nullptr;
}

}  // namespace qk::vm
