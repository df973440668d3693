/*
 * Decodes a module's bytes into an ExecUnit in one forward pass: header, optional capability mask,
 * strings, chunks, constants, namespace table. A decoder object lives for one call and holds the
 * read cursor, the tables filled so far and the constant pool; later sections refer to earlier
 * ones by index, so the sections must be read in this order. Failures travel back as an Error
 * pointer, null meaning success, and the first one ends the decoding without a unit. In trusted
 * mode the code words and source maps stay in the input bytes, and storedStrings and storedEntries
 * read the maps from there on demand. Otherwise both are loaded at once and each chunk is verified
 * before the unit is returned.
 */
#include "bytecode/reader.h"

#include <gmp.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <climits>

#include "bytecode/format.h"
#include "vm/data/coll/array_vector.h"
#include "vm/ref/atom.h"
#include "vm/data/num/bigint.h"
#include "vm/engine/code_chunk.h"
#include "vm/engine/consts.h"
#include "vm/data/lang_errors.h"
#include "base/fmt.h"
#include "vm/engine/func.h"
#include "vm/data/instant.h"
#include "vm/data/coll/list.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/engine/record.h"
#include "vm/data/regex.h"
#include "vm/engine/source_map.h"
#include "vm/data/string.h"
#include "base/thread.h"
#include "base/utf8.h"
#include "vm/data/uuid.h"
#include "vm/engine/var.h"
#include "vm/engine/verifier.h"

namespace qk::bytecode {

using vm::Value;

// Compares by content in a linear scan. The reader merges repeated names before it fills NSChunks,
// so a decoded unit has at most one match; a unit without a namespace table gives null.
vm::CodeChunk* ExecUnit::ChunkOf(std::string_view ns) const {
  for (const NSChunk& e : NSChunks)
    if (ns == e.name) return e.chunk;
  return nullptr;
}

// The order is that of NSChunks, which decode has already sorted by chunk index; nothing is sorted
// here.
std::vector<std::string> ExecUnit::NSOrder() const {
  std::vector<std::string> out;
  for (const NSChunk& e : NSChunks) out.emplace_back(e.name);
  return out;
}

vm::Var* SystemVarResolver(std::string_view ns, std::string_view name) {
  vm::Namespace* n = vm::DefNSBare(ns);
  // The lookup must come before DefStub: a var that is already in the namespace's table is handed
  // back as it is, so two references to one name share one var.
  if (vm::Var* v = n->LookupLocal(name)) return v;
  return n->DefStub(name);
}

namespace {

// Room for count items of at least minBytes each, never more than the bytes
// left could hold: a count read from the file allocates nothing beyond what
// the file itself backs.
template <class V>
void reserveBounded(V& v, uint64_t count, uint64_t remaining, uint64_t minBytes) {
  // With 300 bytes left and minBytes 3, a count of 1000000 reserves room for 100 items. Only the
  // reservation is capped: the caller's loop still runs to count and stops with a read error when
  // the bytes run out. minBytes must not be zero.
  uint64_t most = remaining / minBytes;
  v.reserve(static_cast<size_t>(std::min(count, most)));
}

// One stored source-map entry, its numbers checked: the engine keeps them as
// 32-bit integers, and the file is a string reference below stringCount.
struct sourceEntry {
  // Kept in 64 bits so that the range can be checked on the full number before sourceInfoOf
  // narrows it.
  int64_t start = 0, line = 0, column = 0, endLine = 0, endColumn = 0;
  uint64_t file = 0;
};

// Takes a varint of full length and judges it as a signed number: 2147483648 is refused as above
// INT32_MAX, while a varint with all 64 bits set becomes -1 and passes. The name in what only
// serves the error message.
Error* readSourceIntLong(Reader& r, const char* what, int64_t& out) {
  uint64_t u = 0;
  if (Error* e = r.ReadVarint(u)) return e;
  out = static_cast<int64_t>(u);
  if (out < INT32_MIN || out > INT32_MAX) return vm::Errorf("source map %s %d out of range", what, out);
  return nullptr;
}

// Positions are small: nearly every one fits four bytes, and so 32 bits.
inline Error* readSourceInt(Reader& r, const char* what, int64_t& out) {
  uint64_t u = 0;
  // When this returns false, the long form reads the same number again from its first byte, so the
  // cursor must not have moved.
  if (r.TakeShortVarint(u)) [[likely]] {
    out = static_cast<int64_t>(u);
    return nullptr;
  }
  return readSourceIntLong(r, what, out);
}

// Fixes the stored field order: start, file, line, column, end line, end column. Both the decoder
// and storedEntries::Read go through here, so the check made at load time and the later reading
// cannot drift apart. Only the number of strings is needed, not the strings.
inline Error* readSourceEntry(Reader& r, uint64_t stringCount, sourceEntry& e) {
  if (Error* err = readSourceInt(r, "start", e.start)) return err;
  if (Error* err = r.ReadVarint(e.file)) return err;
  if (e.file >= stringCount)
    return vm::Errorf("string ref %d out of range (have %d)", static_cast<int64_t>(e.file), stringCount);
  if (Error* err = readSourceInt(r, "line", e.line)) return err;
  if (Error* err = readSourceInt(r, "column", e.column)) return err;
  if (Error* err = readSourceInt(r, "end line", e.endLine)) return err;
  return readSourceInt(r, "end column", e.endColumn);
}

// The casts lose nothing, because the entry comes from readSourceEntry, which has refused numbers
// outside 32 bits.
vm::SourceInfo sourceInfoOf(const sourceEntry& e, const char* file) {
  vm::SourceInfo info;
  info.File = file;
  info.Line = static_cast<int>(e.line);
  info.Column = static_cast<int>(e.column);
  info.EndLine = static_cast<int>(e.endLine);
  info.EndColumn = static_cast<int>(e.endColumn);
  return info;
}

// The string table of a module whose bytes outlive the process, for the
// source maps left in those bytes: parsed, and each file name copied into
// collector memory, only when a map is first read (under the engine's lock
// for reading stored maps, which serialises every use of this).
class storedStrings : public vm::GcObject {
 public:
  // Parses nothing yet. The bytes behind table must outlive this object, since the views made
  // later point into them.
  storedStrings(std::string_view table, uint64_t count) : table_(table), count_(count) {}

