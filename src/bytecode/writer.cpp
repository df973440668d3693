/*
 * Turns a pool of runtime constants and code chunks into the byte form of a module in two passes.
 * The builder first walks each constant to collect the strings and chunks its encoding will refer
 * to, and Build snapshots the result as a Module. The encoder then walks the same constants again
 * and writes them, replacing strings and chunks with table indexes. The two walks must agree: a
 * string that the second needs and the first did not intern fails the write. Both count depth and
 * keep a stack of open atoms, so nested or self-holding values end in an Error instead of endless
 * recursion.
 */
#include "bytecode/writer.h"

#include <gmp.h>

#include <algorithm>

#include "vm/data/coll/array_vector.h"
#include "vm/ref/atom.h"
#include "vm/data/num/bigint.h"
#include "vm/engine/code_chunk.h"
#include "vm/engine/consts.h"
#include "base/fmt.h"
#include "vm/engine/func.h"
#include "vm/data/instant.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/engine/record.h"
#include "vm/data/regex.h"
#include "vm/engine/source_map.h"
#include "vm/data/string.h"
#include "base/thread.h"
#include "vm/data/uuid.h"
#include "vm/engine/var.h"

namespace qk::bytecode {

using vm::Kind;
using vm::Value;

namespace {

Error* tooDeep() { return vm::Errorf("value nested deeper than %d levels cannot be serialized", kMaxValueDepth); }
Error* cyclicAtom() { return errors::New("an atom that holds itself cannot be serialized"); }
Error* unsupported(Value v) { return vm::Errorf("unsupported value type for serialization: %T", v); }

// A top-level constant has depth 0 and a value at exactly kMaxValueDepth still passes. The native
// stack is checked as well, because both walks recurse and may run out of stack before they reach
// the depth limit.
bool nestingExhausted(int depth) { return depth > kMaxValueDepth || vm::stackNearlyExhausted(); }

// The magnitude of z, big-endian, without leading zero bytes (empty for 0).
std::string magnitudeBytes(mpz_srcptr z) {
  // mpz_sizeinbase reports one digit for zero, so without this return zero would not come out as
  // an empty string.
  if (mpz_sgn(z) == 0) return {};
  // Rounds the bit length up to whole bytes: 256 has 9 bits, so (9 + 7) / 8 = 2 bytes, exported as
  // 01 00. The export ignores the sign, which the caller writes separately.
  size_t n = (mpz_sizeinbase(z, 2) + 7) / 8;
  std::string out(n, '\0');
  size_t written = 0;
  mpz_export(out.data(), &written, 1, 1, 1, 0, z);
  out.resize(written);
  return out;
}

}  // namespace

// ---- ModuleBuilder ----

void ModuleBuilder::internString(std::string_view s) {
  // The key is copied once for the lookup and again for the map, then moved into the list. The
  // index is the list size before the push, so the third distinct string gets 2. Indexes stay
  // valid because strings are only appended.
  std::string key(s);
  if (strIndex_.count(key)) return;
  strIndex_.emplace(key, strings_.size());
  strings_.push_back(std::move(key));
}

// Chunks are told apart by address here, so two chunk objects with equal words both get an entry.
// The source file names are interned on first sight because writeChunks refers to them through the
// string table.
int64_t ModuleBuilder::AddChunk(vm::CodeChunk* c) {
  auto it = chunkIndex_.find(c);
  if (it != chunkIndex_.end()) return it->second;
  for (const vm::SourceMapEntry& e : vm::Entries(c->GetSourceMap())) internString(e.Info.File);
  int64_t index = static_cast<int64_t>(chunkObjs_.size());
  chunkObjs_.push_back(c);
  chunkIndex_.emplace(c, index);
  return index;
}

// Setting a name again changes the index in place and keeps the entry's position. The chunk it
// pointed to before stays in the chunk list, since other indexes already depend on the order of
// that list.
void ModuleBuilder::SetNSEntry(std::string_view name, vm::CodeChunk* chunk) {
  internString(name);
  int64_t index = AddChunk(chunk);
  for (nsEntry& e : nsTable_)
    if (e.name == name) {
      e.chunk = index;
      return;
    }
  nsTable_.push_back(nsEntry{std::string(name), index});
}

// The value joins the pool only after its walk succeeds. Strings and chunks gathered before a
// failure remain in the builder.
Error* ModuleBuilder::AddConst(Value v) {
  if (Error* e = internStringsForValue(v, 0)) return e;
  consts_.push_back(v);
  return nullptr;
}

// Mirrors writeValue case by case: whatever that method passes to writeStringRef or findChunkIndex
// has to be registered here. A new kind that refers to a string therefore needs a case in both.
Error* ModuleBuilder::internStringsForValue(Value v, int depth) {
  // Immediates refer to no string or chunk. An absent value is let through because a record's slot
  // or extra part may be absent; writeValue decides whether that is acceptable.
  if (v.isAbsent() || v.isImmediate()) return nullptr;
  if (nestingExhausted(depth)) return tooDeep();
  switch (v.kind()) {
    case Kind::Func: {
      auto* f = v.as<vm::Func>();
      internString(f->FuncName());
      // A function's chunk enters the module through this call, even when the function sits deep
      // inside a collection, so findChunkIndex can later find its words.
      AddChunk(f->Chunk());
      return nullptr;
    }
    case Kind::String:
    case Kind::Keyword:
    case Kind::Symbol:
      internString(vm::textOf(v));
      return nullptr;
    case Kind::UUID:
      internString(v.as<vm::UUID>()->Val());
      return nullptr;
    case Kind::Regex:
      internString(v.as<vm::Regex>()->Pattern());
      return nullptr;
    case Kind::Instant:
      internString(v.as<vm::Instant>()->Val());
      return nullptr;
    case Kind::Var: {
      auto* var = v.as<vm::Var>();
      internString(var->NS());
      internString(var->VarName());
      return nullptr;
    }
    case Kind::RecordType: {
      auto* t = v.as<vm::RecordType>();
      internString(t->Name());
      for (Value f : t->Fields()) internString(vm::textOf(f));
      return nullptr;
    }
    case Kind::Record: {
      auto* r = v.as<vm::Record>();
      vm::RecordType* t = r->GetRecordType();
      internString(t->Name());
      for (Value f : t->Fields()) internString(vm::textOf(f));
      // Slot values and the extra entries can themselves hold strings, functions or atoms, so they
      // are walked one level deeper than the record.
      for (Value slot : r->FixedFields())
        if (Error* e = internStringsForValue(slot, depth + 1)) return e;
      return internStringsForValue(r->Extra(), depth + 1);
    }
    case Kind::List:
      // The walk stops at a null link or at a node with count 0, so an empty list visits nothing.
      for (auto* l = v.as<vm::List>(); l && l->count > 0; l = l->next)
        if (Error* e = internStringsForValue(l->first, depth + 1)) return e;
      return nullptr;
    case Kind::ArrayVector:
      for (Value x : v.as<vm::ArrayVector>()->elements())
        if (Error* e = internStringsForValue(x, depth + 1)) return e;
      return nullptr;
    case Kind::PersistentSet: {
      vm::ValueArray items = v.as<vm::PersistentSet>()->entries();
      for (int64_t i = 0; i < items.size; i++)
        if (Error* e = internStringsForValue(items.data[i], depth + 1)) return e;
      return nullptr;
    }
    case Kind::PersistentMap: {
      Error* err = nullptr;
      v.as<vm::PersistentMap>()->forEachEntry([&](Value k, Value x) {
        // The callback cannot end the iteration, so the first error is kept and the remaining
        // entries are skipped.
        if (!err) err = internStringsForValue(k, depth + 1);
        if (!err) err = internStringsForValue(x, depth + 1);
      });
      return err;
    }
    case Kind::Atom: {
      vm::Object* a = v.asObject();
      // Only atoms on the current path are in openAtoms_. A vector holding the same atom twice is
      // fine, as the first visit pops it before the second begins; an atom reached from within
      // itself is still on the stack and is refused.
      if (std::find(openAtoms_.begin(), openAtoms_.end(), a) != openAtoms_.end()) return cyclicAtom();
      openAtoms_.push_back(a);
      Error* e = internStringsForValue(a->Deref(), depth + 1);
      // Popped before the error is looked at, so the stack is balanced on failure too.
      openAtoms_.pop_back();
      return e;
    }
    default:
      // Kinds without a case add nothing here; those that have no encoding at all are reported by
      // writeValue.
      return nullptr;
  }
}

// Strings, constants and namespace entries are copied, but each chunk's code is a span over the
// chunk's own words. The chunks must stay alive and unchanged until the module has been encoded.
Module ModuleBuilder::Build() const {
  Module m;
  m.Version = FormatVersion;
  // The flag makes writeConsts emit the base, so a base of 0 takes no space in the output.
  m.Flags = constsBase_ > 0 ? FlagConstsBase : 0;
  m.Capabilities = 0;
  m.Strings = strings_;
  for (vm::CodeChunk* c : chunkObjs_) {
    ChunkData d;
    d.MaxStack = c->MaxStack();
    d.Code = std::span<const int32_t>(c->Code().data(), c->Code().size());
    for (const vm::SourceMapEntry& e : vm::Entries(c->GetSourceMap()))
      d.SourceMap.push_back(
          SourceEntry{e.StartIP, e.Info.File, e.Info.Line, e.Info.Column, e.Info.EndLine, e.Info.EndColumn});
    m.Chunks.push_back(std::move(d));
  }
  m.Consts = consts_;
  m.ConstsBase = constsBase_;
  m.NSTable = nsTable_;
  return m;
}

// ---- Encode ----

namespace {

// Holds one write in progress. Both lookup maps have string_view keys that point into the module's
// strings and code, so the module must outlive the encoder and must not change while it runs.
class encoder {
 public:
  encoder(ByteSink& sink, const Module& m) : w(sink), m(m) {
    for (size_t i = 0; i < m.Strings.size(); i++) strIndex.emplace(m.Strings[i], i);
    // Chunks with equal words share the first one's index (findChunkIndex).
    for (size_t i = 0; i < m.Chunks.size(); i++) {
      std::span<const int32_t> code = m.Chunks[i].Code;
      // The words are viewed as raw bytes to serve as a hash key. emplace leaves an existing key
      // alone, which is what makes the first of several equal chunks win.
      byContent.emplace(std::string_view(reinterpret_cast<const char*>(code.data()), code.size_bytes()),
                        static_cast<int64_t>(i));
    }
  }

