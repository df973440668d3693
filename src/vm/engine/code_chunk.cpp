/*
 * Builds chunks of 32-bit code words with their source positions, and prepares them for the
 * interpreter's loops. Words and maps may arrive in stored form; the first access that needs them
 * converts them under one process-wide mutex. Code that changes words first brings the stored ones
 * in, then edits, then resets the check state. The next runsUnchecked call therefore goes to
 * checkOnce, which verifies the words and, if they pass, builds a separate copy of words and
 * constants for the unchecked loop.
 */
#include "vm/engine/code_chunk.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "vm/engine/consts.h"
#include "vm/data/lang_errors.h"
#include "vm/data/host_type.h"
#include "vm/engine/interp_fused.h"
#include "vm/engine/liveness.h"
#include "vm/engine/opcodes.h"
#include "vm/engine/source_map.h"
#include "vm/engine/verifier.h"

namespace qk::vm {

CodeChunk* NewCodeChunk(vm::Consts* consts) { return new CodeChunk(consts); }

namespace {
// Serialises turning stored maps and words into their working form (once
// per chunk: a chunk's first run, error reports, module writing, listings).
std::mutex storedMu;
}  // namespace

// On a little-endian host the bytes already have the right layout and are copied whole; the test
// of n keeps memcpy from being called with null pointers for an empty chunk. Elsewhere each word
// is assembled from its lowest byte up, so the bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513.
void CopyLittleEndianWords(const char* bytes, size_t n, int32_t* out) {
  if constexpr (std::endian::native == std::endian::little) {
    if (n) std::memcpy(out, bytes, n * sizeof(int32_t));
  } else {
    for (size_t k = 0; k < n; k++) {
      uint32_t w = 0;
      for (int b = 0; b < 4; b++) w |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * k + b])) << (8 * b);
      out[k] = static_cast<int32_t>(w);
    }
  }
}

void CodeChunk::readStoredCodeSlow() const {
  std::lock_guard<std::mutex> g(storedMu);
  // Tested again under the lock: several threads may have seen stored words, and those that come
  // after the first find null here and leave code_ alone. The mutex provides the ordering, so a
  // relaxed load is enough.
  if (const char* p = storedCode_.load(std::memory_order_relaxed)) {
    code_.resize(static_cast<size_t>(storedWords_));
    CopyLittleEndianWords(p, code_.size(), code_.data());
    // Cleared last, with release, so that a thread whose acquire load sees null also sees code_
    // filled. Cleared earlier, it would let readers into a vector still being resized.
    storedCode_.store(nullptr, std::memory_order_release);
  }
}

void CodeChunk::readStoredMapSlow() const {
  std::lock_guard<std::mutex> g(storedMu);
  if (StoredSourceMap* s = stored_.load(std::memory_order_relaxed)) {
    sourceMap_ = s->Read();
    // As with the words, the pointer is cleared only after sourceMap_ is set, since readers take
    // null to mean that sourceMap_ is ready.
    stored_.store(nullptr, std::memory_order_release);
  }
}

void CodeChunk::Append(std::initializer_list<int32_t> words) {
  // Stored words must come in before new ones are added: a later conversion would resize code_ to
  // the stored length and overwrite it from the start.
  readStoredCode();
  code_.insert(code_.end(), words.begin(), words.end());
  changed();
}

void CodeChunk::Append(std::span<const int32_t> words) {
  readStoredCode();
  code_.insert(code_.end(), words.begin(), words.end());
  changed();
}

void CodeChunk::Append32(int64_t w) {
  readStoredCode();
  // The upper half is dropped, so 4294967295 is stored as -1.
  code_.push_back(static_cast<int32_t>(static_cast<uint32_t>(w)));
  changed();
}

