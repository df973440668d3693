// A small core namespace for compiler tests: the builtins compiled code and
// the reader's forms call (vector, array-map, hash-set, hash-map, list,
// apply, concat*, throw), a few arithmetic vars, note! (which records its
// argument) and set-macro!. Each test gets a fresh namespace to compile in.
#pragma once

#include <string>
#include <string_view>

#include "compiler/compiler.h"
#include "vm/engine/namespace.h"

namespace qk::compiler::testing {

// The test core namespace, made once and registered.
vm::Namespace* testCore();
// A fresh namespace referring all of the test core, made current.
vm::Namespace* freshNamespace();

// What note! recorded since the last call (printed forms, one per line).
std::string takeNotes();

// Compiles and runs the text in a fresh namespace on a fresh pool: the
// printed value, or "!" and the error's text.
std::string run(std::string_view text);
// The same in the given context.
std::string runIn(Context* c, std::string_view text);
// A top-level context over a fresh pool for a fresh namespace.
Context* newContext();

// A chunk's words as text: "address:MNEMONIC operands/depth" per
// instruction, separated by blanks.
std::string listing(const vm::CodeChunk* chunk);

}  // namespace qk::compiler::testing