  const char* name(uint64_t k) {
    // An empty names_ means that the table has not been parsed yet. A caller has a checked file
    // index below count_, so there is at least one string and the first call leaves names_
    // non-empty; k must be below count_.
    if (names_.empty()) {
      Reader r(table_);
      views_.reserve(static_cast<size_t>(count_));
      // The read results are dropped because the decoder's readStringTable has already read these
      // same bytes, with the same count, without an error.
      for (uint64_t i = 0; i < count_; i++) {
        uint64_t len = 0;
        std::string_view data;
        (void)r.ReadVarint(len);
        (void)r.ReadBytes(len, data);
        views_.push_back(data);
      }
      names_.resize(static_cast<size_t>(count_), nullptr);
    }
    const char*& p = names_[static_cast<size_t>(k)];
    // A null slot means not copied yet. Later calls for the same k return the same pointer, so
    // entries that share a file share one copy of its name.
    if (!p) p = vm::gcStrdup(views_[static_cast<size_t>(k)]);
    return p;
  }
  uint64_t count() const { return count_; }

 private:
  std::string_view table_;  // from the first string's length to the end of the input
  uint64_t count_;
  vm::GcVector<std::string_view> views_;
  vm::GcVector<const char*> names_;
};

// A chunk's source-map entries as they stand in the module's bytes, checked
// when the module was read.
class storedEntries final : public vm::StoredSourceMap {
 public:
  storedEntries(storedStrings* strings, std::string_view bytes, uint64_t count)
      : strings_(strings), bytes_(bytes), count_(count) {}

  // Builds a new map on each call by walking the entries from the start. Errors are ignored
  // because readChunks ran the same readSourceEntry over the same bytes with the same string count
  // before it created this object.
  vm::SourceMap* Read() override {
    vm::SourceMap* m = vm::NewSourceMap();
    Reader r(bytes_);
    for (uint64_t k = 0; k < count_; k++) {
      sourceEntry e;
      (void)readSourceEntry(r, strings_->count(), e);
      m->Add(static_cast<int>(e.start), sourceInfoOf(e, strings_->name(e.file)));
    }
    return m;
  }

 private:
  // One table serves the stored maps of the whole module, so a file named by several chunks is
  // parsed and copied once.
  storedStrings* strings_;
  std::string_view bytes_;
  uint64_t count_;
};

// Good for one decoding: the cursor only moves forward and the tables are filled as the sections
// go by.
class decoder {
 public:
  decoder(std::string_view bytes, const VarResolver& resolve, bool trusted)
      : r(bytes), bytes(bytes), resolve(resolve), trusted(trusted) {}