// Operands are copied unchanged, so constant indices keep their meaning only where both chunks'
// pools agree on them.
void CodeChunk::AppendChunk(CodeChunk* other) {
  readStoredCode();
  other->readStoredCode();
  readStoredMap();
  other->readStoredMap();
  if (other->maxStack_ > maxStack_) maxStack_ = other->maxStack_;
  if (other->sourceMap_) {
    if (!sourceMap_) sourceMap_ = NewSourceMap();
    // Taken before the words are inserted, while code_.size() is still the address the first
    // appended word will get: with 10 words here, an entry at 3 in the other chunk lands at 13.
    int shift = static_cast<int>(code_.size());
    for (const SourceMapEntry& e : other->sourceMap_->Entries()) sourceMap_->Add(e.StartIP + shift, e.Info);
  }
  // Copy first: the other chunk may be this one.
  GcVector<int32_t> words(other->code_);
  code_.insert(code_.end(), words.begin(), words.end());
  changed();
}

void CodeChunk::AddSourceInfo(const SourceInfo& info) {
  // The entry's address is code_.size(), which would not count words still in stored form.
  readStoredCode();
  readStoredMap();
  if (!sourceMap_) sourceMap_ = NewSourceMap();
  sourceMap_->Add(static_cast<int>(code_.size()), info);
}

void CodeChunk::AddSourceInfoAt(int startIP, const SourceInfo& info) {
  readStoredMap();
  if (!sourceMap_) sourceMap_ = NewSourceMap();
  sourceMap_->Add(startIP, info);
}

const SourceInfo* CodeChunk::LookupSource(int64_t addr) const {
  readStoredMap();
  // The range is tested before the narrowing below, which would otherwise turn an address such as
  // 4294967301 into 5 and find an unrelated position.
  if (!sourceMap_ || addr < 0 || addr > INT32_MAX) return nullptr;
  return sourceMap_->Lookup(static_cast<int>(addr));
}

CodeChunk::Word CodeChunk::Get(int64_t index) const {
  readStoredCode();
  if (index < 0 || index >= Length()) return {0, NewExecutionError("bytecode fetch out of bounds")};
  return {code_[static_cast<size_t>(index)], nullptr};
}

CodeChunk::Word64 CodeChunk::Get32(int64_t index) const {
  Word w = Get(index);
  return {w.word, w.err};
}

void CodeChunk::Update32(int64_t addr, int32_t word) {
  readStoredCode();
  // Get returns this error to its caller, but here it is raised, and before any word is touched.
  if (addr < 0 || addr >= Length()) raise(NewExecutionError("bytecode fetch out of bounds"));
  code_[static_cast<size_t>(addr)] = word;
  changed();
}

std::string CodeChunk::Listing() const {
  readStoredCode();
  std::string out = "code:\n";
  int64_t n = Length();
  // An instruction cut off by the end of the chunk lists its missing operands as 0 rather than
  // reading past the words.
  auto operand = [&](int64_t a) -> int32_t { return a < n ? code_[static_cast<size_t>(a)] : 0; };
  for (int64_t addr = 0; addr < n;) {
    int32_t w = code_[static_cast<size_t>(addr)];
    // Blank-separated items: two blanks, the address, ":", the display form.
    out += "   ";
    out += std::to_string(addr);
    out += " : ";
    out += OpcodeToString(w);
    uint8_t op = opcodeOf(w);
    // An unknown opcode counts as having no operands, so the listing goes on at the very next
    // word.
    int words = op < kOpcodeCount ? kOpInfo[op].operands : 0;
    if (op == OP_LOAD_CONST || op == OP_LOAD_VAR) {
      int32_t idx = operand(addr + 1);
      out += ' ';
      out += std::to_string(idx);
      out += " <- ";
      if (consts_ && idx >= 0 && idx < consts_->count()) out += consts_->get(idx).String();
      else out += "<out of range>";
    } else {
      for (int i = 1; i <= words; i++) {
        out += ' ';
        out += std::to_string(operand(addr + i));
      }
    }
    out += '\n';
    addr += 1 + words;
  }
  return out;
}

