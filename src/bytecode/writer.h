// The module writer: the result of a compilation (a constant pool and the
// chunks that index it) as a module file. Always format version 2.
//
// A ModuleBuilder collects the string table in order of first use, the
// chunks by identity (each chunk once, in order of addition) and the
// constants in pool order; Encode writes the sections.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bytecode/format.h"
#include "bytecode/module.h"
#include "base/gc.h"
#include "vm/data/value.h"

namespace qk::vm {
class CodeChunk;
class Consts;
}  // namespace qk::vm

namespace qk::bytecode {

class ModuleBuilder {
 public:
  ModuleBuilder() = default;

  // The index of the chunk, added (with its source names interned) when the
  // builder has not seen this chunk object yet.
  int64_t AddChunk(vm::CodeChunk* c);
  // Interns what the value's encoding refers to and appends it to the
  // constants. Fails for a value nested too deeply or an atom holding
  // itself.
  Error* AddConst(vm::Value v);
  // Maps the namespace to the chunk (a name set twice keeps the last chunk).
  void SetNSEntry(std::string_view name, vm::CodeChunk* chunk);
  void SetConstsBase(int64_t base) { constsBase_ = base; }
  Module Build() const;

  void internString(std::string_view s);

 private:
  Error* internStringsForValue(vm::Value v, int depth);

  std::unordered_map<std::string, size_t> strIndex_;
  std::vector<std::string> strings_;
  vm::GcUnorderedMap<vm::CodeChunk*, int64_t> chunkIndex_;
  vm::GcVector<vm::CodeChunk*> chunkObjs_;
  vm::GcVector<vm::Value> consts_;
  vm::GcVector<vm::Object*> openAtoms_;  // atoms being walked (cycle guard)
  int64_t constsBase_ = 0;
  std::vector<nsEntry> nsTable_;
};

// Writes the module m: header, string table, chunks, constants, namespace
// table (sorted by name, byte-wise), then flushes. The first error ends the
// write; the sink may then hold a partial module.
Error* Encode(ByteSink& w, const Module& m);

// A program of one main chunk (chunk 0) over the pool's own constants; no
// namespace table. Records the pool's base.
Error* EncodeCompilation(ByteSink& w, vm::Consts* consts, vm::CodeChunk* mainChunk);

// A program of several namespaces: for each name of nsOrder that nsChunks
// maps, a namespace entry (its chunk in order of first appearance), then the
// pool's own constants.
struct NamedChunk {
  std::string_view name;
  vm::CodeChunk* chunk;
};
Error* EncodeBundleOrdered(ByteSink& w, vm::Consts* consts, std::span<const NamedChunk> nsChunks,
                           std::span<const std::string> nsOrder);

// The same two, into memory.
Error* EncodeCompilationToString(std::string& out, vm::Consts* consts, vm::CodeChunk* mainChunk);
Error* EncodeBundleOrderedToString(std::string& out, vm::Consts* consts, std::span<const NamedChunk> nsChunks,
                                   std::span<const std::string> nsOrder);

}  // namespace qk::bytecode