  DecodeResult run(vm::Consts* parent) {
    uint16_t version = 0;
    if (Error* e = readHeader(version)) return {nullptr, e};
    // The member version is set only after this check, so the code below, which tests for 2, can
    // take any other value to mean version 1.
    if (version != 1 && version != 2) return {nullptr, vm::Errorf("unsupported QKB version %d", version)};
    this->version = version;
    return decode(parent);
  }

 private:
  Error* readHeader(uint16_t& version) {
    std::string_view magic;
    if (Error* e = r.ReadBytes(4, magic)) return vm::Errorf("reading magic: %w", e);
    if (magic != std::string_view(Magic, 4)) return vm::Errorf("invalid magic bytes: %x", magic);
    if (Error* e = r.ReadUint16(version)) return vm::Errorf("reading version: %w", e);
    if (Error* e = r.ReadUint16(flags)) return vm::Errorf("reading flags: %w", e);
    return nullptr;
  }

  DecodeResult decode(vm::Consts* parent) {
    // The mask is in the file only when the flag is set in a version 2 module; in version 1 the
    // flag is not looked at and no bytes are consumed. The mask must match exactly, so one with
    // fewer bits than SupportedCapabilities is refused too.
    if (version == 2 && (flags & FlagCapabilities)) {
      uint32_t caps = 0;
      if (Error* e = r.ReadUint32(caps)) return {nullptr, vm::Errorf("reading capability mask: %w", e)};
      if (caps != SupportedCapabilities)
        return {nullptr, vm::Errorf("unsupported capability mask 0x%08x (supported: 0x%08x)", caps,
                                    SupportedCapabilities)};
    }
    if (Error* e = readStringTable()) return {nullptr, e};
    // The pool comes first so that each chunk is made over it as it is read.
    pool = parent ? vm::NewChildConsts(parent) : vm::NewConsts();
    // Chunks come before constants because a function constant is built around a chunk it names by
    // index. The chunks already point at the pool, which receives this module's constants only in
    // the next step.
    if (Error* e = readChunks()) return {nullptr, e};
    if (Error* e = readConsts()) return {nullptr, e};
    std::vector<nsEntry> table;
    if (Error* e = readNSTable(table)) return {nullptr, e};
    if (chunks.empty()) return {nullptr, errors::New("no chunks in module")};

    auto* unit = new ExecUnit();
    unit->Consts = pool;
    // Chunk 0 is the main chunk unless a namespace table says otherwise below.
    unit->MainChunk = chunks[0];
    if (!table.empty()) {
      // readNSTable stores the indices as it finds them, so all of them are checked here before
      // the loop below uses any to index chunks.
      for (const nsEntry& e : table) {
        if (e.chunk < 0 || static_cast<uint64_t>(e.chunk) >= chunks.size())
          return {nullptr, vm::Errorf("NS table chunk index %d out of range for %q", e.chunk, e.name)};
      }
      // Sorting by chunk index gives the load order: entries a 2, b 0, c 1 become b, c, a. The
      // sort is stable, so names that share a chunk keep their order in the table.
      std::stable_sort(table.begin(), table.end(), [](const nsEntry& a, const nsEntry& b) { return a.chunk < b.chunk; });
      vm::CodeChunk* core = nullptr;
      for (const nsEntry& e : table) {
        vm::CodeChunk* c = chunks[static_cast<size_t>(e.chunk)];
        unit->NSChunks.push_back(ExecUnit::NSChunk{vm::gcStrdup(e.name), c});
        if (e.name == "core") core = c;
      }
      // The entry named "core" supplies the main chunk wherever it stands in the order; without
      // one it is the last in load order, the chunk with the highest index.
      unit->MainChunk = core ? core : unit->NSChunks.back().chunk;
    }
    // Nothing runs unless every chunk passes the verifier; the constants are
    // in place, so var operands are checked against what they really hold.
    // Every stack slot is filled by an instruction of at least one word, so
    // a maxStack beyond the word count is no chunk's own, and a frame that
    // large would be made for it.
    if (!trusted)
      for (size_t i = 0; i < chunks.size(); i++) {
        vm::CodeChunk* c = chunks[i];
        if (c->MaxStack() > c->Length())
          return {nullptr, vm::NewExecutionError(vm::Sprintf("invalid bytecode in chunk %d: maxStack %d exceeds its %d words",
                                                             i, c->MaxStack(), c->Length()))};
        vm::VerifyOutcome v = vm::checkChunk(c);
        // Passing the check is not enough: a chunk that declares maxStack 4 but reaches depth 5 is
        // refused as well. VerifyChunk is called only on the failing path, to produce the error
        // with the chunk's number in it.
        if (v.ok && v.depth <= c->MaxStack()) continue;
        return {nullptr, vm::VerifyChunk(c, vm::Sprintf("chunk %d", i))};
      }
    return {unit, nullptr};
  }

