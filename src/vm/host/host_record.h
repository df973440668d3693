// Host records: host structures registered as record types, so that a
// builtin answering with a host structure gives the language a record, keyword
// by field. Fields are exposed by the structure's field descriptors; a field's
// keyword comes from its `quenk` tag ("-" leaves it out), else from its name
// in kebab case. And the opposite direction: filling a host variable or list
// from a language value (unboxInto, unboxSliceInto).
#pragma once

#include <string>
#include <string_view>

#include "vm/host/host_func.h"
#include "vm/data/host_type.h"
#include "vm/engine/record.h"
#include "vm/data/value.h"

namespace qk::vm {

// A settable view of a host variable.
struct HostTarget {
  const HostType* type;
  void* addr;
};

// Turns one host field into a language value; never fails.
using FieldConverter = Value (*)(const HostView& field);

class StructMapping : public GcObject {
 public:
  StructMapping(RecordType* rt, const HostType* host, GcVector<int> fieldMap, GcVector<FieldConverter> converters)
      : RecType(rt), HostTypeDesc(host), fieldMap_(std::move(fieldMap)), converters_(std::move(converters)) {}

  // A record of RecType from a host record of HostTypeDesc or a present
  // pointer to one; the record keeps the value given as its origin.
  Record* StructToRecord(const HostValue& h) const;

  RecordType* const RecType;
  const HostType* const HostTypeDesc;  // never a pointer type

 private:
  GcVector<int> fieldMap_;  // record field i comes from host field fieldMap_[i]
  GcVector<FieldConverter> converters_;
};

// Registers a host structure type (a pointer type stands for the type it
// points to) as the record type `name`; a type registered before gives its
// first mapping. A type that is not a structure stops the program.
StructMapping* RegisterStructType(const HostType* t, std::string_view name);
template <class T>
StructMapping* RegisterStruct(std::string_view name) {
  return RegisterStructType(hostTypeOf<T>(), name);
}
// The mapping of a host structure type, or of the type a pointer type points
// to; null when it is not registered.
StructMapping* LookupStructMapping(const HostType* t);

// RemoteAddr -> remote-addr, URI -> uri, HTTPServer -> http-server.
std::string camelToKebab(std::string_view s);

// Fills the host variable from a language value: "cannot convert %s (%s) to
// %s" when no rule fits, and then nothing is stored.
Error* unboxInto(HostTarget target, Value v);
// Fills a host list variable from a sequence (no seq or the empty list give
// an empty list).
Error* unboxSliceInto(HostTarget target, Object* seq);

// Makes the empty registry of host records (value start-up).
void hostRecordStartup();

// A field descriptor from a member: its name, the descriptor of its C++
// type (or one given), its offset, exported, with its tag text.
#define QK_HOST_FIELD(Struct, member, tag) \
  ::qk::vm::HostField { #member, ::qk::vm::hostTypeOf<decltype(Struct::member)>(), offsetof(Struct, member), true, tag }
#define QK_HOST_FIELD_T(Struct, member, type, tag) \
  ::qk::vm::HostField { #member, type, offsetof(Struct, member), true, tag }

}  // namespace qk::vm
