// Host value boxing: how any host value becomes a language value (BoxValue,
// ToQuenk), and Boxed, a host object without a language counterpart wrapped
// as a value. Every distinct host type has one BoxedType, named "go." plus
// the host type's full name, made on first use and kept for the life of the
// process; through its method table the language calls the object's exposed
// host methods, and a Boxed host record answers lookups of its fields.
#pragma once

#include <string_view>

#include "vm/data/host_type.h"
#include "vm/data/types.h"
#include "vm/data/value.h"

namespace qk::vm {

// The type object of one host type.
class BoxedType final : public ValueType {
 public:
  static constexpr Kind kKind = Kind::BoxedType;
  explicit BoxedType(const HostType* t);

  std::string_view Name() override { return name_; }
  // A new Boxed of the unconverted value when its host type converts to this
  // one; otherwise the TypeError "can't be boxed as".
  Result Box(const HostValue& h) override;
  HostValue Unbox() override;  // the host type descriptor itself

  const HostType* HostTypeDesc() const { return typ_; }
  bool HasMethods() const { return methods_ != nullptr; }
  // The method's native function, or absent.
  Value Method(std::string_view name) const;

 private:
  friend BoxedType* valueType(const HostType* t);
  struct MethodEntry {
    const char* name;
    Value fn;
  };
  const HostType* typ_;
  const char* name_;
  GcVector<MethodEntry>* methods_ = nullptr;  // null: no exposed methods
};

// A host object as a language value: the very host value handed in, never
// copied, and its type object.
class Boxed final : public Object {
 public:
  static constexpr Kind kKind = Kind::Boxed;
  Boxed(const HostValue& v, BoxedType* t) : Object(Kind::Boxed, CAP_RECEIVER | CAP_LOOKUP), value_(v), typ_(t) {}

  ValueType* Type() override { return typ_; }
  HostValue Unbox() override { return value_; }
  void Print(std::string& out) override;  // "<go.T value>"
  // Calls the host method of that name with this value first.
  Result InvokeMethod(Symbol* name, Args args) override;
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  // The exposed field named by a String, Keyword or Symbol key, of a host
  // record or a pointer to one; the default for anything else.
  Value ValueAtOr(Value k, Value dflt) override;

  const HostValue& HostVal() const { return value_; }

 private:
  HostValue value_;
  BoxedType* typ_;
};

// The type object of a host type (made and registered on first use).
BoxedType* valueType(const HostType* t);
inline BoxedType* valueType(const HostValue& h) { return valueType(hostTypeOfValue(h)); }

// Wraps a present host value.
Boxed* NewBoxed(const HostValue& h);

// The language value of a host value, by the boxing rules of its kind.
Result BoxValue(const HostView& v);
Result ToQuenk(const HostValue& h);

// Makes the empty registry of boxed types (value start-up).
void boxedStartup();

}  // namespace qk::vm