  Error* readStringTable() {
    uint64_t count = 0;
    if (Error* e = r.ReadVarint(count)) return vm::Errorf("reading string count: %w", e);
    // Taken after the count, so it points at the first string's length, which is where
    // storedStrings starts parsing.
    stringTableAt = r.position();
    // One byte is the least a string can take: an empty one still has its length.
    reserveBounded(strings, count, r.remaining(), 1);
    for (uint64_t i = 0; i < count; i++) {
      uint64_t len = 0;
      if (Error* e = r.ReadVarint(len)) return vm::Errorf("reading string length: %w", e);
      std::string_view data;
      if (Error* e = r.ReadBytes(len, data)) return vm::Errorf("reading string data: %w", e);
      // These are views into the input, not copies, so the input must stay in place for the whole
      // decoding.
      strings.push_back(data);
    }
    return nullptr;
  }

  Error* readStringIndex(uint64_t& ref) {
    if (Error* e = r.ReadVarint(ref)) return e;
    if (ref >= strings.size())
      return vm::Errorf("string ref %d out of range (have %d)", static_cast<int64_t>(ref), strings.size());
    return nullptr;
  }

  Error* readStringRef(std::string_view& out) {
    uint64_t ref = 0;
    if (Error* e = readStringIndex(ref)) return e;
    out = strings[static_cast<size_t>(ref)];
    return nullptr;
  }

  // A varint field holding a signed machine integer.
  Error* readInt(int64_t& out) {
    uint64_t u = 0;
    if (Error* e = r.ReadVarint(u)) return e;
    // The bits are reinterpreted, so a number above INT64_MAX comes out negative. That is why the
    // callers that check a range, such as those for max_stack and chunk indices, also test for
    // values below zero.
    out = static_cast<int64_t>(u);
    return nullptr;
  }

  // The collector's copy of string k (source names are shared by every
  // entry that names them).
  const char* gcString(uint64_t k) {
    // Sized once, on first use, when the string table is complete and no longer grows. k must
    // already have been checked against strings.size().
    if (gcStrings.empty()) gcStrings.resize(strings.size(), nullptr);
    const char*& p = gcStrings[static_cast<size_t>(k)];
    if (!p) p = vm::gcStrdup(strings[static_cast<size_t>(k)]);
    return p;
  }

  storedStrings* storedStringTable() {
    // Created for the first chunk that keeps a stored map and shared by the rest. The view runs on
    // to the end of the input; the count tells storedStrings where to stop.
    if (!stored) stored = new storedStrings(bytes.substr(stringTableAt), strings.size());
    return stored;
  }

  // n code words, read as one run of bytes.
  Error* readCode(uint64_t n, vm::CodeChunk* c) {
    // Comparing in words avoids multiplying n by 4 before its size is known: an n of 2^62 would
    // wrap round to 0 bytes. After the test, n * 4 is at most what remains.
    uint64_t have = r.remaining() / 4;
    if (n > have) {
      std::string_view rest;
      (void)r.ReadBytes(r.remaining(), rest);
      // Tells a cut inside a word from a cut between words. With 10 bytes left and 3 words wanted,
      // 2 whole words fit and 2 bytes are over, so the error is an unexpected end at code[2]; with
      // 8 bytes left it is a plain end.
      Error* cut = rest.size() % 4 ? errUnexpectedEOF() : errEOF();
      return vm::Errorf("reading code[%d]: %w", static_cast<int64_t>(have), cut);
    }
    std::string_view bytes;
    if (Error* e = r.ReadBytes(n * 4, bytes)) return vm::Errorf("reading code[0]: %w", e);
    // The bundle's words stay in its bytes until the chunk first runs.
    if (trusted) {
      c->SetStoredCode(bytes.data(), static_cast<int64_t>(n));
      return nullptr;
    }
    // The buffer is reused and the next chunk overwrites it, so the chunk must have its own copy
    // of the words once Append returns.
    words.resize(static_cast<size_t>(n));
    vm::CopyLittleEndianWords(bytes.data(), words.size(), words.data());
    c->Append(std::span<const int32_t>(words));
    return nullptr;
  }

