/*
 * Describes host types at run time and reads, converts, boxes and prints raw memory by those
 * descriptions. A HostView pairs a descriptor with an address, and the code here picks its path by
 * the descriptor's kind before touching the bytes. hostConvert lets hostConvertible rule out
 * unsupported pairs, so its later branches need no failure path. Descriptors are compared by
 * address, which is why pointer and slice types come from a locked cache holding one instance per
 * element type.
 */
#include "vm/data/host_type.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/error.h"
#include "base/fmt.h"
#include "base/gc.h"

namespace qk::vm {

// ---- The host's own types ----

#define QK_SCALAR(var, name, kind, ctype) \
  const HostType var{name, name, HostKind::kind, sizeof(ctype)};
QK_SCALAR(hostBoolType, "bool", Bool, bool)
QK_SCALAR(hostIntType, "int", Int, int64_t)
QK_SCALAR(hostInt8Type, "int8", Int8, int8_t)
QK_SCALAR(hostInt16Type, "int16", Int16, int16_t)
QK_SCALAR(hostInt32Type, "int32", Int32, int32_t)
QK_SCALAR(hostInt64Type, "int64", Int64, int64_t)
QK_SCALAR(hostUintType, "uint", Uint, uint64_t)
QK_SCALAR(hostUint8Type, "uint8", Uint8, uint8_t)
QK_SCALAR(hostUint16Type, "uint16", Uint16, uint16_t)
QK_SCALAR(hostUint32Type, "uint32", Uint32, uint32_t)
QK_SCALAR(hostUint64Type, "uint64", Uint64, uint64_t)
QK_SCALAR(hostUintptrType, "uintptr", Uintptr, uint64_t)
QK_SCALAR(hostFloat32Type, "float32", Float32, float)
QK_SCALAR(hostFloat64Type, "float64", Float64, double)
QK_SCALAR(hostStringType, "string", String, std::string_view)
#undef QK_SCALAR

const HostType hostAnyType{"interface {}", "", HostKind::Interface, sizeof(HostValue), nullptr, nullptr, 0,
                           HostIface::Any};
const HostType hostValueType{"vm.Value", "Value", HostKind::Interface, sizeof(Value), nullptr, nullptr, 0,
                             HostIface::ValueIface};
const HostType hostErrorType{"error", "error", HostKind::Interface, sizeof(Error*), nullptr, nullptr, 0,
                             HostIface::Error};

// These range tests need the integer kinds to stay consecutive in HostKind: a kind declared
// between Int and Int64 would count as a signed integer.
bool hostIsSignedInt(HostKind k) { return k >= HostKind::Int && k <= HostKind::Int64; }
bool hostIsUnsignedInt(HostKind k) { return k >= HostKind::Uint && k <= HostKind::Uintptr; }
bool hostIsFloat(HostKind k) { return k == HostKind::Float32 || k == HostKind::Float64; }

namespace {

// Composite descriptors made on demand, one per element type, kept for the
// life of the process. Their names are owned by the cache.
struct Composite {
  std::string name;
  HostType type;
};

const HostType* composite(HostKind kind, const HostType* elem, const char* prefix) {
  static std::mutex mu;
  static std::unordered_map<const HostType*, Composite*> caches[2];
  // Index 1 serves whatever is not a pointer; a third composite kind would need a cache of its
  // own, or it would be handed slice descriptors for the same element.
  auto& cache = caches[kind == HostKind::Pointer ? 0 : 1];
  std::lock_guard<std::mutex> g(mu);
  auto it = cache.find(elem);
  if (it != cache.end()) return &it->second->type;
  // The name must exist before the descriptor that points at its characters. Composite lives on
  // the heap and is never freed, so both addresses stay valid when the map rehashes. For int the
  // pointer name is *int, and a slice of that is []*int.
  auto* c = new Composite{std::string(prefix) + elem->fullName, {}};
  c->type = HostType{c->name.c_str(), "", kind, kind == HostKind::Pointer ? sizeof(void*) : sizeof(HostSlice), elem};
  cache.emplace(elem, c);
  return &c->type;
}

}  // namespace

const HostType* hostPointerTo(const HostType* elem) { return composite(HostKind::Pointer, elem, "*"); }
const HostType* hostSliceOf(const HostType* elem) { return composite(HostKind::Slice, elem, "[]"); }

// ---- Views ----

HostView HostView::field(size_t i) const {
  const HostField& f = type->fields[i];
  // Readability can only be lost on the way down: an exported field inside an unreadable struct is
  // still unreadable.
  return HostView{f.type, static_cast<const char*>(addr) + f.offset, readable && f.exported};
}

const HostType* hostTypeOfValue(const HostValue& h) {
  switch (h.k) {
    case HostValue::K::None: return nullptr;
    case HostValue::K::Bool: return &hostBoolType;
    case HostValue::K::Int: return &hostIntType;
    case HostValue::K::Float: return &hostFloat64Type;
    case HostValue::K::Char: return &hostInt32Type;
    case HostValue::K::String: return &hostStringType;
    case HostValue::K::Values: return hostSliceOf(&hostValueType);
    case HostValue::K::Object: return &hostValueType;
    case HostValue::K::Ptr: return h.type;
  }
  return nullptr;
}

HostValue hostValueOfView(const HostView& v) {
  if (!v.valid()) return HostValue::none();
  if (hostPointerShaped(v.kind())) return HostValue::ofPtr(v.handle(), v.type);
  // An opaque descriptor (no size given) is carried by reference.
  if (v.type->size == 0) return HostValue::ofPtr(const_cast<void*>(v.addr), v.type);
  // The copy separates the box from the viewed memory, so later writes there do not show in it.
  // The zero-size test has to come first, because there would be no bytes to copy.
  void* copy = gcAlloc(v.type->size);
  std::memcpy(copy, v.addr, v.type->size);
  return HostValue::ofPtr(copy, v.type);
}

// ---- Numbers ----

int64_t hostReadInt(HostKind k, const void* p) {
  // Int and Int64 share the default. The kind must be a signed integer, since any other would be
  // read as eight bytes.
  switch (k) {
    case HostKind::Int8: return *static_cast<const int8_t*>(p);
    case HostKind::Int16: return *static_cast<const int16_t*>(p);
    case HostKind::Int32: return *static_cast<const int32_t*>(p);
    default: return *static_cast<const int64_t*>(p);
  }
}

uint64_t hostReadUint(HostKind k, const void* p) {
  switch (k) {
    case HostKind::Uint8: return *static_cast<const uint8_t*>(p);
    case HostKind::Uint16: return *static_cast<const uint16_t*>(p);
    case HostKind::Uint32: return *static_cast<const uint32_t*>(p);
    default: return *static_cast<const uint64_t*>(p);
  }
}

double hostReadFloat(HostKind k, const void* p) {
  return k == HostKind::Float32 ? static_cast<double>(*static_cast<const float*>(p)) : *static_cast<const double*>(p);
}

void hostWriteInt(HostKind k, void* p, int64_t v) {
  // Narrowing keeps the low bits: 300 written as Uint8 becomes 44. Unsigned kinds are handled here
  // too, so -1 written as Uint16 becomes 65535.
  switch (k) {
    case HostKind::Int8: *static_cast<int8_t*>(p) = static_cast<int8_t>(v); return;
    case HostKind::Int16: *static_cast<int16_t*>(p) = static_cast<int16_t>(v); return;
    case HostKind::Int32: *static_cast<int32_t*>(p) = static_cast<int32_t>(v); return;
    case HostKind::Uint8: *static_cast<uint8_t*>(p) = static_cast<uint8_t>(v); return;
    case HostKind::Uint16: *static_cast<uint16_t*>(p) = static_cast<uint16_t>(v); return;
    case HostKind::Uint32: *static_cast<uint32_t*>(p) = static_cast<uint32_t>(v); return;
    case HostKind::Uint: case HostKind::Uint64: case HostKind::Uintptr:
      *static_cast<uint64_t*>(p) = static_cast<uint64_t>(v);
      return;
    default: *static_cast<int64_t*>(p) = v; return;
  }
}

void hostWriteFloat(HostKind k, void* p, double v) {
  if (k == HostKind::Float32) *static_cast<float*>(p) = static_cast<float>(v);
  else *static_cast<double*>(p) = v;
}

namespace {

bool isNumeric(HostKind k) { return hostIsSignedInt(k) || hostIsUnsignedInt(k) || hostIsFloat(k); }

// A double as a 64-bit integer without undefined behaviour: out of range and
// NaN give the most negative integer, as the common hardware conversion does.
int64_t floatToInt(double d) {
  // The limits are 2^63 and -2^63, both exact as doubles. The upper one is excluded because the
  // largest int64 is 2^63 - 1; the lower one is itself a valid result. The test must precede the
  // cast, which is undefined outside this range.
  if (std::isnan(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

}  // namespace

// ---- Assignability and conversion ----

bool hostAssignable(const HostType* from, const HostType* to) {
  if (!from || !to) return false;
  if (from == to) return true;
  // Of the interface descriptors only Any accepts other types; the value and error interfaces take
  // just their own.
  return to->kind == HostKind::Interface && to->iface == HostIface::Any;
}

bool hostConvertible(const HostType* from, const HostType* to) {
  if (!from || !to) return false;
  if (hostAssignable(from, to)) return true;
  HostKind a = from->kind, b = to->kind;
  if (isNumeric(a) && isNumeric(b)) return true;
  if (a == b && (a == HostKind::Bool || a == HostKind::String)) return true;
  // Text to bytes and back.
  if (a == HostKind::String && b == HostKind::Slice && to->elem->kind == HostKind::Uint8) return true;
  if (b == HostKind::String && a == HostKind::Slice && from->elem->kind == HostKind::Uint8) return true;
  // Pointers to the same element type, and lists of the same element type.
  if (a == b && (a == HostKind::Pointer || a == HostKind::Slice)) return from->elem == to->elem;
  return false;
}

bool hostConvert(const HostView& src, const HostType* to, void* dst) {
  if (!src.valid() || !to) return false;
  const HostType* from = src.type;
  if (from == to) {
    std::memcpy(dst, src.addr, to->size);
    return true;
  }
  // This has to precede the layout copy at the end: hostConvertible also accepts Any as a target,
  // and raw source bytes would then land where a HostValue is expected.
  if (to->kind == HostKind::Interface && to->iface == HostIface::Any) {
    *static_cast<HostValue*>(dst) = hostValueOfView(src);
    return true;
  }
  if (!hostConvertible(from, to)) return false;
  HostKind a = from->kind, b = to->kind;
  if (isNumeric(a) && isNumeric(b)) {
    if (hostIsFloat(b)) {
      double d = hostIsFloat(a)          ? hostReadFloat(a, src.addr)
                 : hostIsSignedInt(a)    ? static_cast<double>(hostReadInt(a, src.addr))
                                         : static_cast<double>(hostReadUint(a, src.addr));
      hostWriteFloat(b, dst, d);
    } else {
      // Integer targets are all reached through int64. A uint64 above its range keeps its bits, so
      // 2^64 - 1 becomes -1 here and is written as 2^64 - 1 again to an unsigned 64-bit target.
      int64_t i = hostIsFloat(a)         ? floatToInt(hostReadFloat(a, src.addr))
                  : hostIsSignedInt(a)   ? hostReadInt(a, src.addr)
                                         : static_cast<int64_t>(hostReadUint(a, src.addr));
      hostWriteInt(b, dst, i);
    }
    return true;
  }
  if (a == HostKind::String && b == HostKind::Slice) {
    const auto& s = src.as<std::string_view>();
    // The bytes are copied so that writes to the slice cannot change the text. The extra byte
    // keeps the request above zero for empty text and is not counted in the length.
    char* bytes = static_cast<char*>(gcAllocAtomic(s.size() + 1));
    std::memcpy(bytes, s.data(), s.size());
    *static_cast<HostSlice*>(dst) = HostSlice{bytes, s.size()};
    return true;
  }
  if (a == HostKind::Slice && b == HostKind::String) {
    const auto& sl = src.as<HostSlice>();
    *static_cast<std::string_view*>(dst) = std::string_view(gcStrdup({static_cast<const char*>(sl.data), sl.len}), sl.len);
    return true;
  }
  // Same storage layout: bool, text, pointers, lists.
  std::memcpy(dst, src.addr, to->size);
  return true;
}

// ---- Default text form ----

void hostFormat(std::string& out, const HostView& v) {
  if (!v.valid()) {
    out += "<invalid>";
    return;
  }
  if (v.type->format) {
    v.type->format(out, v.addr);
    return;
  }
  HostKind k = v.kind();
  if (hostIsSignedInt(k)) {
    out += std::to_string(hostReadInt(k, v.addr));
    return;
  }
  if (hostIsUnsignedInt(k)) {
    out += std::to_string(hostReadUint(k, v.addr));
    return;
  }
  switch (k) {
    case HostKind::Bool: out += v.as<bool>() ? "true" : "false"; return;
    case HostKind::Float32:
    case HostKind::Float64: out += Sprintf("%v", hostReadFloat(k, v.addr)); return;
    case HostKind::String: out += v.as<std::string_view>(); return;
    case HostKind::Struct: {
      out += '{';
      for (size_t i = 0; i < v.type->fields.size(); ++i) {
        if (i) out += ' ';
        hostFormat(out, v.field(i));
      }
      out += '}';
      return;
    }
    case HostKind::Slice:
    case HostKind::Array: {
      // A slice view points at a header holding data and len; an array view points at the first
      // element, and its length comes from the type.
      const void* data = k == HostKind::Slice ? v.as<HostSlice>().data : v.addr;
      size_t n = k == HostKind::Slice ? v.as<HostSlice>().len : v.type->len;
      out += '[';
      for (size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        hostFormat(out, HostView{v.type->elem, static_cast<const char*>(data) + i * v.type->elem->size, v.readable});
      }
      out += ']';
      return;
    }
    case HostKind::Interface:
      switch (v.type->iface) {
        case HostIface::Any: withHostView(v.as<HostValue>(), [&](const HostView& in) {
            if (in.valid()) hostFormat(out, in);
            else out += "<nil>";
            return 0;
          });
          return;
        case HostIface::ValueIface:
          if (v.as<Value>().isAbsent()) out += "<nil>";
          else v.as<Value>().Print(out);
          return;
        case HostIface::Error: {
          Error* e = v.as<Error*>();
          out += e ? e->Text() : "<nil>";
          return;
        }
      }
      return;
    default: {
      // A pointer prints as the address it holds and is not followed, so pointers in a cycle
      // cannot make this recurse. Other kinds left here print where their storage is.
      void* p = hostPointerShaped(k) ? v.handle() : const_cast<void*>(v.addr);
      if (!p) out += "<nil>";
      else out += Sprintf("%p", p);
      return;
    }
  }
}

// ---- Struct tags ----

bool hostTagLookup(std::string_view tag, std::string_view key, std::string& value) {
  // Reads pairs of the form name:"text" one after another until the name matches. With db as the
  // key, json:"a" db:"b" skips the first pair and yields b. The output value is assigned only on a
  // match.
  size_t i = 0;
  while (i < tag.size()) {
    while (i < tag.size() && tag[i] == ' ') ++i;
    size_t start = i;
    while (i < tag.size() && tag[i] > ' ' && tag[i] != ':' && tag[i] != '"' && tag[i] != 0x7f) ++i;
    // The length test guards the two reads after it. A malformed pair ends the search, so pairs
    // behind it are not found.
    if (i == start || i + 1 >= tag.size() || tag[i] != ':' || tag[i + 1] != '"') return false;
    std::string_view name = tag.substr(start, i - start);
    i += 2;
    std::string v;
    while (i < tag.size() && tag[i] != '"') {
      // The backslash is dropped and the next character taken as it stands, so an escaped quote
      // does not end the text.
      if (tag[i] == '\\' && i + 1 < tag.size()) ++i;
      v += tag[i++];
    }
    if (i >= tag.size()) return false;
    ++i;
    if (name == key) {
      value = std::move(v);
      return true;
    }
  }
  return false;
}

}  // namespace qk::vm
