/*
 * Converts host values to language values by switching on the kind of their type. Plain scalars
 * map directly, lists and tables are converted element by element through BoxValue again, and
 * records with a registered mapping become language records. What has no counterpart is wrapped in
 * a Boxed, whose BoxedType comes from a registry shared by all threads. boxedStartup has to run
 * before the first valueType call, which uses the registry without checking it. Failures travel
 * back as the error of the Result.
 */
#include "vm/host/boxed.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "vm/data/lang_errors.h"
#include "vm/data/ex_info.h"
#include "base/fmt.h"
#include "vm/host/host_record.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/string.h"
#include "vm/data/typed_array.h"

namespace qk::vm {

// ---- The registry of boxed types ----

namespace {

// Keyed by descriptor identity; filled on first use from any thread. Type
// objects are never removed, so a pointer handed out stays valid.
struct BoxedTypeRegistry {
  // Held for the lookup and again for the insertion in valueType, but not while methods are
  // wrapped in between.
  std::mutex mu;
  GcUnorderedMap<const HostType*, BoxedType*> types;
};
BoxedTypeRegistry* registry = nullptr;

// The descriptor the type object of a type-object value stands for.
const HostType hostTypeDescType{"*vm.HostType", "", HostKind::Pointer, sizeof(void*)};

}  // namespace

// A second call would install an empty registry, and host types seen before would then get a
// second, different type object.
void boxedStartup() { registry = new (gcAllocRoot(sizeof(BoxedTypeRegistry))) BoxedTypeRegistry(); }

// The joined name is a temporary string, so a collector-owned copy is kept for Name() to view.
BoxedType::BoxedType(const HostType* t)
    : ValueType(Kind::BoxedType), typ_(t), name_(gcStrdup(std::string("go.") + t->fullName)) {}

HostValue BoxedType::Unbox() { return HostValue::ofPtr(const_cast<HostType*>(typ_), &hostTypeDescType); }

Value BoxedType::Method(std::string_view name) const {
  if (!methods_) return Value();
  for (const auto& m : *methods_)
    if (name == m.name) return m.fn;
  return Value();
}

Result BoxedType::Box(const HostValue& h) {
  // None is tested first, so hostTypeOfValue is not asked about a missing value. The Boxed keeps h
  // with its own host type, which may differ from typ_ where the two are merely convertible.
  if (h.k == HostValue::K::None || !hostConvertible(hostTypeOfValue(h), typ_)) return refuseBox(this, h);
  return Value(new Boxed(h, this));
}

BoxedType* valueType(const HostType* t) {
  {
    std::lock_guard<std::mutex> g(registry->mu);
    auto it = registry->types.find(t);
    if (it != registry->types.end()) return it->second;
  }
  // Made outside the lock: wrapping the methods calls into the native
  // function bridge. Should two threads race, the first registration wins.
  auto* bt = new BoxedType(t);
  std::span<const HostMethod> methods;
  if (t->methods) methods = t->methods();
  if (!methods.empty()) {
    auto* table = new (gcAlloc(sizeof(GcVector<BoxedType::MethodEntry>))) GcVector<BoxedType::MethodEntry>();
    for (const HostMethod& m : methods) {
      // A method that cannot be wrapped is reported on stderr and left out; the type is still made
      // with the others.
      Result r = NativeFnType->Box(HostValue::ofPtr(const_cast<HostFunc*>(m.fn), m.type));
      if (r.err) {
        std::fprintf(stderr, "%s boxing method failed %s\n", hostTypeName(t).c_str(), r.err->Text().c_str());
        continue;
      }
      if (r.val.kind() != Kind::NativeFn) {
        std::fprintf(stderr, "%s boxed method is not a native fn\n", hostTypeName(t).c_str());
        continue;
      }
      // The table keeps the name pointer without copying the text, so the host's method names must
      // outlive the type object.
      table->push_back({m.name, r.val});
    }
    // Set before the type is registered, because other threads read methods_ without the lock
    // afterwards. If every method failed the table is empty but not null, so InvokeMethod then
    // reports a method as not found rather than the type as having none.
    bt->methods_ = table;
  }
  std::lock_guard<std::mutex> g(registry->mu);
  // emplace leaves an existing entry alone, so a thread that lost the race returns the winner's
  // object and drops its own bt. This keeps one type object per descriptor.
  auto [it, inserted] = registry->types.emplace(t, bt);
  return it->second;
}

Boxed* NewBoxed(const HostValue& h) { return new Boxed(h, valueType(h)); }

// ---- Boxed ----

void Boxed::Print(std::string& out) {
  out += '<';
  out += typ_->Name();
  out += ' ';
  withHostView(value_, [&](const HostView& v) {
    hostFormat(out, v);
    return 0;
  });
  out += '>';
}

Result Boxed::InvokeMethod(Symbol* name, Args args) {
  if (!typ_->HasMethods()) return Errorf("%v doesn't have any methods", typ_);
  Value m = typ_->Method(name->view());
  if (m.isAbsent()) return Errorf("method %s not found in %v", Value(name), typ_);
  GcVector<Value> all;
  all.reserve(args.size() + 1);
  // The receiver becomes argument 0: a call with arguments 1 and 2 passes this, 1, 2.
  all.push_back(this);
  all.insert(all.end(), args.begin(), args.end());
  return m->Invoke(Args(all.data(), all.size()));
}

Value Boxed::ValueAtOr(Value k, Value dflt) {
  HostValue key = k.Unbox();
  if (key.k != HostValue::K::String) return dflt;
  std::string_view name(key.s, key.n);
  // A host record or a pointer to one: either way `ptr` addresses the record.
  if (value_.k != HostValue::K::Ptr || !value_.type || !value_.ptr) return dflt;
  const HostType* rec = value_.type;
  // One pointer level is removed; a pointer to a pointer is not a record and gives the default.
  if (rec->kind == HostKind::Pointer) rec = rec->elem;
  if (!rec || rec->kind != HostKind::Struct) return dflt;
  HostView v{rec, value_.ptr};
  for (size_t i = 0; i < rec->fields.size(); ++i) {
    // An unexported field is skipped even when its name matches, so the lookup ends in the
    // default.
    if (!rec->fields[i].exported || name != rec->fields[i].name) continue;
    Result r = BoxValue(v.field(i));
    // A field that cannot be boxed also gives the default, so the caller does not see the error.
    return r.err ? dflt : r.val;
  }
  return dflt;
}

// ---- BoxValue ----

namespace {

Error* notBoxable(const HostView& v) { return new TypeError(hostValueOfView(v), "is not boxable", nullptr); }

Result boxedOf(const HostView& v) {
  if (!v.readable) return notBoxable(v);
  return Value(NewBoxed(hostValueOfView(v)));
}

// A plain host type of a kind gives the language value; any other host type
// of that kind is refused as "can't be boxed as" the kind's type object.
Result boxPlain(const HostView& v, const HostType* plain, ValueType* expected, Value zero, Value val) {
  // Types are compared by descriptor identity, so a named type of the same kind is refused. The
  // refusal still carries a zero value beside the error, for instance FALSE_VALUE for a Bool kind.
  if (v.type == plain) return val;
  return Result(zero, new TypeError(hostValueOfView(v), "can't be boxed as", expected));
}

Result boxList(const HostView& v) {
  const HostType* elem = v.type->elem;
  const void* data;
  size_t n;
  if (v.kind() == HostKind::Slice) {
    const auto& sl = v.as<HostSlice>();
    // A null slice is NIL even when the view is unreadable. An empty slice with a data pointer is
    // not null and becomes an empty value.
    if (!sl.data) return NIL;
    if (!v.readable) return notBoxable(v);
    data = sl.data;
    n = sl.len;
    switch (elem->kind) {
      case HostKind::Int64: {
        // The language array gets its own copy, so later host writes do not show in it. The extra
        // element keeps the allocation above zero bytes when n is 0.
        auto* copy = static_cast<int64_t*>(gcAllocAtomic(sizeof(int64_t) * (n + 1)));
        if (n) std::memcpy(copy, data, sizeof(int64_t) * n);
        return Value(NewIntArrayFrom(copy, static_cast<int64_t>(n)));
      }
      case HostKind::Uint8: return Value(NewString(std::string_view(static_cast<const char*>(data), n)));
      case HostKind::Float64: {
        auto* copy = static_cast<double*>(gcAllocAtomic(sizeof(double) * (n + 1)));
        if (n) std::memcpy(copy, data, sizeof(double) * n);
        return Value(NewFloatArrayFrom(copy, static_cast<int64_t>(n)));
      }
      default: break;
    }
  } else {
    // A fixed array lies in place at the view's address and gets no typed shortcut. Three Int64 in
    // a slice become an int array, while in a fixed array each one goes through BoxValue and the
    // result is a vector of three Boxed.
    data = v.addr;
    n = v.type->len;
  }
  auto* items = static_cast<Value*>(gcAlloc(sizeof(Value) * (n + 1)));
  for (size_t i = 0; i < n; ++i) {
    // The readable flag passes down to each element, which is where an unreadable array is
    // refused.
    HostView e{elem, static_cast<const char*>(data) + i * elem->size, v.readable};
    Result r = BoxValue(e);
    // The first failing element fails the whole list; its own error is wrapped inside the new one.
    if (r.err) return (new TypeError(hostValueOfView(e), "can't be boxed", nullptr))->Wrap(r.err);
    items[i] = r.val;
  }
  return ArrayVectorType->Box(HostValue::ofValues(items, n));
}

Result boxTable(const HostView& v) {
  const void* table = v.handle();
  if (!table) return NIL;
  if (!v.readable) return notBoxable(v);
  // The callback converts to a plain function pointer and cannot capture, so the view, the map so
  // far and the first error reach it through ctx.
  struct Walk {
    const HostView* v;
    PersistentMap* m;
    Error* err;
  } w{&v, EmptyPersistentMap, nullptr};
  if (v.type->mapRange)
    v.type->mapRange(
        table,
        [](void* ctx, const void* k, const void* val) {
          auto* w = static_cast<Walk*>(ctx);
          // The callback has no way to stop the walk, so after an error the remaining entries are
          // passed over.
          if (w->err) return;
          Result kr = BoxValue(HostView{w->v->type->key, k, w->v->readable});
          if (kr.err) {
            w->err = kr.err;
            return;
          }
          Result vr = BoxValue(HostView{w->v->type->elem, val, w->v->readable});
          if (vr.err) {
            w->err = vr.err;
            return;
          }
          // assoc returns the extended map, so the result has to be stored back for the next
          // entry.
          w->m = w->m->assoc(kr.val, vr.val);
        },
        &w);
  if (w.err) return w.err;
  return Value(w.m);
}

Result boxPointerOrRecord(const HostView& v) {
  bool isPtr = v.kind() == HostKind::Pointer;
  if (isPtr && !v.handle()) return NIL;
  const HostType* rec = isPtr ? v.type->elem : v.type;
  // StructToRecord is given either the record or the pointer to it, as v holds it. An unreadable
  // view skips the mapping and is refused in boxedOf.
  if (rec && rec->kind == HostKind::Struct && v.readable)
    if (StructMapping* m = LookupStructMapping(rec)) return Value(m->StructToRecord(hostValueOfView(v)));
  return boxedOf(v);
}

Result boxInterface(const HostView& v) {
  switch (v.type->iface) {
    case HostIface::ValueIface: {
      Value held = v.as<Value>();
      return held.isAbsent() ? NIL : held;
    }
    case HostIface::Error: {
      Error* e = v.as<Error*>();
      if (!e) return NIL;
      // An ExInfo is already a language object and is returned as itself; other errors are wrapped
      // as host pointers.
      if (ExInfo* x = asExInfo(e)) return Value(static_cast<Object*>(x));
      return Value(NewBoxed(HostValue::ofPtr(e, hostPointerTo(&hostErrorType))));
    }
    case HostIface::Any: {
      const HostValue& held = v.as<HostValue>();
      if (held.k == HostValue::K::None) return NIL;
      // A held language object is unwrapped. Other held values are wrapped directly, without the
      // rules BoxValue has for their kind.
      if (held.k == HostValue::K::Object) return Value(held.obj);
      return Value(NewBoxed(held));
    }
  }
  return NIL;
}

}  // namespace

Result BoxValue(const HostView& v) {
  if (!v.valid()) return new TypeError(HostValue::none(), "can't be boxed", nullptr);
  HostKind k = v.kind();
  // Language values come back unchanged.
  if (k == HostKind::Interface && v.readable) return boxInterface(v);
  // These kinds are refused before their contents are read. An unreadable null channel is
  // therefore an error, while a null slice, map or pointer gives NIL either way.
  bool scalarRead = k == HostKind::Bool || k == HostKind::Int || k == HostKind::String || k == HostKind::Chan ||
                    k == HostKind::Func;
  if (scalarRead && !v.readable) return notBoxable(v);
  switch (k) {
    case HostKind::Bool: {
      bool b = v.as<bool>();
      return boxPlain(v, &hostBoolType, BooleanType, FALSE_VALUE, Value::Bool(b));
    }
    case HostKind::Int: {
      int64_t i = v.as<int64_t>();
      return boxPlain(v, &hostIntType, IntType, MakeInt(0), MakeInt(i));
    }
    case HostKind::Float32:
    // There is no check for the plain type here: a named float type gives a language float too.
    case HostKind::Float64: return Value::MakeFloat(hostReadFloat(k, v.addr));
    case HostKind::Slice:
    case HostKind::Array: return boxList(v);
    case HostKind::Chan:
      if (!v.handle()) return NIL;
      return ChanType->Box(hostValueOfView(v));
    case HostKind::Func: return NativeFnType->Box(hostValueOfView(v));
    case HostKind::Map: return boxTable(v);
    case HostKind::Pointer:
    case HostKind::Struct: return boxPointerOrRecord(v);
    case HostKind::String: {
      // Checked here and not through boxPlain, whose arguments are evaluated first and would
      // create the string even for a refused type.
      if (v.type != &hostStringType)
        return Result(Value(&theEmptyString), new TypeError(hostValueOfView(v), "can't be boxed as", StringType));
      return Value(NewString(v.as<std::string_view>()));
    }
    case HostKind::Interface: return notBoxable(v);
    // Kinds without a case of their own, such as a single Int64 or Uint8, stay host values inside
    // a Boxed.
    default: return boxedOf(v);
  }
}

Result ToQuenk(const HostValue& h) {
  return withHostView(h, [](const HostView& v) { return BoxValue(v); });
}

}  // namespace qk::vm
