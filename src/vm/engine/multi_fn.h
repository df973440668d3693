// Multimethods: a dispatch function picks, by the value it returns, the
// method registered for that value, falling back to the default value's
// method. A multimethod never changes: adding or removing a method gives a
// new one, which its var then holds.
#pragma once

#include <string_view>

#include "vm/data/types.h"
#include "vm/data/value.h"

namespace qk::vm {

class MultiFn final : public Object {
 public:
  static constexpr Kind kKind = Kind::MultiFn;
  // methods: a PersistentMap from dispatch value to function.
  MultiFn(std::string_view name, Value dispatchFn, Value methods, Value defaultVal);

  ValueType* Type() override { return MultiFnType; }
  void Print(std::string& out) override;  // "<multifn name>"
  int Arity() override { return -1; }
  Result Invoke(Args args) override;

  MultiFn* AddMethod(Value dispatchVal, Value fn);
  MultiFn* RemoveMethod(Value dispatchVal);
  Value Methods() const { return methods_; }
  std::string_view Name() const { return {name_, nameLen_}; }
  Value DispatchFn() const { return dispatchFn_; }
  Value DefaultVal() const { return defaultVal_; }

 private:
  const char* name_;
  size_t nameLen_;
  Value dispatchFn_;
  Value methods_;
  Value defaultVal_;
};

// A multimethod without methods; defaultVal is :default unless given.
MultiFn* NewMultiFn(std::string_view name, Value dispatchFn, Value defaultVal);

}  // namespace qk::vm