  Error* readChunks() {
    uint64_t count = 0;
    if (Error* e = r.ReadVarint(count)) return vm::Errorf("reading chunk count: %w", e);
    // Three bytes is the least a chunk can take: one each for max_stack, the code length and the
    // source-map count.
    reserveBounded(chunks, count, r.remaining(), 3);
    for (uint64_t i = 0; i < count; i++) {
      int64_t maxStack = 0;
      if (Error* e = readInt(maxStack)) return vm::Errorf("reading max_stack: %w", e);
      // Checked on the 64-bit number, because SetMaxStack below is given an int.
      if (maxStack < 0 || maxStack > INT32_MAX)
        return vm::Errorf("chunk %d: max_stack %d out of range", static_cast<int64_t>(i), maxStack);
      uint64_t n = 0;
      if (Error* e = r.ReadVarint(n)) return vm::Errorf("reading code_len: %w", e);
      vm::CodeChunk* c = vm::NewCodeChunk(pool);
      if (Error* e = readCode(n, c)) return e;
      c->SetMaxStack(static_cast<int>(maxStack));
      uint64_t m = 0;
      if (Error* e = r.ReadVarint(m)) return vm::Errorf("reading source_map count: %w", e);
      // Marks the first entry. Once the loop has passed the last one, the distance from here is
      // the exact slice handed to storedEntries.
      uint64_t at = r.position();
      for (uint64_t k = 0; k < m; k++) {
        sourceEntry e;
        // Entries are read and checked in both modes. Trusted mode keeps nothing from them here,
        // but the walk is needed to find where the next chunk starts, and storedEntries::Read
        // relies on it when it ignores errors.
        if (Error* err = readSourceEntry(r, strings.size(), e)) return err;
        if (!trusted) c->AddSourceInfoAt(static_cast<int>(e.start), sourceInfoOf(e, gcString(e.file)));
      }
      // The bundle's bytes stay: its maps are read from them when needed.
      if (trusted && m)
        c->SetStoredSourceMap(new storedEntries(storedStringTable(), bytes.substr(at, r.position() - at), m));
      chunks.push_back(c);
    }
    return nullptr;
  }

  // Appends each constant to the pool as it is read (a unit that fails to
  // decode is dropped with its pool).
  Error* readConsts() {
    uint64_t count = 0;
    if (Error* e = r.ReadVarint(count)) return vm::Errorf("reading const count: %w", e);
    // When the flag is set, the base stands between the count and the first constant, so it has to
    // be consumed before the loop starts.
    if (flags & FlagConstsBase) {
      int64_t base = 0;
      if (Error* e = readInt(base)) return vm::Errorf("reading consts base: %w", e);
      constsBase = base;
    }
    for (uint64_t i = 0; i < count; i++) {
      Value v;
      if (Error* e = readValue(v, 0)) return vm::Errorf("reading const[%d]: %w", static_cast<int64_t>(i), e);
      // File order must be kept, because code refers to constants by their index in the pool.
      pool->Append(v);
    }
    return nullptr;
  }

  Error* readNSTable(std::vector<nsEntry>& out) {
    uint64_t count = 0;
    // An input that ends after the constants and one with a count of 0 both leave out empty, and
    // decode then keeps chunk 0 as the main chunk.
    if (r.ReadVarint(count) || count == 0) return nullptr;  // the file ends here: no table
    // An entry takes at least two bytes, one for the name's string index and one for the chunk
    // index.
    reserveBounded(out, count, r.remaining(), 2);
    for (uint64_t i = 0; i < count; i++) {
      std::string_view name;
      int64_t index = 0;
      if (Error* e = readStringRef(name)) return vm::Errorf("reading NS table name[%d]: %w", static_cast<int64_t>(i), e);
      if (Error* e = readInt(index))
        return vm::Errorf("reading NS table chunk index[%d]: %w", static_cast<int64_t>(i), e);
      // A repeated name keeps its first place and takes the later index: a 1, b 2, a 3 gives a 3,
      // b 2.
      auto it = std::find_if(out.begin(), out.end(), [&](const nsEntry& e) { return e.name == name; });
      if (it != out.end()) it->chunk = index;
      else out.push_back(nsEntry{std::string(name), index});
    }
    return nullptr;
  }

