/*
 * Hashes and compares the keys of both host tables and builds the immutable map on top of them. A
 * lookup uses HostKeyHash to pick a bucket and HostKeyEq to settle the match, so the two must
 * change together: keys that compare equal must hash equal. Assoc and Dissoc edit a private copy
 * before a new Map wraps it, while Seq, More and Next work from an array filled by entries.
 */
#include "vm/data/coll/host_map.h"

#include <bit>

#include "base/fmt.h"
#include "vm/data/hash.h"
#include "vm/data/string.h"
#include "vm/data/types.h"

namespace qk::vm {

// An unnamed host type, as a table type is.
const HostType hostTableType{"map[vm.Value]vm.Value", ""};

namespace {

bool contentKind(Kind k) {
  return k == Kind::String || k == Kind::Keyword || k == Kind::Symbol;
}

// Call this only once contentKind has accepted the kind, because the default branch casts whatever
// remains to Symbol.
std::string_view contentOf(Value v) {
  switch (v.kind()) {
    case Kind::String: return v.as<String>()->view();
    case Kind::Keyword: return v.as<Keyword>()->view();
    default: return v.as<Symbol>()->view();
  }
}

}  // namespace

size_t HostKeyHash::operator()(Value v) const {
  switch (v.tag()) {
    case Value::Tag::Int:
    case Value::Tag::Char: return hashUint64(static_cast<uint64_t>(v.asInt()));
    case Value::Tag::Float:
    case Value::Tag::Float32: {
      double d = v.asFloat();
      return d == 0 ? 0 : hashUint64(std::bit_cast<uint64_t>(d));  // 0.0 and -0.0 are one key
    }
    case Value::Tag::Obj: break;
  }
  Object* o = v.asObject();
  if (!o) return 0;
  Kind k = o->kind();
  // Adding the kind gives a String and a Keyword with the same text different hashes, matching
  // HostKeyEq, which tells them apart.
  if (contentKind(k)) return hashString(contentOf(v)) + static_cast<size_t>(k);
  if (k == Kind::MapEntry) {
    auto* e = v.as<MapEntry>();
    // The halves hash recursively, so separately allocated entries with equal halves share a hash.
    // The factor 31 makes order count: half hashes 1 and 2 give 33, while 2 and 1 give 63.
    return (*this)(e->key) * 31 + (*this)(e->val);
  }
  return std::hash<const void*>()(o);
}

bool HostKeyEq::operator()(Value a, Value b) const {
  if (a.tag() != b.tag()) return false;
  switch (a.tag()) {
    case Value::Tag::Int:
    case Value::Tag::Char: return a.asInt() == b.asInt();
    case Value::Tag::Float:
    case Value::Tag::Float32: return a.asFloat() == b.asFloat();
    case Value::Tag::Obj: break;
  }
  Object* x = a.asObject();
  Object* y = b.asObject();
  if (x == y) return true;
  if (!x || !y || x->kind() != y->kind()) return false;
  if (contentKind(x->kind())) return contentOf(a) == contentOf(b);
  if (x->kind() == Kind::MapEntry) {
    auto* e = a.as<MapEntry>();
    auto* f = b.as<MapEntry>();
    return (*this)(e->key, f->key) && (*this)(e->val, f->val);
  }
  return false;
}

HostTable* newHostTable() { return gcNew<HostTable>(); }
HostElemTable* newHostElemTable() { return gcNew<HostElemTable>(); }

ValueType* Map::Type() { return MapType; }
HostValue Map::Unbox() { return HostValue::ofPtr(table, &hostTableType); }

ValueArray Map::entries() const {
  ValueArray out = newValueArray(static_cast<int64_t>(table->size()));
  int64_t i = 0;
  for (const auto& [k, v] : *table) out.data[i++] = Value(new MapEntry(k, v));
  return out;
}

Object* Map::Seq() { return seqOver<MapSeq>(entries()); }

Value Map::First() {
  if (table->empty()) return NIL;
  const auto& [k, v] = *table->begin();
  return new MapEntry(k, v);
}

Object* Map::More() {
  // With fewer than two entries nothing follows the first, and More answers with the empty list
  // where Next answers null.
  if (table->size() < 2) return EmptyList;
  return new MapSeq(entries(), 1);
}

Object* Map::Next() {
  if (table->size() < 2) return nullptr;
  return new MapSeq(entries(), 1);
}

Object* Map::Cons(Value v) { return NewCons(v, Seq()); }

Value Map::Assoc(Value k, Value v) {
  HostTable* t = gcNew<HostTable>(*table);
  // The erase must come first because emplace keeps an existing entry: with k already mapped to 1,
  // emplacing 2 alone would leave 1.
  t->erase(k);
  t->emplace(k, v);
  return new Map(t);
}

Value Map::Dissoc(Value k) {
  HostTable* t = gcNew<HostTable>(*table);
  t->erase(k);
  return new Map(t);
}

Value Map::Conj(Value v) {
  if (v.Type() != ArrayVectorType || v->RawCount() != 2) return this;
  return Assoc(v->ValueAt(MakeInt(0)), v->ValueAt(MakeInt(1)));
}

Value Map::Empty() { return new Map(newHostTable()); }

Value Map::ValueAtOr(Value k, Value dflt) {
  if (k.isNil()) return dflt;
  auto it = table->find(k);
  return it == table->end() ? dflt : it->second;
}

void Map::Print(std::string& out) {
  ItemPrinter p(out, "{", " ");
  for (const auto& [k, v] : *table) p.entry(k, v);
  p.close();
}

Result Map::Invoke(Args args) {
  if (args.size() == 1) return ValueAt(args[0]);
  if (args.size() == 2) return ValueAtOr(args[0], args[1]);
  return Errorf("wrong number of arguments %d", args.size());
}

Result boxHostTable(ValueType* self, const HostValue& h) {
  // The descriptor is matched by address, and that match is what justifies the cast from the
  // untyped pointer.
  if (h.k == HostValue::K::Ptr && h.type == &hostTableType && h.ptr) return Value(new Map(static_cast<HostTable*>(h.ptr)));
  return refuseBox(self, h);
}

}  // namespace qk::vm
