// Small host types for the boxing and host-record tests.
#pragma once

#include <cstddef>
#include <string_view>

#include "vm/host/host_func.h"
#include "vm/host/host_record.h"
#include "vm/data/host_type.h"

namespace qk::vm::testing {

// A host object with methods on its pointer type and one private field.
struct Counter {
  int64_t N = 0;
  std::string_view Label;
  // All three fields are public in C++, which keeps Counter a standard-layout type, as offsetof in
  // hostType requires; hidden is private only through the false in its HostField entry.
  int64_t hidden = 7;

  // Changes N in place and returns the new total: on a fresh Counter, Add(5) and then Add(2) give
  // 5 and 7.
  int64_t Add(int64_t k) {
    N += k;
    return N;
  }
  // Hands back the caller's view and ignores Label, so the result is valid only as long as the
  // text behind prefix.
  std::string_view Describe(std::string_view prefix) const { return prefix; }

  // Both tables are function-local statics, built on the first call, so repeated calls give the
  // same address.
  static const HostType* hostType() {
    static const HostField fields[] = {
        QK_HOST_FIELD(Counter, N, ""),
        QK_HOST_FIELD(Counter, Label, ""),
        HostField{"hidden", &hostIntType, offsetof(Counter, hidden), false},
    };
    static const HostType t{.fullName = "main.Counter", .bareName = "Counter", .kind = HostKind::Struct,
                            .size = sizeof(Counter), .fields = fields};
    return &t;
  }
  // Passed to hostPtrType as a function rather than a finished table; the span it returns points
  // at static storage.
  static std::span<const HostMethod> methods() {
    static const HostMethod ms[] = {hostMethod<&Counter::Add>("Add"), hostMethod<&Counter::Describe>("Describe")};
    return ms;
  }
  static const HostType* hostPtrType() {
    static const HostType t{.fullName = "*main.Counter", .kind = HostKind::Pointer, .size = sizeof(void*),
                            .elem = hostType(), .methods = methods};
    return &t;
  }
};

// A host record like the file status of the "os" namespace.
struct Stat {
  // The numeric fields have no initialisers, so a Stat declared without braces holds indeterminate
  // numbers until they are set.
  std::string_view Name;
  int64_t Size;
  bool IsDir;
  uint64_t Mode;
  Value Headers;
  int64_t Skipped;
  double Ratio;
  int64_t secret;

  // The tags cover a plain name, one ending in a question mark, no tag, a tag under another key, a
  // dash and an empty name.
  static const HostType* hostType() {
    static const HostField fields[] = {
        QK_HOST_FIELD(Stat, Name, "quenk:\"name\""),
        QK_HOST_FIELD_T(Stat, Size, &hostInt64Type, "quenk:\"size\""),
        QK_HOST_FIELD(Stat, IsDir, "quenk:\"dir?\""),
        QK_HOST_FIELD(Stat, Mode, ""),
        QK_HOST_FIELD(Stat, Headers, "json:\"h\""),
        QK_HOST_FIELD(Stat, Skipped, "quenk:\"-\""),
        QK_HOST_FIELD(Stat, Ratio, "quenk:\"\""),
        HostField{"secret", &hostIntType, offsetof(Stat, secret), false},
    };
    static const HostType t{.fullName = "main.Stat", .bareName = "Stat", .kind = HostKind::Struct,
                            .size = sizeof(Stat), .fields = fields};
    return &t;
  }
};

// Named host types built on the boolean, integer and text kinds.
inline const HostType myBoolType{.fullName = "main.Flag", .bareName = "Flag", .kind = HostKind::Bool,
                                 .size = sizeof(bool)};
inline const HostType myIntType{.fullName = "main.Count", .bareName = "Count", .kind = HostKind::Int,
                                .size = sizeof(int64_t)};
inline const HostType myTextType{.fullName = "main.Name", .bareName = "Name", .kind = HostKind::String,
                                 .size = sizeof(std::string_view)};

}  // namespace qk::vm::testing