  // ---- Values ----

  Error* readCount(uint64_t& n) { return r.ReadVarint(n); }

  // n values, each read by readValue; wrap names the failing item (the
  // version 2 collection bodies) or is null (lists, version 1).
  Error* readItems(uint64_t n, vm::GcVector<Value>& out, int depth, const char* wrap) {
    // A value takes at least its tag byte, hence the minimum of 1.
    reserveBounded(out, n, r.remaining(), 1);
    for (uint64_t i = 0; i < n; i++) {
      Value v;
      // wrap is a format that takes the item's index and the inner error, so nested failures build
      // up a path to the bad item. With null the inner error passes through unchanged.
      if (Error* e = readValue(v, depth + 1)) return wrap ? vm::Errorf(wrap, static_cast<int64_t>(i), e) : e;
      out.push_back(v);
    }
    return nullptr;
  }

  // A map body: the count, then key and value pairs; the map built from
  // them in order (a later equal key replaces the earlier value).
  Error* readMapBody(Value& out, int depth) {
    bool v2 = version == 2;
    uint64_t n = 0;
    if (Error* e = readCount(n)) return v2 ? vm::Errorf("reading map count: %w", e) : e;
    vm::GcVector<Value> kvs;
    reserveBounded(kvs, n, r.remaining() / 2, 1);
    for (uint64_t i = 0; i < n; i++) {
      Value k, v;
      // Key and value are each one level deeper than the map, so nesting through either counts
      // towards the limit.
      if (Error* e = readValue(k, depth + 1)) return v2 ? vm::Errorf("reading map key[%d]: %w", static_cast<int64_t>(i), e) : e;
      if (Error* e = readValue(v, depth + 1))
        return v2 ? vm::Errorf("reading map value[%d]: %w", static_cast<int64_t>(i), e) : e;
      kvs.push_back(k);
      kvs.push_back(v);
    }
    out = vm::NewPersistentMap(kvs);
    return nullptr;
  }

  // Reads the name, the field count and then one string index per field, each turned into a
  // keyword. A record constant carries its type inline in this same form, so both tags share this
  // method.
  Error* readRecordType(vm::RecordType*& out) {
    std::string_view name;
    if (Error* e = readStringRef(name)) return e;
    uint64_t n = 0;
    if (Error* e = readCount(n)) return e;
    vm::GcVector<Value> fields;
    reserveBounded(fields, n, r.remaining(), 1);
    for (uint64_t i = 0; i < n; i++) {
      std::string_view f;
      if (Error* e = readStringRef(f)) return e;
      fields.push_back(vm::InternKeyword(f));
    }
    out = vm::NewRecordType(name, fields);
    return nullptr;
  }