void CodeChunk::Debug() const {
  std::string s = Listing();
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

namespace {

// Gives the LOAD_CONST and LOAD_VAR instructions the checks reached (depth
// at least 0) in the loop copy `words` an index into an array of their own,
// which it returns: the loop then reads a constant with one load, where the
// pool takes a walk over its parents and segments. Constants never change,
// so the copies stay true.
const Value* localizeConsts(const int32_t* code, int64_t n, const std::vector<int32_t>& depths,
                            const Consts* pool, int32_t* words) {
  auto named = [&](int64_t a, uint8_t op) {
    return (op == OP_LOAD_CONST || op == OP_LOAD_VAR) && depths[static_cast<size_t>(a)] >= 0;
  };
  // Decodes the chunk's own words, not the loop copy, whose opcodes may already be fused and whose
  // operands the last pass overwrites. Each visit gets the operand's address and its pool index.
  auto each = [&](auto&& visit) {
    for (int64_t a = 0; a < n;) {
      uint8_t op = opcodeOf(code[a]);
      if (named(a, op)) visit(a + 1, code[a + 1]);
      a += 1 + (op < kOpcodeCount ? kOpInfo[op].operands : 0);
    }
  };
  int32_t lo = INT32_MAX, hi = -1, uses = 0;
  each([&](int64_t, int32_t x) {
    lo = std::min(lo, x);
    hi = std::max(hi, x);
    uses++;
  });
  if (uses == 0) return nullptr;
  // The distinct operands in order: a constant's place is its rank, found
  // through a table over the operands' range when that is small (start-up
  // checks many chunks), else by a search.
  std::vector<int32_t> idx;
  std::vector<int32_t> rank;
  // Operands 5, 40, 5 span 35, below 16 * 3 + 256 = 304, so a table of 36 entries serves; 5, 900,
  // 5 span 895 and are sorted instead. Either way ranks follow ascending pool index: in the first
  // case 5 becomes 0 and 40 becomes 1.
  bool dense = hi - lo < 16 * uses + 256;
  if (dense) {
    rank.assign(static_cast<size_t>(hi - lo + 1), -1);
    each([&](int64_t, int32_t x) { rank[static_cast<size_t>(x - lo)] = 0; });
    for (int32_t x = lo; x <= hi; x++)
      if (rank[static_cast<size_t>(x - lo)] == 0) {
        rank[static_cast<size_t>(x - lo)] = static_cast<int32_t>(idx.size());
        idx.push_back(x);
      }
  } else {
    each([&](int64_t, int32_t x) { idx.push_back(x); });
    std::sort(idx.begin(), idx.end());
    idx.erase(std::unique(idx.begin(), idx.end()), idx.end());
  }
  auto* out = static_cast<Value*>(gcAlloc(idx.size() * sizeof(Value)));
  for (size_t i = 0; i < idx.size(); i++) out[i] = pool->get(idx[i]);
  each([&](int64_t at, int32_t x) {
    words[at] = dense ? rank[static_cast<size_t>(x - lo)]
                      : static_cast<int32_t>(std::lower_bound(idx.begin(), idx.end(), x) - idx.begin());
  });
  return out;
}

}  // namespace

bool CodeChunk::checkOnce() {
  readStoredCode();
  std::vector<int32_t> depths;
  VerifyOutcome v = checkChunk(this, &depths);
  // At least 4 slots are granted whatever maxStack_ says: with a maxStack_ of 2, a checked depth
  // of 4 passes and 5 sends the chunk to the checked loop.
  int capacity = maxStack_ < 4 ? 4 : maxStack_;
  checkedDepth_ = v.depth;
  bool ok = v.ok && v.depth <= capacity;
  if (ok) {
    // Two threads may check at once: both build the same words.
    auto* words = static_cast<int32_t*>(gcAllocAtomic(code_.size() * sizeof(int32_t)));
    // fuseCode fills the new array from code_, so it comes first; the two later steps only adjust
    // words already there.
    fuseCode(code_.data(), Length(), words);
    markLastUses(code_.data(), Length(), depths, words);
    loopConsts_.store(localizeConsts(code_.data(), Length(), depths, consts_, words), std::memory_order_relaxed);
    loopCode_.store(words, std::memory_order_release);
  }
  // Stored last, so a thread that reads 1 here also sees the loop words, the constants and
  // checkedDepth_.
  state_.store(ok ? 1 : 2, std::memory_order_release);
  return ok;
}

const HostType* CodeChunk::hostType() {
  static const HostType t{.fullName = "vm.CodeChunk", .bareName = "CodeChunk", .kind = HostKind::Struct,
                          .size = sizeof(CodeChunk)};
  return &t;
}

}  // namespace qk::vm