  // The section order is part of the format. The sink is flushed only after every section has
  // succeeded.
  Error* run() {
    if (Error* e = writeHeader()) return e;
    if (Error* e = writeStringTable()) return e;
    if (Error* e = writeChunks()) return e;
    if (Error* e = writeConsts()) return e;
    if (Error* e = writeNSTable()) return e;
    return w.Flush();
  }

 private:
  Error* writeHeader() {
    if (Error* e = w.WriteBytes(std::string_view(Magic, 4))) return e;
    if (Error* e = w.WriteUint16(m.Version)) return e;
    if (Error* e = w.WriteUint16(m.Flags)) return e;
    // The capabilities word is present only when its flag is set, so the header's length depends
    // on the flags written just before it.
    if (m.Flags & FlagCapabilities) return w.WriteUint32(m.Capabilities);
    return nullptr;
  }

  Error* writeStringTable() {
    if (Error* e = w.WriteVarint(m.Strings.size())) return e;
    for (const std::string& s : m.Strings) {
      if (Error* e = w.WriteVarint(s.size())) return e;
      if (Error* e = w.WriteBytes(s)) return e;
    }
    return nullptr;
  }

  // A varint field holding a machine integer: negative ones by sign
  // extension (ten bytes).
  Error* writeInt(int64_t v) { return w.WriteVarint(static_cast<uint64_t>(v)); }

