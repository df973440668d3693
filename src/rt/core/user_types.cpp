// Builtins that make user-defined types and polymorphic functions and query
// them: record types and records, deftypes and their instances, protocols,
// their extension and method functions, and multimethods. The core macros
// (defrecord, deftype, reify, defprotocol, extend-type, defmulti ...) expand
// into calls of these.
#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "vm/engine/dtype.h"
#include "vm/engine/multi_fn.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/engine/protocol.h"
#include "vm/engine/record.h"

namespace qk::rt {

using vm::Value;

namespace {

bool isHashMap(Value v) { return v.is<vm::PersistentMap>(); }

// The name and the further arguments of a type constructor: a String, then
// values of kind T only.
template <class T>
Error* checkNamed(Args args, const char* badName, const char* badField) {
  // The count is tested first because args[0] and subspan(1) need at least one argument. Then the
  // name and the further arguments are checked in order, so the first bad one decides the message.
  // A name on its own passes, as the loop then has nothing to look at.
  if (args.empty()) return arityError(0);
  // The message is passed as data for %s, so a percent sign in it would not be read as a format.
  if (!isString(args[0])) return vm::Errorf("%s", badName);
  for (Value f : args.subspan(1))
    if (!f.is<T>()) return vm::Errorf("%s", badField);
  return nullptr;
}

}  // namespace

Result makeRecordType(Args args) {
  if (Error* e = checkNamed<vm::Keyword>(args, "make-record-type expected String name",
                                         "make-record-type expected Keyword fields"))
    return e;
  // checkNamed has established that args[0] is a String, which stringView relies on. For ("Point"
  // :x :y) the name is Point and the fields are :x and :y.
  return Value(vm::NewRecordType(stringView(args[0]), args.subspan(1)));
}

Result makeRecord(Args args) {
  if (args.size() != 2) return arityError(args.size());
  if (!args[0].is<vm::RecordType>()) return vm::Errorf("make-record expected RecordType");
  if (!isHashMap(args[1])) return vm::Errorf("make-record expected Map");
  // The map is handed over as it is; its keys are not compared with the type's fields here.
  return Value(vm::NewRecord(args[0].as<vm::RecordType>(), args[1]));
}

Result recordP(Args args) {
  if (args.size() != 1) return arityError(args.size());
  return Value::Bool(args[0].is<vm::Record>());
}

// Fields are Symbols here, while make-record-type wants Keywords.
Result makeDeftype(Args args) {
  if (Error* e =
          checkNamed<vm::Symbol>(args, "make-deftype expected String name", "make-deftype expected Symbol fields"))
    return e;
  return Value(vm::NewDType(stringView(args[0]), args.subspan(1)));
}

Result makeDeftypeInstance(Args args) {
  if (args.empty()) return arityError(0);
  if (!args[0].is<vm::DType>())
    return vm::Errorf("make-deftype-instance expected DType, got %s", typeName(args[0]));
  // Everything after the type is taken as field values, in argument order and of whatever kind.
  return Value(vm::NewDTypeInstance(args[0].as<vm::DType>(), args.subspan(1)));
}

// Makes the protocol with its method names only. Implementations are added by extend-type*, and
// the callable for each method comes from make-protocol-fn.
Result defprotocolStar(Args args) {
  if (Error* e = checkNamed<vm::Symbol>(args, "defprotocol* expected String name",
                                        "defprotocol* expected Symbol method names"))
    return e;
  return Value(vm::NewProtocol(stringView(args[0]), args.subspan(1)));
}

// Arguments are the protocol, the target type and the map of implementations. The protocol object
// itself is changed, so the builtin has only nil to return.
Result extendTypeStar(Args args) {
  if (args.size() != 3) return arityError(args.size());
  if (!args[0].is<vm::Protocol>()) return vm::Errorf("extend-type* expected Protocol");
  if (!isHashMap(args[2])) return vm::Errorf("extend-type* expected map of implementations");
  auto* p = args[0].as<vm::Protocol>();
  Value target = args[1];
  // nil is handled before the type test because it has no type object that could be cast to
  // ValueType; the protocol has a separate entry point for it.
  if (target.isNil()) {
    p->ExtendNil(args[2]);
    return NIL;
  }
  if (!target.has(vm::CAP_TYPE)) return vm::Errorf("extend-type* expected a type, got %s", typeName(target));
  // The static_cast is not checked at run time; the CAP_TYPE test above is what justifies it.
  p->Extend(static_cast<vm::ValueType*>(target.asObject()), args[2]);
  return NIL;
}

Result makeProtocolFn(Args args) {
  if (args.size() != 2) return arityError(args.size());
  if (!args[0].is<vm::Protocol>()) return vm::Errorf("make-protocol-fn expected Protocol");
  if (!args[1].is<vm::Symbol>()) return vm::Errorf("make-protocol-fn expected Symbol");
  // Whether the symbol is among the protocol's method names is not tested at this point.
  return Value(vm::NewProtocolFn(args[0].as<vm::Protocol>(), args[1].as<vm::Symbol>()));
}

Result satisfiesP(Args args) {
  if (args.size() != 2) return arityError(args.size());
  if (!args[0].is<vm::Protocol>()) return vm::Errorf("satisfies? expected Protocol");
  return Value::Bool(args[0].as<vm::Protocol>()->Satisfies(args[1]));
}

Result defmultiStar(Args args) {
  if (args.size() != 2 && args.size() != 3) return arityError(args.size());
  if (!isString(args[0])) return vm::Errorf("defmulti* expected String name");
  if (!args[1].has(vm::CAP_FN)) return vm::Errorf("defmulti* expected Fn");
  // The third argument replaces the default dispatch value: ("area" f) uses :default, ("area" f
  // :other) uses :other.
  Value dflt = args.size() == 3 ? args[2] : Value(vm::InternKeyword("default"));
  return Value(vm::NewMultiFn(stringView(args[0]), args[1], dflt));
}

// Arguments are the multimethod, the dispatch value and the function. The dispatch value may be of
// whatever type, so only the other two are checked.
Result defmethodStar(Args args) {
  if (args.size() != 3) return arityError(args.size());
  if (!args[0].is<vm::MultiFn>()) return vm::Errorf("defmethod* expected MultiFn");
  if (!args[2].has(vm::CAP_FN)) return vm::Errorf("defmethod* expected Fn");
  return Value(args[0].as<vm::MultiFn>()->AddMethod(args[1], args[2]));
}

Result methods(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!args[0].is<vm::MultiFn>()) return vm::Errorf("methods expected MultiFn");
  return args[0].as<vm::MultiFn>()->Methods();
}

}  // namespace qk::rt
