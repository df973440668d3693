// Protocols: a named set of method names with, per type object, a map of
// implementations (method keyword -> function); a protocol function
// dispatches on the type object of its first argument, by identity, with no
// inheritance. Extension replaces a type's whole map.
//
// The table is copy-on-write: dispatch reads the current table without a
// lock, extension builds a new one under the protocol's lock and publishes
// it, so extending while other threads dispatch is safe.
#pragma once

#include <atomic>
#include <mutex>
#include <string_view>

#include "vm/data/string.h"
#include "vm/data/types.h"
#include "vm/data/value.h"

namespace qk::vm {

class Protocol final : public Object {
 public:
  static constexpr Kind kKind = Kind::Protocol;
  Protocol(std::string_view name, Args methods);

  ValueType* Type() override { return ProtocolType; }
  void Print(std::string& out) override;  // "<protocol name>"

  std::string_view Name() const { return {name_, nameLen_}; }
  Args Methods() const { return Args(methods_, static_cast<size_t>(nmethods_)); }  // Symbols

  // impls[type] = an implementation map (a map from method keyword to Fn).
  void Extend(ValueType* type, Value impl);
  void ExtendNil(Value impl);
  // The implementing function of the method for the target, if any.
  bool Lookup(Keyword* method, Value target, Value& fn);
  // Whether the target's exact type (or nil) has an implementation map,
  // whatever methods it holds.
  bool Satisfies(Value target);

 private:
  struct Impl {
    ValueType* type;
    Object* map;
  };
  // An immutable table, replaced whole on extension.
  struct Table : GcObject {
    const Impl* impls;
    size_t n;
  };
  Object* implFor(Value target);

  const char* name_;
  size_t nameLen_;
  const Value* methods_;
  int64_t nmethods_;
  std::mutex mu_;  // serialises extensions
  std::atomic<const Table*> table_{nullptr};
  std::atomic<Object*> nilImpl_{nullptr};
};

Protocol* NewProtocol(std::string_view name, Args methods);

// The function bound to one method of a protocol.
class ProtocolFn final : public Object {
 public:
  static constexpr Kind kKind = Kind::ProtocolFn;
  ProtocolFn(Protocol* p, Symbol* method);

  ValueType* Type() override { return FuncType; }
  void Print(std::string& out) override;  // "<protocol-fn P/m>"
  int Arity() override { return -1; }
  Result Invoke(Args args) override;

  Protocol* GetProtocol() const { return protocol_; }
  Symbol* MethodName() const { return method_; }
  std::string_view Name() const { return method_->view(); }

 private:
  Protocol* protocol_;
  Symbol* method_;
  Keyword* key_;  // the method's name as the implementation maps key it
};

ProtocolFn* NewProtocolFn(Protocol* p, Symbol* method);

}  // namespace qk::vm