  Error* readValue(Value& out, int depth) {
    // Values recurse through items, map bodies and atoms, so nesting in the input turns into
    // native stack. For a vector inside a constant vector the outer is at depth 0, the inner at 1
    // and its items at 2. The stack test stops the recursion earlier when little stack is left at
    // the time of the call.
    if (depth > kMaxValueDepth || vm::stackNearlyExhausted())
      return vm::Errorf("value nested deeper than %d levels", kMaxValueDepth);
    uint8_t b = 0;
    if (Error* e = r.ReadByte(b)) return vm::Errorf("reading tag: %w", e);
    uint8_t id = b;
    if (version == 2) {
      // In version 2 the byte holds an ID and a tag version; in version 1 the whole byte is the
      // ID. A nonzero tag version is refused here only for a known ID; with an unknown one the
      // default case below reports the ID instead.
      id = b & tagIDMask;
      int tv = (b & tagVersionMask) >> tagVersionShift;
      if (tv != 0 && isKnownTagID(id)) return vm::Errorf("unsupported tag version %d for tag ID 0x%02x", tv, id);
    }
    bool v2 = version == 2;
    switch (id) {
      case TagIDNil: out = vm::NIL; return nullptr;
      case TagIDTrue: out = vm::TRUE_VALUE; return nullptr;
      case TagIDFalse: out = vm::FALSE_VALUE; return nullptr;
      case TagIDVoid: out = vm::VOID; return nullptr;
      case TagIDInt: {
        int64_t i = 0;
        if (Error* e = r.ReadSvarint(i)) return e;
        out = vm::MakeInt(i);
        return nullptr;
      }
      case TagIDFloat: {
        double d = 0;
        if (Error* e = r.ReadFloat64(d)) return e;
        out = Value::MakeFloat(d);
        return nullptr;
      }
      case TagIDString:
      case TagIDKeyword:
      case TagIDSymbol: {
        std::string_view s;
        if (Error* e = readStringRef(s)) return e;
        if (id == TagIDString) out = vm::NewString(s);
        else if (id == TagIDKeyword) out = vm::InternKeyword(s);
        else out = vm::NewSymbol(s);
        return nullptr;
      }
      case TagIDChar: {
        int32_t c = 0;
        if (Error* e = r.ReadInt32(c)) return e;
        // Only a code point is a character: the printer and the string
        // builtins encode whatever a Char holds.
        if (c < 0 || c > vm::kMaxRune) return vm::Errorf("invalid character code point %d in bytecode", c);
        out = Value::MakeChar(c);
        return nullptr;
      }
      case TagIDBigInt: {
        uint8_t sign = 0;
        if (Error* e = r.ReadByte(sign)) return e;
        uint64_t n = 0;
        if (Error* e = readCount(n)) return e;
        std::string_view mag;
        if (Error* e = r.ReadBytes(n, mag)) return e;
        mpz_t z;
        mpz_init(z);
        // The magnitude is stored as bytes, most significant first: 01 00 gives 256, and a nonzero
        // sign byte makes it -256. An empty magnitude leaves the 0 that mpz_init set.
        if (!mag.empty()) mpz_import(z, mag.size(), 1, 1, 1, 0, mag.data());
        if (sign != 0) mpz_neg(z, z);
        out = vm::NewBigInt(z);
        return nullptr;
      }
      case TagIDUUID: {
        std::string_view s;
        if (Error* e = readStringRef(s)) return e;
        vm::UUID* u = vm::ParseUUID(s);
        if (!u) return vm::Errorf("invalid UUID in bytecode: %q", s);
        out = u;
        return nullptr;
      }
      case TagIDInstant: {
        std::string_view s;
        if (Error* e = readStringRef(s)) return e;
        vm::Instant* t = vm::ParseInstant(s);
        if (!t) return vm::Errorf("invalid #inst in bytecode: %q", s);
        out = t;
        return nullptr;
      }
      case TagIDFunc: {
        int64_t index, arity = 0;
        if (Error* e = readInt(index)) return e;
        // All chunks have been read by now, so a function may name any chunk of the module,
        // whatever its position.
        if (index < 0 || static_cast<uint64_t>(index) >= chunks.size())
          return vm::Errorf("chunk index %d out of range (have %d)", index, chunks.size());
        if (Error* e = readInt(arity)) return e;
        // Checked before the cast to int, which could otherwise turn a large number into a
        // different arity.
        if (arity < INT32_MIN || arity > INT32_MAX) return vm::Errorf("function arity %d out of range", arity);
        uint8_t variadic = 0;
        if (Error* e = r.ReadByte(variadic)) return e;
        std::string_view name;
        if (Error* e = readStringRef(name)) return e;
        vm::Func* f = vm::MakeFunc(static_cast<int>(arity), variadic != 0, chunks[static_cast<size_t>(index)]);
        f->SetName(name);
        out = f;
        return nullptr;
      }
      case TagIDVarRef: {
        std::string_view ns, name;
        if (Error* e = readStringRef(ns)) return e;
        if (Error* e = readStringRef(name)) return e;
        // The resolver runs while the constants are being read, before the namespace table is read
        // and the chunks are verified. With SystemVarResolver the namespaces and stub vars it
        // creates therefore remain even if a later step fails.
        vm::Var* v = resolve ? resolve(ns, name) : nullptr;
        out = v ? v : vm::NewVar(nullptr, ns, name);
        return nullptr;
      }
      case TagIDEmptyList: out = vm::EmptyList; return nullptr;
      case TagIDList: {
        uint64_t n = 0;
        if (Error* e = readCount(n)) return e;
        vm::GcVector<Value> items;
        if (Error* e = readItems(n, items, depth, nullptr)) return e;
        out = vm::NewListObj(items);
        return nullptr;
      }
      case TagIDVector: {
        uint64_t n = 0;
        if (Error* e = readCount(n)) return v2 ? vm::Errorf("reading vector count: %w", e) : e;
        vm::GcVector<Value> items;
        if (Error* e = readItems(n, items, depth, v2 ? "reading vector item[%d]: %w" : nullptr)) return e;
        out = vm::NewArrayVector(items);
        return nullptr;
      }
      case TagIDMap: return readMapBody(out, depth);
      case TagIDSet: {
        uint64_t n = 0;
        if (Error* e = readCount(n)) return v2 ? vm::Errorf("reading set count: %w", e) : e;
        vm::GcVector<Value> items;
        if (Error* e = readItems(n, items, depth, v2 ? "reading set item[%d]: %w" : nullptr)) return e;
        out = vm::NewPersistentSet(items);
        return nullptr;
      }
      case TagIDRecordType: {
        vm::RecordType* t;
        if (Error* e = readRecordType(t)) return e;
        out = t;
        return nullptr;
      }
      case TagIDRecord: {
        vm::RecordType* t;
        if (Error* e = readRecordType(t)) return e;
        vm::Args fields = t->Fields();
        vm::GcVector<Value> slots;
        // No slot count is stored: the number of values comes from the type's fields, and slot i
        // belongs to field i.
        if (Error* e = readItems(fields.size(), slots, depth, nullptr)) return e;
        Value extra;
        if (Error* e = readMapBody(extra, depth)) return e;
        // Slots are laid over the extra map, so a non-nil slot wins over an equal key there, while
        // a nil slot adds nothing. Fields a and b with slots 1 and nil and an extra map of c 3
        // give a map of c 3 and a 1.
        for (size_t i = 0; i < fields.size(); i++)
          if (!slots[i].isNil()) extra = extra.as<vm::PersistentMap>()->assoc(fields[i], slots[i]);
        out = vm::NewRecord(t, extra);
        return nullptr;
      }
      case TagIDRegex: {
        std::string_view s;
        if (Error* e = readStringRef(s)) return e;
        // Only the pattern's text is stored, so it is compiled again on each decoding and can fail
        // here.
        vm::Result re = vm::NewRegex(s);
        if (re.err) return vm::Errorf("recompiling regex %q: %w", s, re.err);
        out = re.val;
        return nullptr;
      }
      case TagIDAtom: {
        Value v;
        // An atom adds a level like a collection does; otherwise a long chain of atoms inside
        // atoms would get past the depth limit.
        if (Error* e = readValue(v, depth + 1)) return e;
        out = vm::NewAtom(v);
        return nullptr;
      }
      default:
        if (v2) return vm::Errorf("unknown tag ID 0x%02x", id);
        return vm::Errorf("unknown tag 0x%02x", id);
    }
  }

