// The module reader: a module file (versions 1 and 2) back into an ExecUnit
// of run-time chunks over one fresh constant pool. It runs nothing.
//
// Nothing from the file is trusted: every count is bounded by the bytes that
// remain before room is made for it, values nest to a bounded depth, every
// index is checked, and every chunk passes the engine's verifier (known
// opcodes, operands inside the chunk, constant and var indices inside the
// pool, jump and recur targets on instruction boundaries, stack depths within
// the chunk's maxStack) once the constants are in place. Any failure gives an
// error and no unit.
#pragma once

#include <string_view>

#include "bytecode/module.h"
#include "base/error.h"

namespace qk::vm {
class Consts;
}

namespace qk::bytecode {

struct DecodeResult {
  ExecUnit* unit = nullptr;
  Error* err = nullptr;
};

// Decodes the bytes. resolve may be empty (every VarRef then gets a fresh,
// unregistered var); parent, when given, is the pool the unit's pool chains
// to (its base continues after the parent's constants). trusted is only for
// the executable's own precompiled bundle: its chunks are left to the check
// the engine makes before a chunk's first run (a chunk that fails it runs in
// the loop that checks every step), so that start-up pays only for the
// chunks it runs; and its bytes live as long as the process, so each
// chunk's words stay in them until the chunk first runs, and its source map
// is checked but left in them until a position is asked for.
DecodeResult DecodeToExecUnitWithParent(std::string_view bytes, const VarResolver& resolve, vm::Consts* parent,
                                        bool trusted = false);
DecodeResult DecodeToExecUnit(std::string_view bytes, const VarResolver& resolve);

}  // namespace qk::bytecode
