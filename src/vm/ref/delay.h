// Delay: a thunk run at most once; its value or its error is kept for ever.
#pragma once

#include "vm/ref/atom.h"
#include "vm/data/value.h"

namespace qk::vm {

class Delay final : public Object {
 public:
  static constexpr Kind kKind = Kind::Delay;
  explicit Delay(Value fn) : Object(Kind::Delay, CAP_REFERENCE), fn_(fn) {}

  ValueType* Type() override;
  // "#<Delay@0x..: value>", ":pending" before forcing, ":failed" after a
  // failed thunk.
  void Print(std::string& out) override;
  // Forces; an error is raised as a host fault carrying it.
  Value Deref() override;

  // Runs the thunk once, under the delay's lock so that concurrent callers
  // wait for it; every later call gives the same value or the same error. A
  // thunk that forces its own delay gets an error instead of a deadlock.
  Result Force();
  // True once forcing has started.
  bool IsRealized();

 private:
  OwnedMutex mu_;
  Value fn_;  // absent once it has produced a value
  Value value_;
  Error* err_ = nullptr;
  bool realized_ = false;
};

inline Delay* NewDelay(Value thunk) { return new Delay(thunk); }

}  // namespace qk::vm