  // A missing string is an error rather than a new entry, because the string table has already
  // been written by the time references are.
  Error* stringRef(std::string_view s, uint64_t& out) {
    auto it = strIndex.find(s);
    if (it == strIndex.end()) return vm::Errorf("string %q not in string table", s);
    out = it->second;
    return nullptr;
  }

  Error* writeStringRef(std::string_view s) {
    uint64_t ref = 0;
    if (Error* e = stringRef(s, ref)) return e;
    return w.WriteVarint(ref);
  }

  Error* writeChunks() {
    if (Error* e = w.WriteVarint(m.Chunks.size())) return e;
    for (const ChunkData& c : m.Chunks) {
      if (Error* e = writeInt(c.MaxStack)) return e;
      if (Error* e = w.WriteVarint(c.Code.size())) return e;
      for (int32_t word : c.Code)
        if (Error* e = w.WriteInt32(word)) return e;
      if (Error* e = w.WriteVarint(c.SourceMap.size())) return e;
      for (const SourceEntry& s : c.SourceMap) {
        if (Error* e = writeInt(s.StartIP)) return e;
        if (Error* e = writeStringRef(s.File)) return e;
        if (Error* e = writeInt(s.Line)) return e;
        if (Error* e = writeInt(s.Column)) return e;
        if (Error* e = writeInt(s.EndLine)) return e;
        if (Error* e = writeInt(s.EndColumn)) return e;
      }
    }
    return nullptr;
  }

