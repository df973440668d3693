// Calling language functions from builtins with arguments assembled on the
// spot. Argument arrays are collector-visible (the stack or GC memory).
#pragma once

#include "base/gc.h"
#include "vm/data/value.h"

namespace qk::rt {

// f(first, extra...): f must implement Fn.
inline vm::Result callWith(vm::Value f, vm::Value first, vm::Args extra) {
  constexpr size_t kSmall = 8;
  if (extra.size() < kSmall) {
    vm::Value buf[kSmall];
    buf[0] = first;
    for (size_t i = 0; i < extra.size(); i++) buf[i + 1] = extra[i];
    return f->Invoke(vm::Args(buf, extra.size() + 1));
  }
  vm::GcVector<vm::Value> all;
  all.reserve(extra.size() + 1);
  all.push_back(first);
  all.insert(all.end(), extra.begin(), extra.end());
  return f->Invoke(vm::Args(all.data(), all.size()));
}

inline vm::Result call1(vm::Value f, vm::Value x) { return f->Invoke(vm::Args(&x, 1)); }

inline vm::Result call2(vm::Value f, vm::Value x, vm::Value y) {
  vm::Value a[2] = {x, y};
  return f->Invoke(vm::Args(a, 2));
}

}  // namespace qk::rt
