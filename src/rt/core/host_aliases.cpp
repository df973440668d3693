// Host type-name aliases: the class and interface names that programs of
// another Lisp's ecosystem use, bound in core to this system's type objects
// and symbols, plus the small namespaces Long, Double, Integer, Boolean and
// clojure.lang.MapEntry with their limits, type objects and constructor.
#include <limits>

#include "rt/builtin_util.h"
#include "rt/ns/installers.h"
#include "vm/data/coll/map_entry.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/var.h"

namespace qk::rt {
namespace {

Result mapEntryCreate(Args args) {
  if (args.size() != 2) return vm::Errorf("MapEntry/create expects 2 args");
  return Value(new vm::MapEntry(args[0], args[1]));
}

}  // namespace

void installHostTypeAliases(vm::Namespace* core) {
  struct Alias {
    const char* name;
    Value value;
  };
  const Alias types[] = {
      {"java.lang.Byte", vm::IntType},
      {"java.lang.Short", vm::IntType},
      {"java.lang.Integer", vm::IntType},
      {"java.lang.Long", vm::IntType},
      {"java.lang.Float", vm::FloatType},
      {"java.lang.Double", vm::FloatType},
      {"java.lang.Boolean", vm::BooleanType},
      {"java.lang.Object", vm::AnyType},
      {"java.math.BigDecimal", vm::BigDecimalType},
      {"java.util.UUID", vm::UUIDType},
      {"clojure.lang.BigInt", vm::BigIntType},
      {"clojure.lang.Ratio", vm::RatioType},
      {"clojure.lang.BigDecimal", vm::BigDecimalType},
      {"clojure.lang.Atom", vm::AtomType},
      {"clojure.lang.PersistentHashSet", vm::SetType},
      {"clojure.lang.IPending", vm::PromiseType},
  };
  for (const auto& a : types) core->Def(a.name, a.value);
  // Interface names stand for the symbols the hierarchy gives built-in types
  // as parents.
  for (const char* name : {"clojure.lang.Associative", "clojure.lang.Counted", "clojure.lang.Indexed",
                           "clojure.lang.Seqable", "clojure.lang.IPersistentCollection", "clojure.lang.IReduce"})
    core->Def(name, vm::NewSymbol(name));
  core->Def("IReduce", vm::NewSymbol("clojure.lang.IReduce"));
  core->Def("String", vm::StringType);
  core->Def("Boolean", vm::BooleanType);
  // The function value of int at this moment, not the var: redefining int
  // later changes neither. Defining it renames it.
  core->Def("Integer.", core->LookupLocal("int")->Deref());
  core->Def("->Integer", core->LookupLocal("int")->Deref());

  vm::Namespace* longNS = vm::DefNSBare("Long");
  longNS->Def("MAX_VALUE", vm::MakeInt(std::numeric_limits<int64_t>::max()));
  longNS->Def("MIN_VALUE", vm::MakeInt(std::numeric_limits<int64_t>::min()));
  longNS->Def("TYPE", vm::IntType);
  vm::Namespace* doubleNS = vm::DefNSBare("Double");
  doubleNS->Def("MAX_VALUE", Value::MakeFloat(std::numeric_limits<double>::max()));
  doubleNS->Def("MIN_VALUE", Value::MakeFloat(std::numeric_limits<double>::denorm_min()));
  doubleNS->Def("TYPE", vm::FloatType);
  vm::DefNSBare("Integer")->Def("TYPE", vm::IntType);
  vm::DefNSBare("Boolean")->Def("TYPE", vm::BooleanType);
  vm::DefNSBare("clojure.lang.MapEntry")->Def("create", vm::Wrap(mapEntryCreate));
}

}  // namespace qk::rt