  Error* writeConsts() {
    if (Error* e = w.WriteVarint(m.Consts.size())) return e;
    // The base sits between the count and the first value, and only when flagged.
    if (m.Flags & FlagConstsBase)
      if (Error* e = writeInt(m.ConstsBase)) return e;
    for (Value v : m.Consts)
      if (Error* e = writeValue(v, 0)) return e;
    return nullptr;
  }

  Error* writeNSTable() {
    // Pointers are sorted instead of the entries, which leaves the const module untouched and
    // avoids copying names.
    std::vector<const nsEntry*> sorted;
    for (const nsEntry& e : m.NSTable) sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(), [](const nsEntry* a, const nsEntry* b) { return a->name < b->name; });
    if (Error* e = w.WriteVarint(sorted.size())) return e;
    for (const nsEntry* n : sorted) {
      if (Error* e = writeStringRef(n->name)) return e;
      if (Error* e = writeInt(n->chunk)) return e;
    }
    return nullptr;
  }

  // The first chunk whose words equal this chunk's; -1 when none.
  int64_t findChunkIndex(vm::CodeChunk* chunk) {
    const vm::GcVector<int32_t>& code = chunk->Code();
    // The length is in bytes, four per word, to match the keys built from size_bytes in the
    // constructor.
    auto it = byContent.find(std::string_view(reinterpret_cast<const char*>(code.data()), code.size() * 4));
    return it == byContent.end() ? -1 : it->second;
  }

  // The count comes from the head node and the loop then follows the links, so the number of
  // values written relies on each node's count being right.
  Error* writeSeqConsts(vm::List* l, int depth) {
    if (Error* e = w.WriteVarint(static_cast<uint64_t>(l->count))) return e;
    for (; l && l->count > 0; l = l->next)
      if (Error* e = writeValue(l->first, depth + 1)) return e;
    return nullptr;
  }

  // Writes the entry count, then key and value alternately. It writes no tag, so a record's extra
  // entries can reuse it.
  Error* writeMapConsts(vm::PersistentMap* map, int depth) {
    if (Error* e = w.WriteVarint(static_cast<uint64_t>(map->count))) return e;
    Error* err = nullptr;
    map->forEachEntry([&](Value k, Value v) {
      if (!err) err = writeValue(k, depth + 1);
      if (!err) err = writeValue(v, depth + 1);
    });
    return err;
  }

  Error* writeSetConsts(vm::PersistentSet* set, int depth) {
    vm::ValueArray items = set->entries();
    if (Error* e = w.WriteVarint(static_cast<uint64_t>(items.size))) return e;
    for (int64_t i = 0; i < items.size; i++)
      if (Error* e = writeValue(items.data[i], depth + 1)) return e;
    return nullptr;
  }