  Reader r;
  // The whole input, kept beside the cursor because the stored string table and source maps are
  // cut from it by position.
  std::string_view bytes;
  // A reference to the caller's resolver, which must outlive the decoder.
  const VarResolver& resolve;
  bool trusted;
  uint64_t stringTableAt = 0;
  storedStrings* stored = nullptr;
  uint16_t version = 0;
  uint16_t flags = 0;
  int64_t constsBase = 0;
  std::vector<std::string_view> strings;
  // Indexed like strings; null where no copy has been made yet.
  vm::GcVector<const char*> gcStrings;
  std::vector<int32_t> words;          // scratch for one chunk's code
  // Made after the string table and before the first chunk, since each chunk is created over it.
  vm::Consts* pool = nullptr;
  // In file order, so a chunk's position is the index that functions and the namespace table use.
  vm::GcVector<vm::CodeChunk*> chunks;
};

}  // namespace

// The decoder ends with the call. In trusted mode the unit's chunks go on pointing into bytes, so
// the caller must keep them in place for as long as the unit is used.
DecodeResult DecodeToExecUnitWithParent(std::string_view bytes, const VarResolver& resolve, vm::Consts* parent,
                                        bool trusted) {
  decoder d(bytes, resolve, trusted);
  return d.run(parent);
}

// Leaves trusted at its default of false, so the chunks get their own copies of the code and are
// all verified, over a pool without a parent.
DecodeResult DecodeToExecUnit(std::string_view bytes, const VarResolver& resolve) {
  return DecodeToExecUnitWithParent(bytes, resolve, nullptr);
}

}  // namespace qk::bytecode
