/*
 * Converts between host structures and language records, and fills host variables from language
 * values. Registering a structure type fixes its keywords, its field order and one converter per
 * field, and StructToRecord later replays that plan without inspecting field kinds again. In the
 * other direction unboxInto picks a rule by target kind and hands lists to unboxSliceInto, which
 * calls it back for each element. Registration and lookup share one locked registry, which
 * hostRecordStartup must create first.
 */
#include "vm/host/host_record.h"

#include <cstring>
#include <mutex>

#include "vm/host/boxed.h"
#include "base/fmt.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/string.h"
#include "base/utf8.h"

namespace qk::vm {

namespace {

// Every access to byType in registration and lookup holds mu. Keys are descriptor addresses, so
// two descriptors with the same name are still separate entries.
struct StructRegistry {
  std::mutex mu;
  GcUnorderedMap<const HostType*, StructMapping*> byType;
};
// Null until hostRecordStartup runs; registration and lookup dereference it unchecked.
StructRegistry* structMappings = nullptr;

// Indexed by the numeric value of the kind, so the table must keep the order of the HostKind
// enumerators.
const char* kindName(HostKind k) {
  static const char* const names[] = {
      "invalid", "bool", "int", "int8", "int16", "int32", "int64", "uint", "uint8", "uint16", "uint32", "uint64",
      "uintptr", "float32", "float64", "complex64", "complex128", "array", "chan", "func", "interface", "map",
      "ptr", "slice", "string", "struct", "unsafe.Pointer",
  };
  return names[static_cast<size_t>(k)];
}

// ---- Field converters, one per field kind ----

Value convertBool(const HostView& f) { return Value::Bool(f.as<bool>()); }
Value convertInt(const HostView& f) { return MakeInt(hostReadInt(f.kind(), f.addr)); }
Value convertUint(const HostView& f) { return MakeInt(static_cast<int64_t>(hostReadUint(f.kind(), f.addr))); }
Value convertFloat(const HostView& f) { return Value::MakeFloat(hostReadFloat(f.kind(), f.addr)); }
Value convertText(const HostView& f) { return NewString(f.as<std::string_view>()); }
// An absent slot becomes NIL, so a record field holds a present value.
Value convertValueSlot(const HostView& f) {
  Value v = f.as<Value>();
  return v.isAbsent() ? NIL : v;
}
// A FieldConverter has no way to report an error, so a failed boxing reads as NIL.
Value convertBoxing(const HostView& f) {
  Result r = BoxValue(f);
  return r.err ? NIL : r.val;
}

// Tests run from specific to general. Uintptr is kept out of the unsigned case and, like
// structures, lists and pointers, ends in convertBoxing.
FieldConverter converterFor(const HostType* t) {
  HostKind k = t->kind;
  if (k == HostKind::Bool) return convertBool;
  if (hostIsSignedInt(k)) return convertInt;
  if (hostIsUnsignedInt(k) && k != HostKind::Uintptr) return convertUint;
  if (hostIsFloat(k)) return convertFloat;
  if (k == HostKind::String) return convertText;
  if (k == HostKind::Interface && t->iface == HostIface::ValueIface) return convertValueSlot;
  // Other interface slots: NIL when empty, else the held value boxed (the
  // boxing rules of interface slots say just that).
  return convertBoxing;
}

}  // namespace

// A second call would replace the registry and lose the mappings made so far.
void hostRecordStartup() { structMappings = new (gcAllocRoot(sizeof(StructRegistry))) StructRegistry(); }

// Decodes to runes first so that neighbours can be compared by index. Only ASCII capitals are
// lowered or split; other runes are copied through.
std::string camelToKebab(std::string_view s) {
  GcVector<int32_t> runes;
  for (size_t i = 0; i < s.size();) {
    int32_t r;
    i += static_cast<size_t>(decodeRune(s.substr(i), r));
    runes.push_back(r);
  }
  auto upper = [](int32_t r) { return r >= 'A' && r <= 'Z'; };
  auto lower = [](int32_t r) { return r >= 'a' && r <= 'z'; };
  std::string out;
  for (size_t i = 0; i < runes.size(); ++i) {
    int32_t r = runes[i];
    if (!upper(r)) {
      appendRune(out, r);
      continue;
    }
    if (i > 0 && (!upper(runes[i - 1]) || (i + 1 < runes.size() && lower(runes[i + 1])))) out += '-';
    out += static_cast<char>(r - 'A' + 'a');
  }
  return out;
}

StructMapping* RegisterStructType(const HostType* t, std::string_view name) {
  // Strips one pointer level only; a pointer to a pointer fails the structure check below.
  if (t && t->kind == HostKind::Pointer && t->elem) t = t->elem;
  if (!t || t->kind != HostKind::Struct)
    raise(Errorf("RegisterStructType: expected struct, got %s", kindName(t ? t->kind : HostKind::Invalid)));
  std::lock_guard<std::mutex> g(structMappings->mu);
  auto it = structMappings->byType.find(t);
  // The name passed on a repeated registration is ignored.
  if (it != structMappings->byType.end()) return it->second;

  GcVector<Value> keywords;
  GcVector<int> fieldMap;
  GcVector<FieldConverter> converters;
  // The three lists grow together, so index i means the same record field in each. If host field 1
  // of three is skipped, fieldMap is {0, 2} and record field 1 reads host field 2.
  for (size_t i = 0; i < t->fields.size(); ++i) {
    const HostField& f = t->fields[i];
    if (!f.exported) continue;
    std::string tag;
    bool tagged = hostTagLookup(f.tag ? f.tag : "", "quenk", tag);
    if (tagged && tag == "-") continue;
    // An empty tag counts as no tag and falls back to the field name.
    keywords.push_back(InternKeyword(tag.empty() ? camelToKebab(f.name) : tag));
    fieldMap.push_back(static_cast<int>(i));
    converters.push_back(converterFor(f.type));
  }
  RecordType* rt = NewRecordType(name, Args(keywords.data(), keywords.size()));
  auto* m = new StructMapping(rt, t, std::move(fieldMap), std::move(converters));
  structMappings->byType.emplace(t, m);
  return m;
}

StructMapping* LookupStructMapping(const HostType* t) {
  if (!t) return nullptr;
  if (t->kind == HostKind::Pointer && t->elem) t = t->elem;
  std::lock_guard<std::mutex> g(structMappings->mu);
  auto it = structMappings->byType.find(t);
  return it == structMappings->byType.end() ? nullptr : it->second;
}

// A null pointer, or a value not of pointer kind, gives a record whose fields are all NIL.
Record* StructMapping::StructToRecord(const HostValue& h) const {
  // A host record or a pointer to one: either way `ptr` addresses the record.
  HostView v{HostTypeDesc, h.k == HostValue::K::Ptr ? h.ptr : nullptr};
  int64_t n = RecType->FieldCount();
  // The extra slot keeps the request above zero bytes for a structure with no exposed fields.
  auto* slots = static_cast<Value*>(gcAlloc(sizeof(Value) * static_cast<size_t>(n + 1)));
  for (int64_t i = 0; i < n; ++i)
    slots[i] = v.addr ? converters_[i](v.field(static_cast<size_t>(fieldMap_[i]))) : NIL;
  return NewRecordFromParts(RecType, slots, EmptyPersistentMap, h);
}

// ---- Language values into host variables ----

namespace {

// Type() is asked only of a present value; an absent one is reported as nil.
Error* cannotConvert(Value v, const HostType* to) {
  return Errorf("cannot convert %s (%s) to %s", v, v.isAbsent() ? std::string_view("nil") : v.Type()->Name(),
                to->fullName);
}

}  // namespace

// The direct rules come first and return on success. A value that matches none, such as a boxed
// pointer of an unassignable type, falls through to the general host conversion at the end.
Error* unboxInto(HostTarget target, Value v) {
  const HostType* t = target.type;
  HostKind k = t->kind;
  if (k == HostKind::Bool && v.isBool()) {
    *static_cast<bool*>(target.addr) = v.isTrue();
    return nullptr;
  }
  if ((hostIsSignedInt(k) || hostIsUnsignedInt(k)) && v.isInt()) {
    hostWriteInt(k, target.addr, v.asInt());
    return nullptr;
  }
  // Integers are accepted for float targets too; above 2^53 the conversion to double may round.
  if (hostIsFloat(k) && (v.isInt() || v.isAnyFloat())) {
    hostWriteFloat(k, target.addr, v.isInt() ? static_cast<double>(v.asInt()) : v.asFloat());
    return nullptr;
  }
  if (k == HostKind::Pointer && v.is<Boxed>()) {
    const HostValue& h = v.as<Boxed>()->HostVal();
    if (hostAssignable(hostTypeOfValue(h), t)) {
      *static_cast<void**>(target.addr) = h.ptr;
      return nullptr;
    }
  }
  // The list rule returns whatever unboxSliceInto gives, so a failed element does not fall back to
  // the general rule.
  if (k == HostKind::Slice && v.has(CAP_SEQUABLE)) return unboxSliceInto(target, v.isNil() ? nullptr : v->Seq());
  // The target receives a view of the text, not its own copy of the characters.
  if (k == HostKind::String && (v.is<String>() || v.is<Keyword>())) {
    *static_cast<std::string_view*>(target.addr) = textOf(v);
    return nullptr;
  }
  // A function slot takes a language function as a host callback.
  if (k == HostKind::Func && t->sig && v.has(CAP_FN)) {
    *static_cast<const HostFunc**>(target.addr) = hostCallback(v, t);
    return nullptr;
  }
  // A slot for language values takes the value itself.
  if (k == HostKind::Interface && t->iface == HostIface::ValueIface && v.isPresent()) {
    *static_cast<Value*>(target.addr) = v;
    return nullptr;
  }
  // The general rule: the value's host form, assigned or converted.
  HostValue h = v.isPresent() ? v.Unbox() : HostValue::none();
  bool ok = withHostView(h, [&](const HostView& src) {
    if (!src.valid()) return false;
    // Convert into scratch storage first, so that a failure stores nothing.
    void* tmp = gcAlloc(t->size ? t->size : 1);
    if (!hostConvert(src, t, tmp)) return false;
    std::memcpy(target.addr, tmp, t->size);
    return true;
  });
  return ok ? nullptr : cannotConvert(v, t);
}

// Elements are gathered in a fresh buffer and the target is written last, so a failing element
// leaves the old list in place.
Error* unboxSliceInto(HostTarget target, Object* seq) {
  const HostType* elem = target.type->elem;
  // A zero-sized element still takes one byte, which keeps the allocation and the stride above
  // zero.
  size_t size = elem->size ? elem->size : 1;
  size_t cap = 8, n = 0;
  char* data = static_cast<char*>(gcAlloc(cap * size));
  for (Object* s = seq; !SeqIsEmpty(s); s = s->Next()) {
    // Capacity doubles from 8: the ninth element moves the first 8 into a buffer of 16. Element
    // addresses are computed from data after this step, since the buffer may have moved.
    if (n == cap) {
      char* bigger = static_cast<char*>(gcAlloc(2 * cap * size));
      std::memcpy(bigger, data, n * size);
      data = bigger;
      cap *= 2;
    }
    if (Error* e = unboxInto(HostTarget{elem, data + n * size}, s->First())) return e;
    ++n;
  }
  *static_cast<HostSlice*>(target.addr) = HostSlice{data, n};
  return nullptr;
}

}  // namespace qk::vm