  // Shared by record types and records: the type name, the field count, then the field names, all
  // names as string references.
  Error* writeRecordShape(vm::RecordType* t) {
    if (Error* e = writeStringRef(t->Name())) return e;
    if (Error* e = w.WriteVarint(static_cast<uint64_t>(t->FieldCount()))) return e;
    for (Value f : t->Fields())
      if (Error* e = writeStringRef(vm::textOf(f))) return e;
    return nullptr;
  }

  Error* tag(uint8_t t) { return w.WriteByte(t); }

  // Writes one tag byte and then the payload for that kind. The checks come before the tag, so a
  // value refused for its depth or for being absent leaves no bytes of its own.
  Error* writeValue(Value v, int depth) {
    if (v.isAbsent()) return unsupported(v);
    if (nestingExhausted(depth)) return tooDeep();
    switch (v.kind()) {
      case Kind::Nil: return tag(TagNil);
      case Kind::Boolean: return tag(v.isTrue() ? TagTrue : TagFalse);
      case Kind::Int:
        if (Error* e = tag(TagInt)) return e;
        return w.WriteSvarint(v.asInt());
      case Kind::Float:
        if (Error* e = tag(TagFloat)) return e;
        return w.WriteFloat64(v.asFloat());
      case Kind::String:
      case Kind::Keyword:
      case Kind::Symbol: {
        uint8_t t = v.kind() == Kind::String ? TagString : v.kind() == Kind::Keyword ? TagKeyword : TagSymbol;
        if (Error* e = tag(t)) return e;
        return writeStringRef(vm::textOf(v));
      }
      case Kind::Char:
        if (Error* e = tag(TagChar)) return e;
        return w.WriteInt32(v.asChar());
      case Kind::BigInt: {
        mpz_srcptr z = v.as<vm::BigInt>()->Val();
        std::string mag = magnitudeBytes(z);
        if (Error* e = tag(TagBigInt)) return e;
        // Sign byte, length, then magnitude: -256 gives 1, 2, 01 00, and zero gives 0, 0 with no
        // magnitude bytes.
        if (Error* e = w.WriteByte(mpz_sgn(z) < 0 ? 1 : 0)) return e;
        if (Error* e = w.WriteVarint(mag.size())) return e;
        return w.WriteBytes(mag);
      }
      case Kind::Void: return tag(TagVoid);
      case Kind::UUID:
        if (Error* e = tag(TagUUID)) return e;
        return writeStringRef(v.as<vm::UUID>()->Val());
      case Kind::Instant:
        if (Error* e = tag(TagInstant)) return e;
        return writeStringRef(v.as<vm::Instant>()->Val());
      case Kind::Func: {
        auto* f = v.as<vm::Func>();
        if (Error* e = tag(TagFunc)) return e;
        if (Error* e = writeInt(findChunkIndex(f->Chunk()))) return e;
        if (Error* e = writeInt(f->arity())) return e;
        if (Error* e = w.WriteByte(f->IsVariadic() ? 1 : 0)) return e;
        return writeStringRef(f->FuncName());
      }
      case Kind::Var: {
        auto* var = v.as<vm::Var>();
        if (Error* e = tag(TagVarRef)) return e;
        if (Error* e = writeStringRef(var->NS())) return e;
        return writeStringRef(var->VarName());
      }
      case Kind::List:
        // The shared empty list is recognised by identity and needs only its tag, with no count
        // after it.
        if (v.asObject() == vm::EmptyList) return tag(TagEmptyList);
        if (Error* e = tag(TagList)) return e;
        return writeSeqConsts(v.as<vm::List>(), depth);
      case Kind::ArrayVector: {
        vm::Args items = v.as<vm::ArrayVector>()->elements();
        if (Error* e = tag(TagVector)) return e;
        if (Error* e = w.WriteVarint(items.size())) return e;
        for (Value x : items)
          if (Error* e = writeValue(x, depth + 1)) return e;
        return nullptr;
      }
      case Kind::PersistentMap:
        if (Error* e = tag(TagMap)) return e;
        return writeMapConsts(v.as<vm::PersistentMap>(), depth);
      case Kind::PersistentSet:
        if (Error* e = tag(TagSet)) return e;
        return writeSetConsts(v.as<vm::PersistentSet>(), depth);
      case Kind::RecordType:
        if (Error* e = tag(TagRecordType)) return e;
        return writeRecordShape(v.as<vm::RecordType>());
      case Kind::Record: {
        auto* r = v.as<vm::Record>();
        if (Error* e = tag(TagRecord)) return e;
        if (Error* e = writeRecordShape(r->GetRecordType())) return e;
        // Slots follow without a count of their own, as the shape has just given the number of
        // fields. An absent slot is written as nil, since writeValue would refuse it.
        for (Value slot : r->FixedFields())
          if (Error* e = writeValue(slot.isAbsent() ? vm::NIL : slot, depth + 1)) return e;
        Value extra = r->Extra();
        // Without an extra map a zero count is written, the same bytes as for an empty map, so the
        // field is present either way.
        if (!extra.is<vm::PersistentMap>()) return w.WriteVarint(0);
        return writeMapConsts(extra.as<vm::PersistentMap>(), depth);
      }
      case Kind::Regex:
        if (Error* e = tag(TagRegex)) return e;
        return writeStringRef(v.as<vm::Regex>()->Pattern());
      case Kind::Atom: {
        vm::Object* a = v.asObject();
        // The check is repeated because a module can be passed to Encode directly, without the
        // builder's walk.
        if (std::find(openAtoms.begin(), openAtoms.end(), a) != openAtoms.end()) return cyclicAtom();
        if (Error* e = tag(TagAtom)) return e;
        openAtoms.push_back(a);
        Error* e = writeValue(a->Deref(), depth + 1);
        openAtoms.pop_back();
        return e;
      }
      default:
        return unsupported(v);
    }
  }

