/*
 * Parses, boxes, prints and compares UUIDs, all on their canonical lower-case text. ParseUUID
 * lowers the case, accepts text that already fits the pattern, and otherwise tries to repair its
 * groups; boxUUID offers the same parsing to host strings. Because parsing ends in one spelling
 * per identifier, hashing and equality can work on the characters alone.
 */
#include "vm/data/uuid.h"

#include <string>

#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/host_value.h"
#include "vm/data/types.h"

namespace qk::vm {
namespace {

constexpr size_t kGroupWidths[5] = {8, 4, 4, 4, 12};

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The canonical pattern: ^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$
bool isCanonical(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < 36; i++) {
    // The dashes follow groups of 8, 4, 4 and 4 digits: 8, then 8 + 1 + 4 = 13, then 18 and 23.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !isLowerHex(s[i])) return false;
  }
  return true;
}

// Lower-case text whose groups are short, or whose fourth group is long,
// made canonical; false when it cannot be.
bool normalizeLenientUUID(std::string_view s, std::string& out) {
  size_t group = 0, start = 0;
  out.clear();
  // One group is handled per pass: "1-2-3-4-5" becomes "00000001-0002-0003-0004-000000000005".
  while (true) {
    size_t dash = s.find('-', start);
    std::string_view g = s.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    // The group bound must be tested before kGroupWidths is indexed. A trailing dash leaves an
    // empty last group and fails here too.
    if (group >= 5 || g.empty()) return false;
    for (char c : g)
      if (!isLowerHex(c)) return false;
    size_t w = kGroupWidths[group];
    if (g.size() > w) {
      // Index 3 is the fourth group, where "12345" is cut to "2345"; an overlong group elsewhere
      // fails.
      if (group != 3) return false;
      g = g.substr(g.size() - w);
    }
    if (group > 0) out += '-';
    out.append(w - g.size(), '0');
    out += g;
    group++;
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // Running out of text early, as "1-2-3" does, leaves fewer than five groups.
  return group == 5;
}

Result boxUUID(ValueType* self, const HostValue& h) {
  std::string_view text;
  if (!hostStringOf(h, text)) return refuseBox(self, h);
  if (UUID* u = ParseUUID(text)) return Value(u);
  return Errorf("invalid UUID: %s", text);
}

}  // namespace

// The text is not checked here. It needs storage of its own, since ParseUUID passes views of local
// strings that die when it returns.
UUID* NewUUID(std::string_view canonical) { return new UUID(gcStrdup(canonical), canonical.size()); }

UUID* ParseUUID(std::string_view text) {
  std::string lower(text);
  // Only ASCII letters change, so the length stays the same and other bytes are left for the digit
  // checks to reject.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (isCanonical(lower)) return NewUUID(lower);
  std::string fixed;
  if (normalizeLenientUUID(lower, fixed) && isCanonical(fixed)) return NewUUID(fixed);
  return nullptr;
}

ValueType* UUID::Type() { return UUIDType; }

void UUID::Print(std::string& out) {
  out += "#uuid \"";
  out += Val();
  out += '"';
}

HostValue UUID::Unbox() { return HostValue::ofString(val, len_); }
uint32_t UUID::Hash() { return hashString(Val()); }
// The kind test has to come first because as() casts without checking.
bool UUID::Equals(Value other) { return other.is<UUID>() && other.as<UUID>()->Val() == Val(); }

void initUUIDType() { theUUIDType.box = boxUUID; }

}  // namespace qk::vm
