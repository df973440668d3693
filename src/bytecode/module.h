// The data a module file holds, as the writer collects it (Module) and as
// the reader gives it back ready to run (ExecUnit).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/gc.h"
#include "vm/data/value.h"

namespace qk::vm {
class CodeChunk;
class Consts;
class Var;
}  // namespace qk::vm

namespace qk::bytecode {

// One source-map entry of a chunk as stored.
struct SourceEntry {
  int64_t StartIP = 0;
  std::string File;
  int64_t Line = 0;
  int64_t Column = 0;
  int64_t EndLine = 0;
  int64_t EndColumn = 0;
};

// One chunk as stored. For writing, Code is the chunk's own word list (not a
// copy); the chunk must not change while the module is written.
struct ChunkData {
  int64_t MaxStack = 0;
  std::span<const int32_t> Code;
  std::vector<SourceEntry> SourceMap;
};

// A namespace's name with the index of the chunk that loads it.
struct nsEntry {
  std::string name;
  int64_t chunk;
};

// Everything one module file holds. NSTable is empty when the module has no
// namespace table (written as count 0).
struct Module {
  uint16_t Version = 0;
  uint16_t Flags = 0;
  uint32_t Capabilities = 0;
  std::vector<std::string> Strings;
  vm::GcVector<ChunkData> Chunks;
  vm::GcVector<vm::Value> Consts;
  int64_t ConstsBase = 0;
  std::vector<nsEntry> NSTable;  // one entry per name, in order of first setting
};

// A decoded module: chunks over one fresh pool, the chunk to run last and
// the namespace chunks in load order.
struct ExecUnit : vm::GcObject {
  struct NSChunk {
    const char* name;
    vm::CodeChunk* chunk;
  };

  vm::Consts* Consts = nullptr;
  vm::CodeChunk* MainChunk = nullptr;
  // In ascending order of chunk index: the load order (NSOrder). Empty when
  // the module has no namespace table.
  vm::GcVector<NSChunk> NSChunks;

  bool HasNSTable() const { return !NSChunks.empty(); }
  // The chunk of a namespace, or null.
  vm::CodeChunk* ChunkOf(std::string_view ns) const;
  // The namespace names in load order.
  std::vector<std::string> NSOrder() const;
};

// The var a VarRef constant names: the live var the code is to use, or null
// for a fresh var of that name that no namespace holds.
using VarResolver = std::function<vm::Var*(std::string_view ns, std::string_view name)>;

// The system's var resolver, which every decoding of the running system
// passes: the namespace by DefNSBare (created empty when missing, without
// asking the loader), then its own var of that name, else a new stub var put
// into its table. So every namespace and var a module names exists before
// any of its code runs, and running a namespace's chunk later gives the very
// same vars their values.
vm::Var* SystemVarResolver(std::string_view ns, std::string_view name);

}  // namespace qk::bytecode