  Writer w;
  const Module& m;
  std::unordered_map<std::string_view, size_t> strIndex;
  std::unordered_map<std::string_view, int64_t> byContent;  // first index per word content
  vm::GcVector<vm::Object*> openAtoms;
};

}  // namespace

Error* Encode(ByteSink& w, const Module& m) {
  encoder enc(w, m);
  return enc.run();
}

Error* EncodeCompilation(ByteSink& w, vm::Consts* consts, vm::CodeChunk* mainChunk) {
  ModuleBuilder b;
  b.SetConstsBase(consts->Base());
  // Added before any constant, so the main chunk gets index 0 and chunks of functions found in the
  // pool follow it.
  b.AddChunk(mainChunk);
  for (Value v : consts->Values())
    if (Error* e = b.AddConst(v)) return e;
  return Encode(w, b.Build());
}

Error* EncodeBundleOrdered(ByteSink& w, vm::Consts* consts, std::span<const NamedChunk> nsChunks,
                           std::span<const std::string> nsOrder) {
  ModuleBuilder b;
  // The order of names fixes the chunk indexes, while the namespace table itself is sorted on
  // writing. Names without a chunk are skipped.
  for (const std::string& name : nsOrder) {
    vm::CodeChunk* chunk = nullptr;
    // There is no early exit, so when a name occurs twice in nsChunks the last one is used.
    for (const NamedChunk& n : nsChunks)
      if (n.name == name) chunk = n.chunk;
    if (chunk) b.SetNSEntry(name, chunk);
  }
  for (Value v : consts->Values())
    if (Error* e = b.AddConst(v)) return e;
  return Encode(w, b.Build());
}

Error* EncodeCompilationToString(std::string& out, vm::Consts* consts, vm::CodeChunk* mainChunk) {
  StringSink sink(out);
  return EncodeCompilation(sink, consts, mainChunk);
}

Error* EncodeBundleOrderedToString(std::string& out, vm::Consts* consts, std::span<const NamedChunk> nsChunks,
                                   std::span<const std::string> nsOrder) {
  StringSink sink(out);
  return EncodeBundleOrdered(sink, consts, nsChunks, nsOrder);
}

}  // namespace qk::bytecode
