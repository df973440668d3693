// CodeChunk: the unit of compiled code (one top-level form, or one arity of a
// function): 32-bit code words, the constant pool its operands index, the
// deepest stack it needs and an optional source map.
//
// A chunk is built by one writer and grows only at its end (Update32 patches
// a word already emitted); once complete it is shared, read-only, by every
// frame that runs it. The first run checks the chunk once (the verifier's
// rules); a chunk that passes runs in the interpreter's unchecked loop, any
// other in the loop that checks every stack access and jump.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "base/error.h"
#include "base/gc.h"
#include "vm/data/source_info.h"

namespace qk::vm {

class Consts;
class Value;
class SourceMap;
struct HostType;

// A chunk's source map still in its stored form (the bytes of a module that
// lives as long as the process), turned into a SourceMap the first time the
// map is asked for: start-up decodes thousands of positions that only an
// error report would ever read. Read runs at most once per chunk, under one
// process-wide lock, and cannot fail (the stored entries were checked
// when the module was read).
class StoredSourceMap : public GcObject {
 public:
  virtual SourceMap* Read() = 0;

 protected:
  ~StoredSourceMap() = default;
};

class CodeChunk : public GcObject {
 public:
  explicit CodeChunk(vm::Consts* consts) : consts_(consts) {}

  void Append(std::initializer_list<int32_t> words);
  void Append(std::span<const int32_t> words);
  // Appends the low 32 bits of w as one word.
  void Append32(int64_t w);
  // Appends another chunk's words and its source map (entries shifted by
  // this chunk's length); the larger maxStack wins.
  void AppendChunk(CodeChunk* other);
  // A source-map entry starting at the current length.
  void AddSourceInfo(const SourceInfo& info);
  // A source-map entry starting at a given address (how a stored map is
  // put back when a module is read).
  void AddSourceInfoAt(int startIP, const SourceInfo& info);
  // The position covering an address, or null.
  const SourceInfo* LookupSource(int64_t addr) const;
  // The name of the first named function made over this chunk ("" until
  // then), for profiles.
  std::string_view Name() const {
    const char* n = name_.load(std::memory_order_acquire);
    return n ? n : "";
  }
  void NoteName(const char* name) {
    const char* none = nullptr;
    name_.compare_exchange_strong(none, name, std::memory_order_acq_rel);
  }
  // Gives a chunk that has no source map yet its map in stored form; set
  // before the chunk is shared.
  void SetStoredSourceMap(StoredSourceMap* stored) { stored_.store(stored, std::memory_order_release); }
  // Gives an empty chunk its n words in stored form (little-endian, at
  // `bytes`, which live as long as the process): they are copied in the
  // first time the words are read or changed, so a chunk that never runs
  // costs no copy. Set before the chunk is shared.
  void SetStoredCode(const char* bytes, int64_t n) {
    storedWords_ = n;
    storedCode_.store(bytes, std::memory_order_release);
  }

  struct Word {
    int32_t word;
    Error* err;
  };
  // (word, null) for 0 <= index < length; else (0, "bytecode fetch out of bounds").
  Word Get(int64_t index) const;
  struct Word64 {
    int64_t word;
    Error* err;
  };
  Word64 Get32(int64_t index) const;
  // Overwrites an emitted word (back-patching); the address must be below
  // Length().
  void Update32(int64_t addr, int32_t word);

  void SetMaxStack(int n) { maxStack_ = n; }
  int MaxStack() const { return maxStack_; }
  int64_t Length() const {
    if (storedCode_.load(std::memory_order_acquire)) [[unlikely]]
      return storedWords_;
    return static_cast<int64_t>(code_.size());
  }
  const GcVector<int32_t>& Code() const {
    readStoredCode();
    return code_;
  }
  SourceMap* GetSourceMap() const {
    readStoredMap();
    return sourceMap_;
  }
  vm::Consts* Consts() const { return consts_; }

  // Prints the listing on standard output.
  void Debug() const;

  // The host type of a chunk handed to the language as a boxed host value
  // (a pointer to it): what chunk->fn accepts back.
  static const HostType* hostType();
  // The listing as text.
  std::string Listing() const;

  // Whether the chunk passed the checks that let it run unchecked (computed
  // on first use; any change to the words forgets it). `depth` gets the
  // deepest stack the checks found.
  bool runsUnchecked() {
    uint8_t s = state_.load(std::memory_order_acquire);
    return s ? s == 1 : checkOnce();
  }
  int checkedDepth() const { return checkedDepth_; }
  // The words the unchecked loop runs (with superinstructions); set once
  // runsUnchecked() has answered true. Their LOAD_CONST and LOAD_VAR operands
  // index loopConsts(), the chunk's own copy of the constants it names (read
  // once loopCode() has been: both are set together, constants first).
  const int32_t* loopCode() const { return loopCode_.load(std::memory_order_acquire); }
  const Value* loopConsts() const { return loopConsts_.load(std::memory_order_relaxed); }

 private:
  bool checkOnce();
  void changed() { state_.store(0, std::memory_order_relaxed); }
  // Turns a stored source map into sourceMap_ (every reader and writer of
  // the map calls this first).
  void readStoredMap() const {
    if (stored_.load(std::memory_order_acquire)) [[unlikely]]
      readStoredMapSlow();
  }
  void readStoredMapSlow() const;
  // Copies stored words into code_ (every reader and writer of code_ but
  // Length calls this first).
  void readStoredCode() const {
    if (storedCode_.load(std::memory_order_acquire)) [[unlikely]]
      readStoredCodeSlow();
  }
  void readStoredCodeSlow() const;

  vm::Consts* consts_;
  // Filled once more, under a lock, when stored words are copied in.
  mutable GcVector<int32_t> code_;
  mutable std::atomic<const char*> storedCode_{nullptr};
  int64_t storedWords_ = 0;
  int maxStack_ = 0;
  // Written once more, under a lock, when a stored map is read.
  mutable SourceMap* sourceMap_ = nullptr;
  mutable std::atomic<StoredSourceMap*> stored_{nullptr};
  // 0: not checked yet, 1: runs unchecked, 2: runs checked.
  std::atomic<uint8_t> state_{0};
  int checkedDepth_ = 0;
  std::atomic<const int32_t*> loopCode_{nullptr};
  std::atomic<const Value*> loopConsts_{nullptr};
  std::atomic<const char*> name_{nullptr};
};

CodeChunk* NewCodeChunk(Consts* consts);

// Copies n little-endian 32-bit words from bytes (of any alignment) to out.
void CopyLittleEndianWords(const char* bytes, size_t n, int32_t* out);

}  // namespace qk::vm
