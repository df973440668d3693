// Ahead-of-time compilation: a program compiled into a module file (-c) or
// appended to a copy of an executable of this system (-b), and the two ways
// such a module runs again: a ".qkb" file named on the command line, and an
// executable that finds a module at its own end (standalone mode).
//
// A standalone executable is the base executable (without any module it
// carried), the module, and a 12-byte trailer: the module's length as an
// unsigned 64-bit little-endian number and the magic "QKBX".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qk::compiler {
class Context;
}
namespace qk::vm {
class CodeChunk;
}
namespace qk::resolver {
class NSResolver;
}

namespace qk::cli {

inline constexpr char bundleMagic[4] = {'Q', 'K', 'B', 'X'};
inline constexpr uint64_t kTrailerSize = 12;

// -c: compiles and runs the input file in the user context, then writes the
// program (with every namespace the resolver loaded from a file) as a module.
Error* compileQK(compiler::Context* ctx, resolver::NSResolver* r, const std::string& input,
                 const std::string& output);
// -b: the same module appended to a copy of the base executable (the running
// one when base is empty).
Error* bundleBinary(compiler::Context* ctx, resolver::NSResolver* r, const std::string& input,
                    const std::string& output, const std::string& base);

// The two halves of -c: compiling (and running) the input file, and
// encoding the module of the program and the namespaces it loaded.
Error* compileProgram(compiler::Context* ctx, const std::string& input, vm::CodeChunk*& chunk);
Error* encodeProgramModule(compiler::Context* ctx, resolver::NSResolver* r, vm::CodeChunk* chunk,
                           std::string& module);
// The running executable's path, or empty when it cannot be found.
std::string executablePath();

// Runs a module file: its namespace chunks in load order, then its main chunk.
Error* runQKB(const std::string& path);

// The module bytes appended to the file, or nothing (no trailer, a length
// that does not fit the file, or any failure to read).
std::optional<std::string> readBundledQKB(const std::string& path);
// The module appended to the running executable: its own path, then argv0
// when it names a path (holds a "/"), then "/proc/self/exe".
std::optional<std::string> checkBundledQKB(std::string_view argv0);
// The size of the file without an appended module and trailer; a trailer
// whose length does not fit the file means there is none.
Error* getBaseBinarySize(int fd, const std::string& path, uint64_t& size);

// Standalone mode for a module found at the executable's end: the exit status.
int runStandalone(std::string_view module);

}  // namespace qk::cli
