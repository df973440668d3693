// UUID: a universally unique identifier held as its canonical text (36
// characters: lower-case hexadecimal groups of 8, 4, 4, 4 and 12 joined by
// "-"), printed as #uuid "...".
#pragma once

#include <string_view>

#include "vm/data/value.h"

namespace qk::vm {

class UUID final : public Object {
 public:
  static constexpr Kind kKind = Kind::UUID;
  static constexpr uint32_t kCaps = CAP_HASHABLE | CAP_EQUALS;
  UUID(const char* text, size_t len) : Object(Kind::UUID, kCaps), val(text), len_(len) {}

  std::string_view Val() const { return {val, len_}; }

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
  uint32_t Hash() override;
  bool Equals(Value other) override;

  const char* const val;  // the canonical text

 private:
  size_t len_;
};

// A UUID of text that is already canonical (freshly generated ones).
UUID* NewUUID(std::string_view canonical);
// The UUID written by text, in any letter case, also in the lenient form
// whose groups may be shorter (zero-filled on the left) and whose fourth
// group may be longer (its last four digits count). Null when it is none.
UUID* ParseUUID(std::string_view text);

// Sets UUIDType's Box (called by the value start-up).
void initUUIDType();

}  // namespace qk::vm
