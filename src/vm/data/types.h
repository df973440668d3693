// Type objects: each built-in value type has one singleton type object, named
// "quenk.lang." plus the type name (with the exceptions "nil", "VOID" and
// "java.lang.Object"). Type objects are values, are compared by identity and
// are what protocols dispatch on. Record types, deftypes and boxed host types
// make further type objects at run time.
#pragma once

#include <string_view>

#include "vm/data/host_value.h"
#include "vm/data/value.h"

namespace qk::vm {

class ValueType : public Object {
 public:
  constexpr ValueType(Kind k, uint32_t caps = 0) : Object(k, caps | CAP_TYPE) {}
  virtual std::string_view Name() = 0;
  // Turns a host value into a value of this type, or fails.
  virtual Result Box(const HostValue& h);

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
};

// How a built-in type object boxes host values. Set by the module that owns
// the kind during start-up; a type without one refuses every host value with
// the TypeError "can't be boxed as".
using BoxFn = Result (*)(ValueType* self, const HostValue& h);

class BuiltinType final : public ValueType {
 public:
  enum Flags : unsigned { kSelfTyped = 1, kUnboxNone = 2, kUnboxSelf = 4 };
  constexpr BuiltinType(const char* name, unsigned flags = 0)
      : ValueType(Kind::Type), name_(name), flags_(flags) {}
  std::string_view Name() override { return name_; }
  Result Box(const HostValue& h) override;
  ValueType* Type() override;
  HostValue Unbox() override;

  BoxFn box = nullptr;

 private:
  const char* name_;
  unsigned flags_;
};

// X(Global, Name, flags)
#define QK_BUILTIN_TYPES(X)                                                    \
  X(NilType, "nil", BuiltinType::kSelfTyped | BuiltinType::kUnboxNone)         \
  X(VoidType, "VOID", 0)                                                       \
  X(TypeType, "quenk.lang.Type", 0)                                            \
  X(AnyType, "java.lang.Object", 0)                                            \
  X(BooleanType, "quenk.lang.Boolean", 0)                                      \
  X(CharType, "quenk.lang.Character", 0)                                       \
  X(StringType, "quenk.lang.String", 0)                                        \
  X(KeywordType, "quenk.lang.Keyword", 0)                                      \
  X(SymbolType, "quenk.lang.Symbol", 0)                                        \
  X(IntType, "quenk.lang.Int", 0)                                              \
  X(FloatType, "quenk.lang.Float", 0)                                          \
  X(BigIntType, "quenk.lang.BigInt", 0)                                        \
  X(RatioType, "quenk.lang.Ratio", 0)                                          \
  X(BigDecimalType, "quenk.lang.BigDecimal", 0)                                \
  X(UUIDType, "quenk.lang.UUID", 0)                                            \
  X(InstantType, "quenk.lang.Instant", 0)                                      \
  X(RegexType, "quenk.lang.Regex", 0)                                          \
  X(ChanType, "quenk.lang.Chan", 0)                                            \
  X(TypedArrayType, "quenk.lang.Array", 0)                                     \
  X(ExInfoType, "quenk.lang.ExceptionInfo", BuiltinType::kUnboxNone)           \
  X(ListType, "quenk.lang.PersistentList", 0)                                  \
  X(MapType, "quenk.lang.Map", 0)                                              \
  X(PersistentMapType, "quenk.lang.PersistentHashMap", 0)                      \
  X(SetType, "quenk.lang.Set", 0)                                              \
  X(SortedMapType, "quenk.lang.PersistentTreeMap", 0)                          \
  X(SortedSetType, "quenk.lang.PersistentTreeSet", BuiltinType::kUnboxSelf)    \
  X(ArrayVectorType, "quenk.lang.ArrayVector", 0)                              \
  X(PersistentVectorType, "quenk.lang.PersistentVector", 0)                    \
  X(SequenceType, "quenk.lang.Sequence", 0)                                    \
  X(RangeType, "quenk.lang.Range", 0)                                          \
  X(RepeatType, "quenk.lang.Repeat", BuiltinType::kSelfTyped | BuiltinType::kUnboxNone) \
  X(IterateType, "quenk.lang.Iterate", BuiltinType::kSelfTyped | BuiltinType::kUnboxNone) \
  X(ReducedType, "quenk.lang.Reduced", BuiltinType::kUnboxNone)                \
  X(TransientMapType, "quenk.lang.TransientMap", BuiltinType::kUnboxNone)      \
  X(TransientVectorType, "quenk.lang.TransientVector", BuiltinType::kUnboxNone) \
  X(TransientSetType, "quenk.lang.TransientSet", BuiltinType::kUnboxNone)      \
  X(FuncType, "quenk.lang.Fn", 0)                                              \
  X(NativeFnType, "quenk.lang.NativeFn", 0)                                    \
  X(MultiFnType, "quenk.lang.MultiFn", BuiltinType::kUnboxNone)                \
  X(ProtocolType, "quenk.lang.Protocol", BuiltinType::kUnboxNone)              \
  X(NamespaceType, "quenk.lang.Namespace", 0)                                  \
  X(AtomType, "quenk.lang.Atom", 0)                                            \
  X(DelayType, "quenk.lang.Delay", BuiltinType::kUnboxNone)                    \
  X(PromiseType, "quenk.lang.Promise", BuiltinType::kUnboxNone)                \
  X(VolatileType, "quenk.lang.Volatile", BuiltinType::kUnboxNone)

#define QK_DECLARE_TYPE(G, N, F)    \
  extern constinit BuiltinType the##G; \
  inline BuiltinType* const G = &the##G;
QK_BUILTIN_TYPES(QK_DECLARE_TYPE)
#undef QK_DECLARE_TYPE

// Sets the Box functions of nil, void, booleans and characters (called by
// the value start-up).
void initScalarTypes();

// The text of a host string: a native one, or a value of the host string
// type. False for any other host value.
bool hostStringOf(const HostValue& h, std::string_view& out);

// The refusal of Box: TypeError "can't be boxed as" naming the offered host
// value and the expected type.
Result refuseBox(ValueType* expected, const HostValue& h);

}  // namespace qk::vm
